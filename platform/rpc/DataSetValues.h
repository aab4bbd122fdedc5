#pragma once

#include "Column.h"
#include "Value.h"

namespace kw::data {
class DataSet;
class Field;
}

namespace kw::rpc {

/// The wire value of a field's current value: text, 8-bit string, integer, boolean, float, currency,
/// date-time or bytes by the field's type; null when the field is null.
Value fieldValue(const kw::data::Field &field);
/// Writes \a value into \a field by the value's kind (null clears it); the field converts between
/// kinds and throws its conversion error for a value its type cannot hold.
void assignFieldValue(kw::data::Field &field, const Value &value);
/// The columns of a table's stored fields (name, type code, size, required), in storage order.
QList<Column> storedColumns(const kw::data::DataSet &dataSet);

} // namespace kw::rpc
