// libFuzzer target for the data snapshot reader of kwreport: any bytes must give either a table or an
// error text, never a crash, a hang or a sanitizer report. A table that reads must be sound, every
// cell must read back, and reading the same bytes into the same table again (which closes and
// rebuilds it) must give the same table.
#include "JsonSnapshot.h"
#include "MemTable.h"

#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_jsonsnapshot: %s\n", what);
    std::abort();
}

// Every cell as text, row by row, and the field names with their types.
QStringList contents(kw::data::MemTable &table)
{
    QStringList out;
    for (int f = 0; f < table.fieldCount(); ++f)
        out << table.field(f)->fieldName() + u':' + QString::number(int(table.field(f)->dataType()));
    for (table.first(); !table.eof(); table.next()) {
        for (int f = 0; f < table.fieldCount(); ++f) {
            const kw::data::Field *field = table.field(f);
            out << (field->isNull() ? QStringLiteral("<null>") : field->asString());
            (void)field->displayText();
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray json(reinterpret_cast<const char *>(data), qsizetype(size));
    kw::data::MemTable table;
    QString error;
    if (!kw::reporttool::JsonSnapshot::read(json, &table, &error)) {
        if (error.isEmpty())
            fail("a refusal without a text");
        return 0;
    }
    if (!table.active() || !table.checkSanity().isEmpty())
        fail("a table that read is not open and sound");
    const int records = table.recordCount();
    const QStringList first = contents(table);
    if (!kw::reporttool::JsonSnapshot::read(json, &table, &error))
        fail("the same bytes read once and not twice");
    if (table.recordCount() != records || contents(table) != first)
        fail("the same bytes read into different tables");
    return 0;
}
