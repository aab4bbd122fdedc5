#pragma once

#include <QtGlobal>

namespace kw::rpc {

/// What the decoder accepts before it gives up. Every value that crosses the network is decoded under
/// these limits, so a hostile peer can make neither the stack nor the heap grow without bound.
struct DecodeLimits
{
    /// Records nested in records (a record set, delta or call counts one level).
    static constexpr int kDefaultMaxDepth = 32;
    /// Bytes of the whole encoded value.
    static constexpr qsizetype kDefaultMaxInputBytes = 256 * 1024 * 1024;
    /// Bytes of one text or byte string.
    static constexpr qsizetype kDefaultMaxStringBytes = 64 * 1024 * 1024;
    /// Members of one record.
    static constexpr qsizetype kDefaultMaxMembers = 65536;
    /// Columns of one record set or delta.
    static constexpr int kDefaultMaxColumns = 2048;
    /// Rows of one record set.
    static constexpr qsizetype kDefaultMaxRows = 2'000'000;
    /// Cells of all record sets (rows × columns) and change records (original and new values) in one
    /// value; bounds memory at about 32 bytes per cell. Checked against declared counts before anything
    /// is built for them.
    static constexpr qsizetype kDefaultMaxCells = 16'000'000;
    /// Changes in one delta.
    static constexpr qsizetype kDefaultMaxChanges = 1'000'000;

    /// Records nested in records.
    int maxDepth = kDefaultMaxDepth;
    /// Bytes of the whole encoded value.
    qsizetype maxInputBytes = kDefaultMaxInputBytes;
    /// Bytes of one text or byte string.
    qsizetype maxStringBytes = kDefaultMaxStringBytes;
    /// Members of one record.
    qsizetype maxMembers = kDefaultMaxMembers;
    /// Columns of one record set or delta.
    int maxColumns = kDefaultMaxColumns;
    /// Rows of one record set.
    qsizetype maxRows = kDefaultMaxRows;
    /// Cells of all record sets and change records in one value.
    qsizetype maxCells = kDefaultMaxCells;
    /// Changes in one delta.
    qsizetype maxChanges = kDefaultMaxChanges;
};

} // namespace kw::rpc
