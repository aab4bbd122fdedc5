#pragma once

#include <QString>

namespace kw::data {

/// Field type codes: one numbering 0–51, shared by table fields and record-set columns (and the wire).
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

/// Highest valid type code.
inline constexpr int kMaxFieldTypeCode = 51;

/// How a table keeps values of a type. Several type codes share one storage class.
enum class StorageClass {
    None,     ///< the type cannot be held by a memory table
    Integer,  ///< whole numbers, booleans, currency (scaled by 10,000), dates and times (ms)
    Float,    ///< double precision
    Text,     ///< Unicode text
    Bytes,    ///< raw bytes
};

/// True when \a code is one of the 52 defined codes.
bool isValidFieldTypeCode(int code);
/// Converts a code to the enum; throws a DataError ("Unknown or unsupported Field Type") above 51.
FieldType fieldTypeFromCode(int code);
/// The name of a type, for messages ("Integer", "WideString" …).
QString fieldTypeName(FieldType type);
/// The storage class used for \a type.
StorageClass storageClassOf(FieldType type);
/// True for the large-object types whose content moves as a whole byte stream or text (blob, memo …).
bool isBlobType(FieldType type);
/// True for memo, formatted memo and wide memo.
bool isMemoType(FieldType type);
/// True for types whose text is Unicode in the data service's record sets.
bool isTextType(FieldType type);
/// True for the date, time and date-time family.
bool isDateTimeType(FieldType type);
/// True for numeric types (integers, floats, currency, BCD).
bool isNumericType(FieldType type);

} // namespace kw::data
