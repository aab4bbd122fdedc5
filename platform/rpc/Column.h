#pragma once

#include <QString>

namespace kw::rpc {

/// One column of a record set or change record: name, field type code (0–51), size, required flag.
struct Column
{
    QString name;
    int type = 0;          ///< field type code, 0 unknown … 51 single; kept as a plain number on the wire
    int size = 0;          ///< characters for strings, bytes for fixed binary, 0 where the type has no size
    bool required = false; ///< the source column refuses null

    /// Highest defined field type code.
    static constexpr int kMaxTypeCode = 51;

    friend bool operator==(const Column &, const Column &) = default;
};

} // namespace kw::rpc
