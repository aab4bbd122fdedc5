#pragma once

#include <QString>

namespace kw::rpc {

/// One column of a record set or change record: name, field type code (0–51), size, required flag.
struct Column
{
    /// The column's name, as the database spells it.
    QString name;
    /// Field type code, 0 unknown … 51 single; a plain number on the wire.
    int type = 0;
    /// Characters for strings, bytes for fixed binary, 0 where the type has no size.
    int size = 0;
    /// The source column refuses null.
    bool required = false;

    /// Highest defined field type code.
    static constexpr int kMaxTypeCode = 51;

    friend bool operator==(const Column &, const Column &) = default;
};

} // namespace kw::rpc
