#pragma once

#include "Report.h"

#include <QByteArray>
#include <QString>

namespace kw::report {

/// Writes a report template in the XML format that ReportReader reads (docs/report-format.md).
/// Attributes equal to their defaults are left out, so a saved template stays short and diffable.
class ReportWriter
{
public:
    /// The template as UTF-8 XML.
    static QByteArray toXml(const Report &report);
    /// Writes the template to \a path atomically (a failed save leaves the old file); false on failure,
    /// with the reason in \a error.
    static bool save(const Report &report, const QString &path, QString *error = nullptr);
};

} // namespace kw::report
