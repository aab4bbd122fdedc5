// libFuzzer target for the reader of saved prepared pages (.kwp): any bytes must give either a report
// or a reason with an empty report, never a crash, a hang or a sanitizer report. A report that reads
// must save to bytes that read again to the same bytes (what the preview relies on when it saves pages
// it opened).
#include "PreparedReportFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_preparedfile: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using kw::report::PreparedReport;
    using kw::report::PreparedReportFile;
    PreparedReport report;
    const PreparedReportFile::Status status
        = PreparedReportFile::fromBytes(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), &report);
    if (!status.ok()) {
        if (!report.pages.empty() || !report.outline.empty() || !report.title.isEmpty())
            fail("a refused file left part of a report");
        return 0;
    }
    const QByteArray saved = PreparedReportFile::toBytes(report);
    PreparedReport again;
    if (!PreparedReportFile::fromBytes(saved, &again).ok())
        fail("pages that read do not read again once saved");
    if (PreparedReportFile::toBytes(again) != saved)
        fail("pages that read save differently the second time");
    return 0;
}
