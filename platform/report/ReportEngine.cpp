/*
 * Prepares a template into pages: checks the listed aliases, compiles the template, then lays it
 * out once, or twice when the page count is printed, and puts every logged error into the result.
 */
#include "ReportEngine.h"

#include "CompiledReport.h"
#include "DataContext.h"
#include "Error.h"
#include "LayoutPass.h"

namespace kw::report {

PreparedReport ReportEngine::prepare(const Report &report, const PrepareOptions &options) const
{
    PreparedReport out;
    out.title = report.title;
    out.print = report.print;
    ErrorLog log;
    DataContext data(m_aliases, report.aliases, log);
    // A missing or unbound alias stops here, before compiling, with only that message and no
    // pages.
    const QString fatal = data.checkListed();
    if (!fatal.isEmpty()) {
        out.failed = true;
        out.errors << fatal;
        return out;
    }
    const CompiledReport compiled(report, log);
    const QStringList templateFaults = log.list();
    const QDateTime now = options.now.isValid() ? options.now : QDateTime::currentDateTime();
    try {
        int totalPages = 0;
        if (compiled.usesTotalPages()) {
            // The first pass only counts pages; its errors are found again by the second.
            LayoutPass counting(compiled, data, log, 0, now, options.baseDir);
            totalPages = int(counting.run().size());
            // The counting pass's errors are dropped and the compile faults put back, so the
            // second pass does not list each data fault twice.
            log.clear();
            for (const QString &fault : templateFaults)
                log.add(fault);
        }
        LayoutPass pass(compiled, data, log, totalPages, now, options.baseDir);
        out.pages = pass.run();
        out.outline = pass.outline();
    } catch (const kw::Error &e) {
        // After an exception the result holds no pages or outline, and the error is added after
        // those already logged.
        out.failed = true;
        out.pages.clear();
        out.outline.clear();
        log.add(QStringLiteral("准备报表时出错：%1").arg(e.message()));
    } catch (const std::exception &e) {
        out.failed = true;
        out.pages.clear();
        out.outline.clear();
        log.add(QStringLiteral("准备报表时出错：%1").arg(QString::fromLocal8Bit(e.what())));
    }
    out.errors = log.list();
    return out;
}

} // namespace kw::report
