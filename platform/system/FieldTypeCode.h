#pragma once

#include <QtGlobal>

namespace kw {

/// Field type codes: one numbering, 0–51, for the client's table fields, for record-set columns on the
/// wire and for the service's column types.
enum class FieldType : int {
    Unknown = 0, String = 1, SmallInt = 2, Integer = 3, Word = 4, Boolean = 5, Float = 6,
    Currency = 7, BCD = 8, Date = 9, Time = 10, DateTime = 11, Bytes = 12, VarBytes = 13,
    AutoInc = 14, Blob = 15, Memo = 16, Graphic = 17, FmtMemo = 18, ParadoxOle = 19,
    DBaseOle = 20, TypedBinary = 21, Cursor = 22, FixedChar = 23, WideString = 24,
    LargeInt = 25, ADT = 26, Array = 27, Reference = 28, DataSet = 29, OraBlob = 30,
    OraClob = 31, Variant = 32, Interface = 33, IDispatch = 34, Guid = 35, TimeStamp = 36,
    FMTBcd = 37, FixedWideChar = 38, WideMemo = 39, OraTimeStamp = 40, OraInterval = 41,
    LongWord = 42, ShortInt = 43, Byte = 44, Extended = 45, Connection = 46, Params = 47,
    Stream = 48, TimeStampOffset = 49, Object = 50, Single = 51,
};

/// Highest defined field type code.
inline constexpr int kMaxFieldTypeCode = 51;

/// The number of \a type as it travels and is stored.
constexpr int typeCode(FieldType type)
{
    return static_cast<int>(type);
}

/// Currency is kept, sent and stored as a whole number of ten-thousandths of a unit.
inline constexpr qint64 kCurrencyScale = 10000;

} // namespace kw
