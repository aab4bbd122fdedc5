#pragma once

#include "PreparedReport.h"

#include <QString>

#include <functional>

class QWidget;

namespace kw::report {

/// The file jobs of a preview: export to PDF and PNG, quick export to a folder chosen once, saving the
/// prepared pages and reading saved ones. Failures reach the error box; file names are asked through
/// the prompts, so tests answer the dialogs.
class PreviewFiles
{
public:
    /// Resolution of exported PNG pages.
    static constexpr int kPngDpi = 300;
    /// Suffix of saved prepared reports.
    static constexpr const char *kPreparedSuffix = "kwp";

    /// File jobs on \a report (kept by reference); dialogs open over \a parent.
    PreviewFiles(const PreparedReport &report, QWidget *parent) : m_report(report), m_parent(parent) {}

    /// Writes the report as a PDF to \a path.
    bool exportPdf(const QString &path);
    /// Told after each page written (\a done of \a total); returns false to stop the export there.
    using Progress = std::function<bool(int done, int total)>;
    /// Writes every page as a PNG at \a dpi: \a path itself for one page, else "name-01.png" … with the
    /// page number padded to the width of the last. Without \a progress a progress box shows (with a
    /// cancel button). The end is told in an information box naming the folder and the files; false
    /// when a page could not be written (the error box) or the export was cancelled.
    bool exportPng(const QString &path, int dpi = kPngDpi, Progress progress = {});
    /// The file page \a page (0-based) of \a count goes to when exported as PNG to \a path.
    static QString pngPageFile(const QString &path, int page, int count);
    /// Saves the prepared pages (not the template) to \a path.
    bool savePrepared(const QString &path);
    /// Reads the prepared pages saved in \a path into \a out; false (and the error box) when it cannot.
    static bool readPrepared(const QString &path, PreparedReport *out);

    /// Asks for a file and exports a PDF there.
    void exportPdfAsked();
    /// Asks for a file and exports PNG pages there.
    void exportPngAsked();
    /// Asks for a file and saves the prepared pages there; true when they were saved.
    bool saveAsked();
    /// Asks for a saved prepared report; its path, or empty when none was chosen.
    QString openAsked();
    /// Exports a PDF named after the report into the quick export folder (asked for once per run),
    /// never over an existing file.
    void quickExport();

    /// The folder quick export writes to once chosen (shared by every preview of the run).
    static QString quickExportFolder();
    /// Sets the quick export folder (empty: ask on the next quick export).
    static void setQuickExportFolder(const QString &folder);

private:
    QString askFileName(const char *name, const QString &caption, const QString &filter, bool forSaving = true);

    const PreparedReport &m_report;
    QWidget *m_parent;
};

} // namespace kw::report
