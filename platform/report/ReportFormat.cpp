/*
 * Maps object kinds and barcode types to the names used in template files and back, through two
 * constant tables. nameOf goes from a value to its name and valueOf from a name to its value; the
 * four public functions each bind one table to one of them.
 */
#include "ReportFormat.h"

#include <array>
#include <utility>

namespace kw::report::format {

namespace {
constexpr std::array<std::pair<ObjectKind, const char *>, 6> kObjectNames{{
    {ObjectKind::Text, "text"},
    {ObjectKind::Line, "line"},
    {ObjectKind::Rectangle, "rect"},
    {ObjectKind::Picture, "picture"},
    {ObjectKind::Barcode, "barcode"},
    {ObjectKind::QrCode, "qrcode"},
}};
constexpr std::array<std::pair<BarcodeType, const char *>, 7> kBarcodeNames{{
    {BarcodeType::Code128, "code128"},
    {BarcodeType::Code39, "code39"},
    {BarcodeType::Code93, "code93"},
    {BarcodeType::Ean13, "ean13"},
    {BarcodeType::Ean8, "ean8"},
    {BarcodeType::UpcA, "upca"},
    {BarcodeType::Interleaved2of5, "itf"},
}};

template<typename Table, typename Enum>
QString nameOf(const Table &table, Enum value)
{
    // A linear scan over a handful of pairs; a value missing from its table reaches Q_UNREACHABLE,
    // so each enumerator must appear once.
    for (const auto &[v, name] : table)
        if (v == value)
            return QString::fromLatin1(name);
    Q_UNREACHABLE();
    return {};
}

template<typename Table, typename Enum>
bool valueOf(const Table &table, const QString &name, Enum *value)
{
    for (const auto &[v, n] : table) {
        // An exact, case-sensitive match: "Text" or " text" names no kind.
        if (name == QLatin1String(n)) {
            *value = v;
            return true;
        }
    }
    // *value is left untouched, so a caller that preset a default keeps it.
    return false;
}
} // namespace

QString objectElementName(ObjectKind kind) { return nameOf(kObjectNames, kind); }
bool objectKindFromElement(const QString &name, ObjectKind *kind) { return valueOf(kObjectNames, name, kind); }
QString barcodeTypeName(BarcodeType type) { return nameOf(kBarcodeNames, type); }
bool barcodeTypeFromName(const QString &name, BarcodeType *type) { return valueOf(kBarcodeNames, name, type); }

} // namespace kw::report::format
