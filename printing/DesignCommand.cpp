#include "DesignCommand.h"

#include "PrintCommand.h"
#include "Prompts.h"
#include "ReportComponent.h"
#include "ReportFolders.h"

#include <QDir>

void designDocument(ReportComponent &component, const QString &fileName, QWidget *parent)
{
    // The designer saves where it loaded from: the writable copy of the template in an installed
    // system, so a save never goes to the installed folder and the print commands read the edit.
    QString path;
    if (!reportFolder().isEmpty()) {
        path = QDir(reportFolder()).filePath(fileName);
    } else {
        QString error;
        path = kw::documents::designReportPath(fileName, &error);
        if (path.isEmpty()) {
            kw::sys::Prompts::current().error(error);
            return;
        }
    }
    component.LoadFromFile(path);
    component.DesignReport(parent);
}
