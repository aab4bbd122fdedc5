/*
 * Runs the preview's file commands: PDF export, PNG export with one file per page, and writing and
 * reading prepared report files. Failures from the writers and the reader are shown through
 * Prompts and returned as false. The *Asked methods get a path from a non-native file dialog and
 * add the default suffix when none was typed. The quick export folder is a file-level variable
 * shared by every PreviewFiles for the whole run, and the first quick export asks for it.
 */
#include "PreviewFiles.h"

#include "PreparedReportFile.h"
#include "Prompts.h"
#include "ReportExport.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QObject>
#include <QProgressDialog>

#include <memory>

namespace kw::report {

namespace {

// Empty until set or chosen.
QString gQuickExportFolder;

// A file name that does not exist yet in \a folder: "title.pdf", else "title (2).pdf" …
QString freeName(const QDir &folder, const QString &base, const QString &suffix)
{
    QString name = base + suffix;
    // Example: if "Sales.pdf" and "Sales (2).pdf" exist, the result is "Sales (3).pdf".
    for (int n = 2; folder.exists(name); ++n)
        name = QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix);
    return folder.filePath(name);
}

} // namespace

bool PreviewFiles::exportPdf(const QString &path)
{
    QString error;
    if (!ReportExport::writePdf(m_report, path, &error)) {
        kw::sys::Prompts::current().error(error);
        return false;
    }
    return true;
}

QString PreviewFiles::pngPageFile(const QString &path, int page, int count)
{
    // A single page uses the path as given. Otherwise, for 12 pages, "out.png" becomes
    // "out-01.png" … "out-12.png", always ending in .png whatever suffix was typed.
    if (count == 1)
        return path;
    // Padded to the width of the last number, so the files sort in page order.
    const QFileInfo info(path);
    const int width = int(QString::number(count).size());
    return info.dir().filePath(QStringLiteral("%1-%2.png").arg(info.completeBaseName()).arg(page + 1, width, 10, QLatin1Char('0')));
}

bool PreviewFiles::exportPng(const QString &path, int dpi, Progress progress)
{
    const int count = int(m_report.pages.size());
    if (count == 0) {
        kw::sys::Prompts::current().error(QObject::tr("报表没有页面，无法导出。"));
        return false;
    }
    // A page at print resolution takes a noticeable moment: many pages show progress and can be stopped.
    std::unique_ptr<QProgressDialog> box;
    // A caller's callback replaces the dialog and stops the export by returning false. The lambda
    // holds the box by reference, which lives until the function returns.
    if (!progress) {
        box = std::make_unique<QProgressDialog>(QObject::tr("正在导出 PNG …"), QObject::tr("取消"), 0, count, m_parent);
        box->setObjectName(QStringLiteral("exportPngProgress"));
        box->setWindowTitle(QObject::tr("导出 PNG"));
        box->setWindowModality(Qt::WindowModal);
        // QProgressDialog only appears when the work is expected to take longer than 300 ms, so a
        // short export shows no window.
        box->setMinimumDuration(300);
        progress = [&box](int done, int total) {
            box->setLabelText(QObject::tr("正在导出 PNG：第 %1 页，共 %2 页").arg(done).arg(total));
            box->setValue(done);
            return !box->wasCanceled();
        };
    }
    int written = 0;
    bool cancelled = false;
    // The page whose progress call asks to stop is still written. A write failure ends the export
    // at once, leaving earlier page files on disk.
    for (int i = 0; i < count && !cancelled; ++i) {
        QString error;
        if (!ReportExport::writePng(m_report, i, dpi, pngPageFile(path, i, count), &error)) {
            // The progress window is closed before the error message appears.
            box.reset();
            kw::sys::Prompts::current().error(error);
            return false;
        }
        ++written;
        cancelled = !progress(written, count);
    }
    box.reset();
    const QString folder = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
    // The summary names the first and the last file actually written.
    const QString files = count == 1 ? QFileInfo(path).fileName()
        : QObject::tr("%1 … %2").arg(QFileInfo(pngPageFile(path, 0, count)).fileName(),
                                     QFileInfo(pngPageFile(path, written - 1, count)).fileName());
    // A stop requested after the last page counts as a finished export, so the function returns
    // true. A stop before that returns false.
    if (cancelled && written < count)
        kw::sys::Prompts::current().information(
            QObject::tr("导出 PNG"), QObject::tr("导出已取消：%1 页中的前 %2 页已写入文件夹 %3（%4）。")
                                        .arg(count).arg(written).arg(folder, files));
    else
        kw::sys::Prompts::current().information(
            QObject::tr("导出 PNG"), QObject::tr("已导出 %1 页到文件夹 %2（%3）。").arg(count).arg(folder, files));
    return !cancelled || written == count;
}

