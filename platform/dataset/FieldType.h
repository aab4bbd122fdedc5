#pragma once

#include "FieldTypeCode.h"

#include <QString>

namespace kw::data {

// The type codes and their highest value, shared with the wire and the service.
using kw::FieldType;
using kw::kMaxFieldTypeCode;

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
