#pragma once

#include <QString>

class QWidget;
class ReportComponent;

/// One design command: loads \a fileName into \a component from where the designer may save it
/// (kw::documents::designReportPath; a missing file gives a blank page without a file) and opens the designer on it modally over \a parent. Whatever the
/// designer answers, nothing is saved, reloaded or printed here: only a save in the designer writes
/// the file, and the print commands read it anew each time.
void designDocument(ReportComponent &component, const QString &fileName, QWidget *parent);
