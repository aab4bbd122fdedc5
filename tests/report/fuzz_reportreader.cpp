// libFuzzer target for the template reader: any bytes must read without a crash, a hang or a leak,
// and a template that reads cleanly must survive a save and a second read unchanged (what the
// designer relies on when it writes a template back).
#include "ReportReader.h"
#include "ReportWriter.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace kw::report;
    Report report;
    const LoadStatus status = ReportReader::read(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), &report);
    const QByteArray saved = ReportWriter::toXml(report);
    if (status.ok()) {
        Report again;
        const LoadStatus second = ReportReader::read(saved, &again);
        if (!second.ok() || !(again == report))
            std::abort();
    }
    return 0;
}
