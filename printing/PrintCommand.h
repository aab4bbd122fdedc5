#pragma once

#include <QString>

class QWidget;
class ReportComponent;

/// A printer slot of the main window: chosen once, on first use, and kept for the window's life.
struct PrinterSlot
{
    bool &chosen;   ///< true once the slot was taken, whatever the user chose
    QString &name;  ///< the printer chosen (may be empty)
};

/// The one folder report files are read from and saved to when set by setReportFolder(); empty: the
/// lookup of kw::documents::reportFolders() (beside the executable, the writable folder, the installed one).
QString reportFolder();
/// Reads and saves report files in \a folder only from now on (empty: the lookup again).
void setReportFolder(const QString &folder);
/// The template \a fileName the print commands read.
QString reportPath(const QString &fileName);

/// One print command: takes the printer slot (asking on its first use), loads \a fileName from the
/// report folder into \a component, sets the slot's printer and \a copies, prepares the report and
/// shows the modal preview over \a parent.
void printDocument(PrinterSlot slot, ReportComponent &component, const QString &fileName, int copies,
                   QWidget *parent);
