#pragma once

#include "Report.h"

#include <QString>

// Names and limits shared by the template reader and writer. The format itself is documented as a
// table in docs/report-format.md; the reader's header comment repeats the element tree.
namespace kw::report::format {

/// The top element of every template file.
inline const QString kTopElement = QStringLiteral("kwreport");
/// The format version this build writes and the highest it reads.
inline constexpr int kVersion = 1;

/// Files larger than this are refused unread (a template is a few kilobytes).
inline constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;
/// Page templates per report.
inline constexpr int kMaxPages = 64;
/// Bands per page template.
inline constexpr int kMaxBandsPerPage = 512;
/// Objects per band.
inline constexpr int kMaxObjectsPerBand = 4096;
/// Characters of one text, expression or attribute.
inline constexpr int kMaxTextChars = 64 * 1024;
/// Largest coordinate or length in millimetres (ten metres: anything beyond is a damaged number).
inline constexpr double kMaxExtent = 10000;
/// Largest number of page or band columns.
inline constexpr int kMaxColumns = 32;
/// Largest number of copies.
inline constexpr int kMaxCopies = 999;
/// Largest rowCount of a master band without an alias.
inline constexpr int kMaxRowCount = 100000;
/// Largest font size in points.
inline constexpr double kMaxFontSize = 500;

/// Element name of an object kind ("text", "barcode" …).
QString objectElementName(ObjectKind kind);
/// The object kind of element \a name; false when it names none.
bool objectKindFromElement(const QString &name, ObjectKind *kind);
/// Attribute value of a barcode type ("code128" …).
QString barcodeTypeName(BarcodeType type);
/// The barcode type named \a name; false when unknown.
bool barcodeTypeFromName(const QString &name, BarcodeType *type);

} // namespace kw::report::format
