/*
 * Turns a template's read faults into the engine's fault listing, one text line per fault.
 */
#include "LoadStatus.h"

#include <QStringList>

namespace kw::report {

QString LoadStatus::text() const
{
    QStringList lines;
    for (const ReportFault &f : faults) {
        if (f.line > 0)
            lines << QStringLiteral("第 %1 行第 %2 列：%3").arg(f.line).arg(f.column).arg(f.message);
        else
            lines << f.message;
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace kw::report
