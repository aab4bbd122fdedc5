#pragma once

#include <QByteArray>
#include <QString>

#include <variant>

namespace kw::data {

/// One stored value in the form its storage class keeps it: null, a whole number (integers,
/// booleans, scaled currency, dates and times as milliseconds), a double, text or bytes.
using Cell = std::variant<std::monostate, qint64, double, QString, QByteArray>;

/// True when \a cell holds no value.
inline bool isNullCell(const Cell &cell) { return std::holds_alternative<std::monostate>(cell); }

} // namespace kw::data
