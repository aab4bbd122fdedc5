/*
 * Maps each numeric field type code to a display name and a storage class through one table
 * indexed by code, and groups the types into families (blob, memo, text, date-time, numeric). A
 * code is valid only by a range check against kMaxFieldTypeCode, so the table must hold one entry
 * per code, in code order. The name and storage lookups fall back for invalid codes instead of
 * throwing; fieldTypeFromCode is the only function here that throws.
 */
#include "FieldType.h"

#include "DataError.h"

#include <array>

namespace kw::data {

namespace {

struct TypeInfo
{
    const char *name;
    StorageClass storage;
};

// Indexed by type code. Types a memory table cannot hold (cursors, objects, interfaces …) have no
// storage class; everything the data service can send has one.
constexpr std::array<TypeInfo, kMaxFieldTypeCode + 1> kTypes = {{
    {"Unknown", StorageClass::None},        {"String", StorageClass::Text},
    {"SmallInt", StorageClass::Integer},    {"Integer", StorageClass::Integer},
    {"Word", StorageClass::Integer},        {"Boolean", StorageClass::Integer},
    {"Float", StorageClass::Float},         {"Currency", StorageClass::Integer},
    {"BCD", StorageClass::Float},           {"Date", StorageClass::Integer},
    {"Time", StorageClass::Integer},        {"DateTime", StorageClass::Integer},
    {"Bytes", StorageClass::Bytes},         {"VarBytes", StorageClass::Bytes},
    {"AutoInc", StorageClass::Integer},     {"Blob", StorageClass::Bytes},
    {"Memo", StorageClass::Text},           {"Graphic", StorageClass::Bytes},
    {"FmtMemo", StorageClass::Text},        {"ParadoxOle", StorageClass::Bytes},
    {"DBaseOle", StorageClass::Bytes},      {"TypedBinary", StorageClass::Bytes},
    {"Cursor", StorageClass::None},         {"FixedChar", StorageClass::Text},
    {"WideString", StorageClass::Text},     {"LargeInt", StorageClass::Integer},
    {"ADT", StorageClass::None},            {"Array", StorageClass::None},
    {"Reference", StorageClass::None},      {"DataSet", StorageClass::None},
    {"OraBlob", StorageClass::Bytes},       {"OraClob", StorageClass::Text},
    {"Variant", StorageClass::Text},        {"Interface", StorageClass::None},
    {"IDispatch", StorageClass::None},      {"Guid", StorageClass::Text},
    {"TimeStamp", StorageClass::Integer},   {"FMTBcd", StorageClass::Float},
    {"FixedWideChar", StorageClass::Text},  {"WideMemo", StorageClass::Text},
    {"OraTimeStamp", StorageClass::Integer},{"OraInterval", StorageClass::Text},
    {"LongWord", StorageClass::Integer},    {"ShortInt", StorageClass::Integer},
    {"Byte", StorageClass::Integer},        {"Extended", StorageClass::Float},
    {"Connection", StorageClass::None},     {"Params", StorageClass::None},
    {"Stream", StorageClass::Bytes},        {"TimeStampOffset", StorageClass::Integer},
    {"Object", StorageClass::None},         {"Single", StorageClass::Float},
}};

} // namespace

// Codes 0 through kMaxFieldTypeCode are all valid, and -1 and kMaxFieldTypeCode + 1 are not. This
// bound also guards every index into kTypes.
bool isValidFieldTypeCode(int code)
{
    return code >= 0 && code <= kMaxFieldTypeCode;
}

FieldType fieldTypeFromCode(int code)
{
    // Any code in range converts, including Cursor or Object whose storage class is None. This
    // checks only the range.
    if (!isValidFieldTypeCode(code))
        throw DataError(DataError::Kind::UnsupportedType, QStringLiteral("Unknown or unsupported Field Type"));
    return FieldType(code);
}

QString fieldTypeName(FieldType type)
{
    const int code = int(type);
    // An out-of-range code, such as an int cast straight to the enum, gives a name like "type 60"
    // rather than reading past the table.
    return isValidFieldTypeCode(code) ? QString::fromLatin1(kTypes[size_t(code)].name)
                                      : QStringLiteral("type %1").arg(code);
}

StorageClass storageClassOf(FieldType type)
{
    const int code = int(type);
    // Invalid codes report None, the same as types a memory table cannot hold.
    return isValidFieldTypeCode(code) ? kTypes[size_t(code)].storage : StorageClass::None;
}

// Includes OraClob and the memo types, which are stored as Text, so being a blob is not the same
// as the Bytes storage class. Bytes and VarBytes are stored as Bytes but are not blobs.
bool isBlobType(FieldType type)
{
    switch (type) {
    case FieldType::Blob: case FieldType::Memo: case FieldType::Graphic: case FieldType::FmtMemo:
    case FieldType::ParadoxOle: case FieldType::DBaseOle: case FieldType::TypedBinary:
    case FieldType::OraBlob: case FieldType::OraClob: case FieldType::WideMemo: case FieldType::Stream:
        return true;
    default:
        return false;
    }
}

bool isMemoType(FieldType type)
{
    return type == FieldType::Memo || type == FieldType::FmtMemo || type == FieldType::WideMemo;
}

bool isTextType(FieldType type)
{
    // Follows the storage class, so Guid, Variant, FixedChar and OraInterval count as text too.
    return storageClassOf(type) == StorageClass::Text;
}

bool isDateTimeType(FieldType type)
{
    switch (type) {
    // Every type listed is stored as Integer, but so are plain numbers, so this tells dates apart
    // from numbers in Integer storage.
    case FieldType::Date: case FieldType::Time: case FieldType::DateTime: case FieldType::TimeStamp:
    case FieldType::OraTimeStamp: case FieldType::TimeStampOffset:
        return true;
    default:
        return false;
    }
}

bool isNumericType(FieldType type)
{
    switch (type) {
    // Boolean, Date and Time are stored as Integer but are not numeric here; Currency and BCD are.
    case FieldType::SmallInt: case FieldType::Integer: case FieldType::Word: case FieldType::Float:
    case FieldType::Currency: case FieldType::BCD: case FieldType::AutoInc: case FieldType::LargeInt:
    case FieldType::FMTBcd: case FieldType::LongWord: case FieldType::ShortInt: case FieldType::Byte:
    case FieldType::Extended: case FieldType::Single:
        return true;
    default:
        return false;
    }
}

} // namespace kw::data
