/*
 * Decides where report templates are read from and where the designer writes them. Two overrides
 * in file-scope strings take precedence over the built-in defaults. reportFolders builds the
 * ordered search list without duplicates, findReport takes the first folder holding the file, and
 * designReportPath picks the save target, copying the found template into the writable folder
 * before its first edit.
 */
#include "ReportFolders.h"

#include "ExecutableFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace kw::documents {

namespace {

// Empty means no override is set and the default applies.
QString gWritableFolder;
QString gInstalledFolder;

// The folder the installation's operators share (created by the package, group-writable).
constexpr char kSharedWritableFolder[] = "/var/lib/kwprint/reports";

bool writableFolder(const QString &folder)
{
    // Requires an existing directory the process's real user may write to; a plain file or a
    // missing path fails.
    return QFileInfo(folder).isDir() && ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
}

} // namespace

QString installedReportFolder()
{
    return gInstalledFolder.isEmpty() ? QStringLiteral(KW_INSTALLED_REPORT_FOLDER) : gInstalledFolder;
}

void setInstalledReportFolder(const QString &folder)
{
    gInstalledFolder = folder;
}

QString writableReportFolder()
{
    if (!gWritableFolder.isEmpty())
        return gWritableFolder;
    // The environment variable is read on each call and wins over the shared folder.
    const QString configured = qEnvironmentVariable("KWPRINT_REPORTS_DIR");
    if (!configured.isEmpty())
        return configured;
    if (writableFolder(QLatin1String(kSharedWritableFolder)))
        return QLatin1String(kSharedWritableFolder);
    // This fallback is neither checked nor created here; designReportPath creates it with mkpath.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/reports");
}

void setWritableReportFolder(const QString &folder)
{
    gWritableFolder = folder;
}

QStringList reportFolders()
{
    QStringList folders;
    for (const QString &f : {kw::sys::executableFolder(), writableReportFolder(), installedReportFolder()}) {
        // cleanPath makes "/a/b/" and "/a/b" count once; an empty folder is skipped.
        const QString clean = QDir::cleanPath(f);
        if (!clean.isEmpty() && !folders.contains(clean))
            folders << clean;
    }
    return folders;
}

QString findReport(const QString &fileName)
{
    const QStringList folders = reportFolders();
    for (const QString &folder : folders) {
        const QString path = QDir(folder).filePath(fileName);
        if (QFileInfo::exists(path))
            return path;
    }
    // With no copy anywhere the path points into the first folder searched, beside the executable
    // when that folder is known.
    return QDir(folders.first()).filePath(fileName);
}

QString designReportPath(const QString &fileName, QString *error)
{
    const QString found = findReport(fileName);
    const QString installed = QDir::cleanPath(installedReportFolder());
    const QString foundFolder = QFileInfo(found).absolutePath();
    // Beside the executable the template is edited where it lies, as it always was (and where the
    // lookup reads it first); unless that folder is the installed one or may not be written.
    if (QDir::cleanPath(foundFolder) == QDir::cleanPath(kw::sys::executableFolder()) && foundFolder != installed
        && QFileInfo::exists(found) && writableFolder(foundFolder) && QFileInfo(found).isWritable())
        return found;
    // A writable folder equal to or inside the installed one is refused: with installed
    // /usr/share/kw, /usr/share/kw/reports fails, while the added '/' keeps /usr/share/kw2 from
    // matching.
    const QString folder = writableReportFolder();
    if (QDir::cleanPath(folder) == installed || QDir::cleanPath(folder).startsWith(installed + u'/')) {
        *error = QStringLiteral("报表模板的可写文件夹不能是安装文件夹 %1").arg(installed);
        return {};
    }
    const QString target = QDir(folder).filePath(fileName);
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("无法创建报表模板文件夹 %1").arg(folder);
        return {};
    }
    // The copy is made only when the target does not exist yet, so an earlier edit is never
    // overwritten; when nothing exists anywhere, the target is returned without a file and loads
    // as missing.
    if (!QFileInfo::exists(target) && QFileInfo::exists(found) && !QFile::copy(found, target)) {
        *error = QStringLiteral("无法把模板 %1 复制到 %2").arg(found, folder);
        return {};
    }
    // Owner write is added so the designer can save over a copy that arrived read-only.
    if (QFileInfo::exists(target))
        QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::WriteOwner);
    return target;
}

} // namespace kw::documents
