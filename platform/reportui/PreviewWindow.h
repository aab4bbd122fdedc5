#pragma once

#include "PageSetupDialog.h"
#include "PreviewFiles.h"
#include "PreparedReport.h"
#include "ReportCheck.h"
#include "ReportPainter.h"

#include <QDialog>

#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QToolBar;
class QTreeWidget;

namespace kw::report {

class PreviewFind;
class PreviewWidget;

/// The modal report preview: the pages of a prepared report with the commands around them — print,
/// export to PDF and PNG, quick export, zoom, find, page setup, edit of a page's text and the page
/// navigator. The window holds the tool bar, the outline and the text edit; finding is PreviewFind's
/// job and the file jobs (export, save, open) are PreviewFiles'. It works on the host's prepared report (not owned), so an edit is printed as shown.
/// Copying, pasting and selecting are not offered.
class PreviewWindow : public QDialog
{
    Q_OBJECT

public:
    /// Prepares the report again with a changed page setup (the host owns the template and engine).
    using Reprepare = std::function<void(const PageSetup &setup)>;

    /// Checks the template of the pages shown against the data they were prepared from.
    using Check = std::function<ReportCheck::Result()>;

    /// A preview of \a report (kept by reference; it must outlive the window).
    explicit PreviewWindow(PreparedReport &report, QWidget *parent = nullptr);
    ~PreviewWindow() override;

    /// Offers page setup starting from \a setup; \a reprepare applies a changed one.
    void setPageSetup(const PageSetup &setup, Reprepare reprepare);
    /// Offers the check command of the tools menu; \a check runs it (the host owns template and data).
    void setCheck(Check check);
    /// Runs the check and shows its findings in an information box (or that there are none); the
    /// findings, empty when the report is clean or there is nothing to check.
    QStringList checkReport();
    /// The pages shown, with the print settings they print with.
    const PreparedReport &report() const { return m_report; }
    /// The page view.
    PreviewWidget *preview() const { return m_preview; }
    /// Looks for \a text from the start and marks the first match; false when there is none.
    bool find(const QString &text);
    /// Marks the next match of the text last searched for, wrapping round; false when there is none.
    bool findNext();
    /// Prints through the print dialog unless the report turns it off; failures reach the error box.
    void printReport();
    /// Writes the report as a PDF to \a path; failures reach the error box.
    bool exportPdf(const QString &path);
    /// Writes every page as a PNG at \a dpi with progress and an end notice (PreviewFiles::exportPng).
    bool exportPng(const QString &path, int dpi = kPngDpi, PreviewFiles::Progress progress = {});
    /// Saves the prepared pages (not the template) to \a path; failures reach the error box.
    bool savePrepared(const QString &path);
    /// Shows the prepared pages saved in \a path instead of the current ones; a file that cannot be
    /// read reaches the error box and leaves the current pages shown. Page setup is off afterwards:
    /// the pages read have no template to be prepared from.
    bool openPrepared(const QString &path);
    /// Suffix of saved prepared reports.
    static constexpr const char *kPreparedSuffix = PreviewFiles::kPreparedSuffix;
    /// The folder quick export writes to once chosen (shared by every preview of the run).
    static QString quickExportFolder();
    /// Sets the quick export folder (empty: ask on the next quick export).
    static void setQuickExportFolder(const QString &folder);
    /// Replaces the text of the text object at \a mm on page \a page by asking the user; false when
    /// there is no text object there or the edit was cancelled.
    bool editTextAt(int page, const QPointF &mm);

    /// The outline panel: the report's group headers, nested by group level; choosing one shows its page.
    QTreeWidget *outlinePanel() const { return m_outline; }

    /// Resolution of exported PNG pages.
    static constexpr int kPngDpi = PreviewFiles::kPngDpi;

    /// True while text edited on the pages has not been saved to a file.
    bool hasUnsavedEdits() const { return m_edited; }

    /// Leaves the preview, first asking what to do with edited pages (keep them in a file, drop them,
    /// or stay).
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildUi();
    QWidget *buildPanes();
    void addFileCommands(QToolBar *bar);
    void addModeCommands(QToolBar *bar);
    void addZoomCommands(QToolBar *bar);
    void addFindCommands(QToolBar *bar);
    void addPageCommands(QToolBar *bar);
    void searchFromBox();
    void offerToFit();
    bool editsMayGo(const QString &what);
    QAction *addCommand(QToolBar *bar, const char *name, const QString &text, const QKeySequence &key = {});
    void openAsked();
    void showReplacedPages();
    void addToolsMenu(QToolBar *bar);
    void pageSetupAsked();
    void updateNavigator();
    void fillOutline();

    PreparedReport &m_report;
    ReportPainter m_painter;
    PreviewWidget *m_preview = nullptr;
    QComboBox *m_zoomBox = nullptr;
    QLineEdit *m_findEdit = nullptr;
    QSpinBox *m_pageBox = nullptr;
    QLabel *m_pageCount = nullptr;
    QLabel *m_printStatus = nullptr; ///< where the last print stands
    QAction *m_editAction = nullptr;
    QAction *m_pageSetupAction = nullptr;
    QAction *m_outlineAction = nullptr;
    QAction *m_checkAction = nullptr;
    Check m_check;
    QTreeWidget *m_outline = nullptr;
    PageSetup m_setup;
    Reprepare m_reprepare;
    PreviewFiles m_files;
    std::unique_ptr<PreviewFind> m_find;
    bool m_edited = false; // text edited on the pages and not saved since
};

} // namespace kw::report
