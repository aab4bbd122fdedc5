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
};

} // namespace kw::service
