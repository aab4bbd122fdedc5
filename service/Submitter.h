#pragma once

#include "Delta.h"
#include "SqlTransaction.h"

namespace kw::service {

/// Applies a change record to one server table inside a transaction the caller owns.
///
/// A row to change or delete is found by the key fields the caller names, else the table's primary key,
/// else its "_id" column, else all original values. Each such statement must touch exactly one row;
/// anything else throws, naming the table and the change, so the caller rolls the whole record back.
/// Names are checked against the catalogue and quoted; every value is bound as a parameter.
class Submitter
{
public:
    /// Applies \a delta to table \a table; \a keyFields lists key columns separated by ";" or ",".
    static void apply(SqlTransaction &tx, const QString &table, const QString &keyFields, const kw::rpc::Delta &delta);

    /// A column every changed row must hold a given value in (a school's code): it joins the condition
    /// of each update and delete, so a row of another school is never found.
    struct Scope
    {
        /// The column, as the change record or the catalogue names it (letter case ignored).
        QString column;
        /// The value it must hold.
        kw::rpc::Value value;
    };
    /// Applies \a delta like apply() above, touching only rows that lie within \a scope.
    static void apply(SqlTransaction &tx, const QString &table, const QString &keyFields, const kw::rpc::Delta &delta,
                      const Scope &scope);
};

} // namespace kw::service
