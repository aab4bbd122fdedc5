#pragma once

#include <QString>
#include <QStringList>

namespace kw::documents {

/// Where report templates are looked up, in this order:
///  1. beside the executable (a copy of the program unpacked with its templates, or the build tree);
///  2. the writable report folder, where the designer saves in an installed system;
///  3. the installed data folder (the templates the package ships; never written).
/// The first folder holding a template is the one it is read from.
QStringList reportFolders();

/// The writable report folder: the one set by setWritableReportFolder(), else the environment's
/// KWPRINT_REPORTS_DIR, else /var/lib/kwprint/reports when this user may write there, else the user's
/// data folder + "/reports".
QString writableReportFolder();
/// Sets the writable report folder (empty: the default again).
void setWritableReportFolder(const QString &folder);
/// The templates the installation ships.
QString installedReportFolder();
/// Sets the installed template folder (empty: the one this build installs to); for a relocated tree.
void setInstalledReportFolder(const QString &folder);

/// The template \a fileName as the lookup finds it; when no folder holds it, its path beside the
/// executable (which loads as a missing file).
QString findReport(const QString &fileName);

/// Where the designer saves the template \a fileName, and where "恢复原模板" finds its backup: where
/// it was found when that is beside the executable and may be written there, else the writable
/// report folder, into which the template found is copied first (so the backup a first save makes
/// holds the shipped layout). Never the installed data folder. Empty with \a error set when the
/// writable folder cannot be made or the copy fails.
QString designReportPath(const QString &fileName, QString *error);

} // namespace kw::documents
