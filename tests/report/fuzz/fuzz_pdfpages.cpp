// libFuzzer target for the PDF writer over saved prepared pages (.kwp): whatever pages the reader lets
// through (a file a user opens in the preview and exports), the writer gives a whole PDF — never a
// crash, a hang or a sanitizer report.
#include "PdfReportWriter.h"
#include "PreparedReportFile.h"

#include <QGuiApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_pdfpages: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Text is laid out with the system's fonts, which need the application object; no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace kw::report;
    PreparedReport report;
    if (!PreparedReportFile::fromBytes(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), &report).ok())
        return 0;
    QList<int> all;
    for (int i = 0; i < int(report.pages.size()); ++i)
        all << i;
    const QByteArray pdf = PdfReportWriter::write(report, all);
    if (!pdf.startsWith("%PDF-1.") || !pdf.endsWith("%%EOF\n"))
        fail("the PDF is not whole");
    return 0;
}
