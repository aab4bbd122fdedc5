#pragma once

#include "PreparedReport.h"

#include <QStringList>

namespace kw::reporttool {

/// Proof that a prepared report's barcodes and QR codes scan: each page that carries codes is drawn
/// at \a dpi, every code on it is read back with zbar as a scanner at the exam-room door would read
/// the printed sheet, and each is compared with the value the template bound it to.
class CodeVerify
{
public:
    static constexpr int kDefaultDpi = 300;

    /// One code that did not read back as its value.
    struct Finding
    {
        int page = 0;       ///< 1-based
        QString expected;   ///< the value the code was drawn from
        QString read;       ///< what the scanner read there; empty when nothing could be read
        /// "page 3: code 2565010701 00001 read as …" / "… unreadable".
        QString text() const;
    };

    struct Result
    {
        int codes = 0;                  ///< codes found on the prepared pages
        std::vector<Finding> findings;  ///< in page order; empty when every code read back right
        bool ok() const { return findings.empty(); }
    };

    /// Verifies every page of \a report.
    static Result run(const kw::report::PreparedReport &report, int dpi = kDefaultDpi);
};

} // namespace kw::reporttool
