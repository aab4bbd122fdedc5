#pragma once

#include <QString>

namespace kw::data {
class MemTable;
}

namespace kw::reporttool {

/// Reads a data snapshot — one record set as JSON (docs/report-format.md, "Data snapshots") — into a
/// memory table, so templates can be rendered and checked without the data service. Never throws.
class JsonSnapshot
{
public:
    /// Snapshots larger than this are refused unread.
    static constexpr qint64 kMaxFileBytes = 256 * 1024 * 1024;
    /// Most columns a snapshot may declare.
    static constexpr int kMaxColumns = 1024;

    /// Fills \a table (closed, rebuilt, then opened on its first row) from the file at \a path; false
    /// with \a error naming the place of the fault.
    static bool load(const QString &path, data::MemTable *table, QString *error);
    /// Fills \a table from JSON text.
    static bool read(const QByteArray &json, data::MemTable *table, QString *error);
};

} // namespace kw::reporttool
