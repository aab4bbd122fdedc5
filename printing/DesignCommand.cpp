#include "DesignCommand.h"

#include "PrintCommand.h"
#include "ReportComponent.h"

#include <QDir>

void designDocument(ReportComponent &component, const QString &fileName, QWidget *parent)
{
    component.LoadFromFile(QDir(reportFolder()).filePath(fileName));
    component.DesignReport(parent);
}
