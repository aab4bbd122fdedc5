#pragma once

#include "Report.h"

#include <QString>

namespace kw::report {

/// Saving a template over the file it came from, with a backup of the file as it was before the
/// first overwrite. The backup lies beside the template ("zkz.fr3" → "zkz.fr3.orig"), is made once
/// and never overwritten by later saves, so the shipped layout can always be brought back.
class TemplateFile
{
public:
    /// Where the backup of the template at \a path lies.
    static QString backupPath(const QString &path);
    /// True when the template at \a path has a backup.
    static bool hasBackup(const QString &path);
    /// Writes \a report to \a path atomically (a temporary file, then a rename: a failure leaves the old
    /// file whole). An existing file without a backup is copied to its backup first; a backup that
    /// cannot be made stops the save. False with the reason in \a error.
    static bool save(const Report &report, const QString &path, QString *error);
    /// Puts the backup back in place of the template at \a path (atomically) and keeps the backup.
    /// False with the reason in \a error (no backup, or the file cannot be written).
    static bool restore(const QString &path, QString *error);
};

} // namespace kw::report
