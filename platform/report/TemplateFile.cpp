/*
 * Saves templates in place while keeping a one-time copy of the file as it was, at path plus
 * ".orig", and copies that copy back on request. Both directions go through copyAtomically, which
 * reads the whole source into memory and writes it through QSaveFile.
 */
#include "TemplateFile.h"

#include "ReportWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QSaveFile>

namespace kw::report {

namespace {

// Copies \a from to \a to through a temporary file, so \a to is either absent or complete.
bool copyAtomically(const QString &from, const QString &to, QString *error)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = in.errorString();
        return false;
    }
    QSaveFile out(to);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = out.errorString();
        return false;
    }
    out.write(in.readAll());
    // A read error stops the copy before commit, and cancelWriting ensures the temporary file
    // never replaces the target.
    if (in.error() != QFile::NoError) {
        out.cancelWriting();
        *error = in.errorString();
        return false;
    }
    if (!out.commit()) {
        *error = out.errorString();
        return false;
    }
    return true;
}

} // namespace

QString TemplateFile::backupPath(const QString &path)
{
    return path + QStringLiteral(".orig");
}

bool TemplateFile::hasBackup(const QString &path)
{
    return QFileInfo::exists(backupPath(path));
}

bool TemplateFile::save(const Report &report, const QString &path, QString *error)
{
    QString reason;
    // The order of tests matters: a backup is made only when the template exists and has none yet,
    // so the first saved version is never replaced and a new file gets no backup; a failed copy
    // stops before anything is written.
    if (QFileInfo::exists(path) && !hasBackup(path) && !copyAtomically(path, backupPath(path), &reason)) {
        *error = QObject::tr("无法保存模板“%1”：原模板的备份“%2”写不出（%3），模板没有改动。")
                     .arg(path, backupPath(path), reason);
        return false;
    }
    if (!ReportWriter::save(report, path, &reason)) {
        *error = QObject::tr("无法保存模板“%1”：%2。文件没有改动。").arg(path, reason);
        return false;
    }
    return true;
}

bool TemplateFile::restore(const QString &path, QString *error)
{
    if (!hasBackup(path)) {
        *error = QObject::tr("模板“%1”没有原模板的备份。").arg(path);
        return false;
    }
    QString reason;
    // The backup is copied, not moved, so it stays available for later restores.
    if (!copyAtomically(backupPath(path), path, &reason)) {
        *error = QObject::tr("无法恢复原模板“%1”：%2。").arg(path, reason);
        return false;
    }
    return true;
}

} // namespace kw::report
