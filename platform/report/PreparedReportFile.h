#pragma once

#include "PreparedReport.h"

#include <QString>

namespace kw::report {

/// Prepared pages kept in a file of their own (not the template): what the preview saves and opens
/// again later without the data service. The format is described in docs/report-format.md.
/// Reading never throws; a damaged file gives a status with the reason and an empty report.
class PreparedReportFile
{
public:
    /// The outcome of reading a file.
    struct Status
    {
        QString error; ///< empty when the file read cleanly

        /// True when the file read cleanly.
        bool ok() const { return error.isEmpty(); }
    };

    /// First four bytes of every file: "KWPR".
    static constexpr quint32 kMagic = 0x4B575052;
    /// Version written; a file of a newer version is refused.
    static constexpr quint16 kVersion = 1;
    /// Largest file read.
    static constexpr qint64 kMaxFileBytes = qint64(512) * 1024 * 1024;
    /// Most pages a file may hold.
    static constexpr quint32 kMaxPages = 100000;
    /// Most objects on one page.
    static constexpr quint32 kMaxItemsPerPage = 100000;
    /// Most bars of one barcode or QR code.
    static constexpr quint32 kMaxBarsPerSymbol = 1000000;
    /// Most outline entries.
    static constexpr quint32 kMaxOutlineEntries = 1000000;

    /// Writes the pages, print settings and outline of \a report to \a path (replaced only once
    /// complete). False with \a error filled when the file cannot be written.
    static bool write(const PreparedReport &report, const QString &path, QString *error = nullptr);
    /// Reads \a path into \a report (left empty on failure).
    static Status read(const QString &path, PreparedReport *report);
    /// Reads the bytes of a file into \a report (left empty on failure).
    static Status fromBytes(const QByteArray &bytes, PreparedReport *report);
    /// The bytes write() puts into a file.
    static QByteArray toBytes(const PreparedReport &report);
};

} // namespace kw::report