bool PreviewFiles::savePrepared(const QString &path)
{
    QString error;
    if (!PreparedReportFile::write(m_report, path, &error)) {
        kw::sys::Prompts::current().error(error);
        return false;
    }
    return true;
}

bool PreviewFiles::readPrepared(const QString &path, PreparedReport *out)
{
    const PreparedReportFile::Status status = PreparedReportFile::read(path, out);
    if (!status.ok()) {
        kw::sys::Prompts::current().error(status.error);
        return false;
    }
    return true;
}

QString PreviewFiles::askFileName(const char *name, const QString &caption, const QString &filter, bool forSaving)
{
    QFileDialog dialog(m_parent, caption, QString(), filter);
    dialog.setObjectName(QString::fromLatin1(name));
    dialog.setAcceptMode(forSaving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(forSaving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // When saving, the report title is offered as the file name. An empty return means the user
    // cancelled, and every caller treats that as doing nothing.
    if (forSaving)
        dialog.selectFile(m_report.title);
    if (kw::sys::Prompts::current().exec(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

void PreviewFiles::exportPdfAsked()
{
    QString path = askFileName("exportPdfDialog", QObject::tr("导出 PDF"), QObject::tr("PDF 文件 (*.pdf)"));
    if (path.isEmpty())
        return;
    // The suffix is added only when none was typed, so a name like "a.txt" is kept as given.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".pdf");
    exportPdf(path);
}

void PreviewFiles::exportPngAsked()
{
    QString path = askFileName("exportPngDialog", QObject::tr("导出 PNG"), QObject::tr("PNG 图片 (*.png)"));
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".png");
    exportPng(path);
}

bool PreviewFiles::saveAsked()
{
    const QString suffix = QString::fromLatin1(kPreparedSuffix);
    QString path = askFileName("savePreparedDialog", QObject::tr("保存报表"), QObject::tr("已生成的报表 (*.%1)").arg(suffix));
    if (path.isEmpty())
        return false;
    if (QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + suffix;
    return savePrepared(path);
}

QString PreviewFiles::openAsked()
{
    return askFileName("openPreparedDialog", QObject::tr("打开报表"),
                       QObject::tr("已生成的报表 (*.%1)").arg(QString::fromLatin1(kPreparedSuffix)), false);
}

QString PreviewFiles::quickExportFolder()
{
    return gQuickExportFolder;
}

void PreviewFiles::setQuickExportFolder(const QString &folder)
{
    gQuickExportFolder = folder;
}

void PreviewFiles::quickExport()
{
    // Cancelling the folder dialog leaves the folder empty, so the next quick export asks again.
    if (gQuickExportFolder.isEmpty()) {
        QFileDialog dialog(m_parent, QObject::tr("快速导出到文件夹"));
        dialog.setObjectName(QStringLiteral("quickExportDialog"));
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        if (kw::sys::Prompts::current().exec(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return;
        gQuickExportFolder = dialog.selectedFiles().constFirst();
    }
    // An existing file is never overwritten: a report exported twice gets a numbered second file.
    const QString base = m_report.title.isEmpty() ? QObject::tr("报表") : m_report.title;
    exportPdf(freeName(QDir(gQuickExportFolder), base, QStringLiteral(".pdf")));
}

} // namespace kw::report
