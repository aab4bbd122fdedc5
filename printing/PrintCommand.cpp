#include "PrintCommand.h"

#include "CallWait.h"
#include "ReportFolders.h"
#include "ReportComponent.h"
#include "uselectprinter.h"

#include <QDir>

namespace {

QString gReportFolder;

} // namespace

QString reportFolder()
{
    return gReportFolder;
}

QString reportPath(const QString &fileName)
{
    return gReportFolder.isEmpty() ? kw::documents::findReport(fileName) : QDir(gReportFolder).filePath(fileName);
}

void setReportFolder(const QString &folder)
{
    gReportFolder = folder;
}

void printDocument(PrinterSlot slot, ReportComponent &component, const QString &fileName, int copies,
                   QWidget *parent)
{
    if (!slot.chosen) {
        slot.name = selectPrinterName();
        slot.chosen = true;
    }
    // A missing file loads as an empty report and previews as one, without a message.
    component.LoadFromFile(reportPath(fileName));
    // After the load, which replaced the file's own print settings.
    component.setPrinterName(slot.name);
    component.setCopies(copies);
    component.PrepareReport();
    // The user closed the window to end the program while the report reloaded the lists.
    if (kw::sys::CallWait::programEnding())
        return;
    component.ShowPreparedReport(parent);
}
