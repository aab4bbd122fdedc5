/*
 * Builds the preview dialog round one prepared report: a page view with an optional outline pane,
 * two toolbars and a print status line, with each command wired to the view, the find helper or
 * the file jobs. The report can be replaced, either by opening a saved file or by preparing it
 * again after a page setup change. Each replacement resets find, refills the outline and updates
 * the page navigator. Text edits made on the pages set m_edited, and each step that would lose
 * them (opening, a new page setup, closing) asks first through editsMayGo().
 */
#include "PreviewWindow.h"

#include "PageFit.h"
#include "PreviewFind.h"
#include "PreviewWidget.h"
#include "Prompts.h"
#include "ReportPrinter.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kw::report {

namespace {

// Zoom entries of the zoom box: a percent, or one of the two fitting modes (negative codes).
constexpr int kPageWidthCode = -1;
// The fitting codes are negative so they never clash with a percent stored in the same item data.
constexpr int kWholePageCode = -2;

// Outline entries keep the index of their page under this role.
constexpr int kOutlinePageRole = Qt::UserRole;

} // namespace

PreviewWindow::PreviewWindow(PreparedReport &report, QWidget *parent)
    : QDialog(parent), m_report(report), m_painter(report), m_files(report, this)
{
    setObjectName(QStringLiteral("previewWindow"));
    buildUi();
    // The find helper needs the preview widget, so it is made only after buildUi() has created it.
    // setPages() then goes to page 0 before the navigator reads the count.
    m_find = std::make_unique<PreviewFind>(m_report, *m_preview);
    m_preview->setPages(&m_painter);
    fillOutline();
    updateNavigator();
}

PreviewWindow::~PreviewWindow() = default;

QAction *PreviewWindow::addCommand(QToolBar *bar, const char *name, const QString &text, const QKeySequence &key)
{
    auto *action = bar->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    if (!key.isEmpty()) {
        action->setShortcut(key);
        // WindowShortcut lets the key work whichever child of the dialog has the focus.
        action->setShortcutContext(Qt::WindowShortcut);
    }
    return action;
}

void PreviewWindow::buildUi()
{
    setWindowTitle(m_report.title.isEmpty() ? tr("预览") : tr("预览 - %1").arg(m_report.title));
    resize(1000, 760);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Two rows, so every command is in sight on a 1,024-pixel screen: the file and print commands
    // with the modes, then the view (zoom, find, pages).
    auto *fileBar = new QToolBar(this);
    fileBar->setObjectName(QStringLiteral("previewToolBar"));
    layout->addWidget(fileBar);
    auto *viewBar = new QToolBar(this);
    viewBar->setObjectName(QStringLiteral("previewViewBar"));
    layout->addWidget(viewBar);
    // buildPanes() runs before the commands are added, because the mode, zoom and page commands
    // connect to m_outline and m_preview.
    layout->addWidget(buildPanes(), 1);
    // Where the last print stands, under the pages: it never crowds the commands out of sight.
    m_printStatus = new QLabel(this);
    m_printStatus->setObjectName(QStringLiteral("printStatusLabel"));
    m_printStatus->setContentsMargins(6, 2, 6, 2);
    layout->addWidget(m_printStatus);

    addFileCommands(fileBar);
    fileBar->addSeparator();
    addModeCommands(fileBar);
    fileBar->addSeparator();
    addToolsMenu(fileBar);
    auto *close = addCommand(fileBar, "closeAction", tr("关闭"));
    // accept() leads through done(), so unsaved edits are asked about here too.
    connect(close, &QAction::triggered, this, &QDialog::accept);

    addZoomCommands(viewBar);
    viewBar->addSeparator();
    addFindCommands(viewBar);
    viewBar->addSeparator();
    addPageCommands(viewBar);
    m_preview->setFocus();
}

QWidget *PreviewWindow::buildPanes()
{
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("previewSplitter"));
    splitter->setChildrenCollapsible(false);
    m_outline = new QTreeWidget(splitter);
    m_outline->setObjectName(QStringLiteral("outlinePanel"));
    m_outline->setHeaderHidden(true);
    m_outline->setColumnCount(1);
    // The pane stays hidden until the 大纲 action is checked.
    m_outline->hide();
    m_preview = new PreviewWidget(splitter);
    splitter->addWidget(m_outline);
    splitter->addWidget(m_preview);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({220, 780});
    connect(m_outline, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        // The clear() in fillOutline() sets the current item to null, hence the check.
        if (item)
            m_preview->setCurrentPage(item->data(0, kOutlinePageRole).toInt());
    });
    // Activating the item that is already current sends no currentItemChanged, so this connection
    // shows its page again.
    connect(m_outline, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem *item) {
        m_preview->setCurrentPage(item->data(0, kOutlinePageRole).toInt());
    });
    return splitter;
}

void PreviewWindow::addFileCommands(QToolBar *bar)
{
    connect(addCommand(bar, "openAction", tr("打开"), QKeySequence::Open), &QAction::triggered, this,
            &PreviewWindow::openAsked);
    connect(addCommand(bar, "saveAction", tr("保存"), QKeySequence::Save), &QAction::triggered, this, [this] {
        // Only a save that went through marks the edits as kept.
        if (m_files.saveAsked())
            m_edited = false;
    });
    connect(addCommand(bar, "printAction", tr("打印"), QKeySequence::Print), &QAction::triggered, this,
            &PreviewWindow::printReport);
    connect(addCommand(bar, "exportPdfAction", tr("导出 PDF")), &QAction::triggered, this,
            [this] { m_files.exportPdfAsked(); });
    connect(addCommand(bar, "exportPngAction", tr("导出 PNG")), &QAction::triggered, this,
            [this] { m_files.exportPngAsked(); });
    connect(addCommand(bar, "quickExportAction", tr("快速导出")), &QAction::triggered, this,
            [this] { m_files.quickExport(); });
}

void PreviewWindow::addModeCommands(QToolBar *bar)
{
    m_pageSetupAction = addCommand(bar, "pageSetupAction", tr("页面设置"));
    // The action is enabled only once setPageSetup() supplies a way to prepare the pages again.
    m_pageSetupAction->setEnabled(false);
    connect(m_pageSetupAction, &QAction::triggered, this, &PreviewWindow::pageSetupAsked);
    m_outlineAction = addCommand(bar, "outlineAction", tr("大纲"));
    m_outlineAction->setCheckable(true);
    m_outlineAction->setToolTip(tr("按分组列出报表的各部分，单击一项显示它所在的页"));
    connect(m_outlineAction, &QAction::toggled, m_outline, &QWidget::setVisible);
    m_editAction = addCommand(bar, "editAction", tr("编辑"));
    m_editAction->setCheckable(true);
    m_editAction->setToolTip(tr("单击页面上的文字以修改它"));
    connect(m_preview, &PreviewWidget::pageClicked, this, [this](int page, const QPointF &mm) {
        // Clicks lead to editing only while 编辑 is checked.
        if (m_editAction->isChecked())
            editTextAt(page, mm);
    });
}

void PreviewWindow::addZoomCommands(QToolBar *bar)
{
    connect(addCommand(bar, "zoomInAction", tr("放大"), QKeySequence::ZoomIn), &QAction::triggered, m_preview,
            &PreviewWidget::zoomIn);
    connect(addCommand(bar, "zoomOutAction", tr("缩小"), QKeySequence::ZoomOut), &QAction::triggered, m_preview,
            &PreviewWidget::zoomOut);
    m_zoomBox = new QComboBox(bar);
    m_zoomBox->setObjectName(QStringLiteral("zoomBox"));
    m_zoomBox->addItem(tr("页宽"), kPageWidthCode);
    m_zoomBox->addItem(tr("整页"), kWholePageCode);
    for (int percent : {25, 50, 75, 100, 150, 200, 400})
        m_zoomBox->addItem(QStringLiteral("%1%").arg(percent), percent);
    // Index 1 is 整页, which matches the preview's initial WholePage mode.
    m_zoomBox->setCurrentIndex(1);
    bar->addWidget(m_zoomBox);
    // activated fires only on a user choice, not when the index is set in code.
    connect(m_zoomBox, &QComboBox::activated, this, [this](int index) {
        const int code = m_zoomBox->itemData(index).toInt();
        if (code == kPageWidthCode)
            m_preview->setZoomMode(PreviewWidget::ZoomMode::PageWidth);
        else if (code == kWholePageCode)
            m_preview->setZoomMode(PreviewWidget::ZoomMode::WholePage);
        else
            m_preview->setZoomPercent(code);
    });
}

void PreviewWindow::addFindCommands(QToolBar *bar)
{
    m_findEdit = new QLineEdit(bar);
    m_findEdit->setObjectName(QStringLiteral("findEdit"));
    m_findEdit->setPlaceholderText(tr("查找"));
    m_findEdit->setMaximumWidth(160);
    bar->addWidget(m_findEdit);
    // 查找 searches for the text in the box; with the box empty it takes the user there to type one.
    auto *findAction = addCommand(bar, "findAction", tr("查找"), QKeySequence::Find);
    connect(findAction, &QAction::triggered, this, [this] {
        if (m_findEdit->text().isEmpty()) {
            m_findEdit->setFocus();
            return;
        }
        searchFromBox();
    });
    connect(m_findEdit, &QLineEdit::returnPressed, this, &PreviewWindow::searchFromBox);
    connect(addCommand(bar, "findNextAction", tr("下一个"), QKeySequence::FindNext), &QAction::triggered, this,
            &PreviewWindow::searchFromBox);
}

void PreviewWindow::searchFromBox()
{
    // The same text again goes on to the next match; a new text starts from the first page.
    if (m_findEdit->text() == m_find->text() && m_find->hasMatch())
        findNext();
    else
        find(m_findEdit->text());
}

void PreviewWindow::addPageCommands(QToolBar *bar)
{
    connect(addCommand(bar, "firstPageAction", tr("首页")), &QAction::triggered, this,
            [this] { m_preview->setCurrentPage(0); });
    connect(addCommand(bar, "prevPageAction", tr("上一页")), &QAction::triggered, this,
            [this] { m_preview->setCurrentPage(m_preview->currentPage() - 1); });
    m_pageBox = new QSpinBox(bar);
    m_pageBox->setObjectName(QStringLiteral("pageBox"));
    // With keyboard tracking off, typing 12 does not jump to page 1 first; the value is taken on
    // Enter or when the box loses focus.
    m_pageBox->setKeyboardTracking(false);
    bar->addWidget(m_pageBox);
    m_pageCount = new QLabel(bar);
    m_pageCount->setObjectName(QStringLiteral("pageCountLabel"));
    bar->addWidget(m_pageCount);
    connect(addCommand(bar, "nextPageAction", tr("下一页")), &QAction::triggered, this,
            [this] { m_preview->setCurrentPage(m_preview->currentPage() + 1); });
    connect(addCommand(bar, "lastPageAction", tr("末页")), &QAction::triggered, this,
            [this] { m_preview->setCurrentPage(m_preview->pageCount() - 1); });
    // The box is 1-based and the preview is 0-based.
    connect(m_pageBox, &QSpinBox::valueChanged, this, [this](int page) { m_preview->setCurrentPage(page - 1); });
    connect(m_preview, &PreviewWidget::currentPageChanged, this, &PreviewWindow::updateNavigator);
}

void PreviewWindow::addToolsMenu(QToolBar *bar)
{
    auto *menu = new QMenu(tr("工具"), this);
    menu->setObjectName(QStringLiteral("toolsMenu"));
    m_checkAction = menu->addAction(tr("检查报表"));
    m_checkAction->setObjectName(QStringLiteral("checkReportAction"));
    m_checkAction->setToolTip(tr("列出数据里缺少的字段、打印不出的字符和无法编码的条码数据"));
    m_checkAction->setEnabled(false);
    connect(m_checkAction, &QAction::triggered, this, &PreviewWindow::checkReport);
    auto *button = new QToolButton(bar);
    button->setObjectName(QStringLiteral("toolsButton"));
    button->setText(tr("工具"));
    button->setMenu(menu);
    button->setPopupMode(QToolButton::InstantPopup);
    bar->addWidget(button);
}

void PreviewWindow::setCheck(Check check)
{
    m_check = std::move(check);
    // The tools action can be used only while a check is set.
    m_checkAction->setEnabled(bool(m_check));
}

QStringList PreviewWindow::checkReport()
{
    if (!m_check)
        return {};
    const ReportCheck::Result result = m_check();
    // The box shows the overview lines, a blank line, and then either a no-problem line or the
    // count with one finding per line. The findings are also returned to the caller.
    QString text = result.overview.join(QLatin1Char('\n'));
    if (!text.isEmpty())
        text += QStringLiteral("\n\n");
    if (result.findings.isEmpty())
        text += tr("没有发现问题。");
    else
        text += tr("发现 %1 个问题：\n%2").arg(result.findings.size()).arg(result.findings.join(QLatin1Char('\n')));
    kw::sys::Prompts::current().information(tr("检查报表"), text);
    return result.findings;
}

void PreviewWindow::keyPressEvent(QKeyEvent *event)
{
    // Page keys and zoom keys work wherever the focus is, except while typing a search text.
    if (!m_findEdit->hasFocus()) {
        switch (event->key()) {
        case Qt::Key_PageDown:
        case Qt::Key_PageUp:
        case Qt::Key_Plus:
        case Qt::Key_Equal:
        case Qt::Key_Minus:
            // These keys are sent on to the preview so its own keyPressEvent handles them; Home
            // and End stay with the focused child.
            QCoreApplication::sendEvent(m_preview, event);
            return;
        default: break;
        }
    }
    QDialog::keyPressEvent(event);
}

void PreviewWindow::fillOutline()
{
    m_outline->clear();
    std::vector<QTreeWidgetItem *> parents; // the latest entry of each level above the current one
    for (const OutlineEntry &entry : m_report.outline) {
        // The stack keeps one parent per level above the entry. It is cut back to the entry's
        // level, so the entry hangs under the latest shallower entry. Levels 0, 1, 1, 0 give a
        // root with two children and then a second root. A jump from level 0 to 3 still hangs
        // under the level-0 entry, and negative levels count as 0.
        const size_t level = size_t(std::max(0, entry.level));
        parents.resize(std::min(parents.size(), level));
        auto *item = parents.empty() ? new QTreeWidgetItem(m_outline) : new QTreeWidgetItem(parents.back());
        item->setText(0, entry.text);
        item->setData(0, kOutlinePageRole, entry.page);
        item->setToolTip(0, tr("第 %1 页").arg(entry.page + 1));
        parents.push_back(item);
    }
    m_outline->expandAll();
    // With no outline entries the outline action cannot be used.
    m_outlineAction->setEnabled(!m_report.outline.empty());
}

void PreviewWindow::updateNavigator()
{
    const int count = m_preview->pageCount();
    // Signals are blocked so that setting the box's value does not call setCurrentPage() back.
    const QSignalBlocker block(m_pageBox);
    // With no pages both the range and the value are 0.
    m_pageBox->setRange(count > 0 ? 1 : 0, count);
    m_pageBox->setValue(count > 0 ? m_preview->currentPage() + 1 : 0);
    m_pageCount->setText(tr(" / %1 ").arg(count));
}

// --- find ------------------------------------------------------------------------------------------

bool PreviewWindow::find(const QString &text)
{
    return m_find->find(text);
}

bool PreviewWindow::findNext()
{
    return m_find->findNext();
}

// --- print and export ------------------------------------------------------------------------------

void PreviewWindow::printReport()
{
    // Where the job stands ("已打印" once the printer has it) shows under the pages; a failure is an
    // error box.
    QString error;
    const auto status = [this](const QString &text) { m_printStatus->setText(text); };
    // The status callback writes each stage of the job to the label under the pages; only a Failed
    // outcome shows the error text.
    if (ReportPrinter::print(m_report, &error, status) == ReportPrinter::Outcome::Failed)
        kw::sys::Prompts::current().error(error);
}

bool PreviewWindow::exportPdf(const QString &path)
{
    return m_files.exportPdf(path);
}

bool PreviewWindow::exportPng(const QString &path, int dpi, PreviewFiles::Progress progress)
{
    return m_files.exportPng(path, dpi, std::move(progress));
}

bool PreviewWindow::savePrepared(const QString &path)
{
    return m_files.savePrepared(path);
}

bool PreviewWindow::openPrepared(const QString &path)
{
    PreparedReport opened;
    // On a failed read the shown report, its edits and the settings stay as they were.
    if (!PreviewFiles::readPrepared(path, &opened))
        return false;
    m_report = std::move(opened);
    m_edited = false;
    // Pages read from a file have no template behind them, so page setup, which prepares the pages
    // again, is turned off.
    m_reprepare = nullptr;
    m_pageSetupAction->setEnabled(false);
    // The pages read have no data behind them to check.
    setCheck(nullptr);
    showReplacedPages();
    return true;
}

void PreviewWindow::showReplacedPages()
{
    setWindowTitle(m_report.title.isEmpty() ? tr("预览") : tr("预览 - %1").arg(m_report.title));
    // Match indexes refer to the old pages, so find is reset before the view reads the new ones.
    m_find->reset();
    m_preview->setPages(&m_painter);
    fillOutline();
    updateNavigator();
}

void PreviewWindow::openAsked()
{
    // Edits are asked about before the file dialog opens, so cancelling keeps both the edits and
    // the report.
    if (!editsMayGo(tr("打开另一份报表")))
        return;
    const QString path = m_files.openAsked();
    if (!path.isEmpty())
        openPrepared(path);
}

QString PreviewWindow::quickExportFolder()
{
    return PreviewFiles::quickExportFolder();
}

void PreviewWindow::setQuickExportFolder(const QString &folder)
{
    PreviewFiles::setQuickExportFolder(folder);
}

// --- page setup and edit ---------------------------------------------------------------------------

void PreviewWindow::setPageSetup(const PageSetup &setup, Reprepare reprepare)
{
    m_setup = setup;
    m_reprepare = std::move(reprepare);
    m_pageSetupAction->setEnabled(bool(m_reprepare));
}

void PreviewWindow::pageSetupAsked()
{
    PageSetupDialog dialog(m_setup, this);
    if (kw::sys::Prompts::current().exec(dialog) != QDialog::Accepted)
        return;
    const PageSetup changed = dialog.setup();
    // Nothing happens when the setup is unchanged or cannot be applied. editsMayGo() comes last,
    // so the question about edits is asked only when the pages would really be prepared again.
    if (changed == m_setup || !m_reprepare || !editsMayGo(tr("按新的页面设置重新生成页面")))
        return;
    // The setup is stored only after the user agreed, so a cancelled question keeps the old setup
    // for the next dialog.
    m_setup = changed;
    m_reprepare(changed);
    m_edited = false;
    // Measuring follows m_reprepare so that the overflow belongs to the new pages. The outline,
    // find and view are refreshed after any scaling.
    offerToFit();
    fillOutline();
    m_find->reset();
    m_preview->refresh();
    updateNavigator();
}

bool PreviewWindow::editTextAt(int page, const QPointF &mm)
{
    if (page < 0 || page >= int(m_report.pages.size()))
        return false;
    auto &items = m_report.pages[size_t(page)].items;
    // The topmost text object under the point: the last one drawn.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (it->kind != ObjectKind::Text || !it->rect.contains(mm))
            continue;
        QInputDialog dialog(this);
        dialog.setObjectName(QStringLiteral("editTextDialog"));
        dialog.setWindowTitle(tr("编辑"));
        dialog.setLabelText(tr("文字："));
        dialog.setOption(QInputDialog::UsePlainTextEditForTextInput);
        dialog.setTextValue(it->text);
        if (kw::sys::Prompts::current().exec(dialog) != QDialog::Accepted)
            return false;
        // Unchanged text leaves m_edited alone; the page is told its items changed only when the
        // text differs.
        if (dialog.textValue() != it->text) {
            it->text = dialog.textValue();
            m_report.pages[size_t(page)].itemsChanged();
            m_edited = true;
        }
        m_preview->refresh();
        // Returns true once a text object was hit and the dialog accepted, whether or not the text
        // changed. Returns false when nothing was under the point or the dialog was cancelled.
        return true;
    }
    return false;
}

void PreviewWindow::offerToFit()
{
    const PageFit::Overflow overflow = PageFit::measure(m_report);
    if (!overflow.any())
        return;
    QStringList beyond;
    // Overflows are in millimetres with one decimal, for example 12.5.
    if (overflow.width > 0)
        beyond << tr("右边超出纸张 %1 毫米").arg(overflow.width, 0, 'f', 1);
    if (overflow.height > 0)
        beyond << tr("下边超出纸张 %1 毫米").arg(overflow.height, 0, 'f', 1);
    const kw::sys::Answer answer = kw::sys::Prompts::current().question(
        tr("页面设置"),
        tr("新的纸张放不下报表的内容：%1 页的内容%2，超出的部分打印不出来。\n\n"
           "是：缩小内容，使它放进纸张（文字、条码按同一比例缩小）；\n"
           "否：保持原来的大小。")
            .arg(overflow.pages).arg(beyond.join(tr("，"))));
    // Only Yes scales the pages, keeping the setup's margins; any other answer keeps the content
    // as prepared.
    if (answer == kw::sys::Answer::Yes)
        PageFit::scaleToFit(m_report, m_setup.margins);
}

bool PreviewWindow::editsMayGo(const QString &what)
{
    if (!m_edited)
        return true;
    const kw::sys::Answer answer = kw::sys::Prompts::current().questionWithCancel(
        tr("预览"),
        tr("页面上的文字修改过。%1后，这些修改就没有了。\n\n"
           "是：先把修改过的页面保存为文件（以后可在预览中打开、打印）；\n"
           "否：放弃修改；\n"
           "取消：回到预览。").arg(what));
    if (answer == kw::sys::Answer::Cancel)
        return false;
    if (answer == kw::sys::Answer::Yes && !m_files.saveAsked())
        return false; // no file chosen, or it could not be written: the edits stay
    // Both No and a successful save reach here, and either way the edits count as settled.
    m_edited = false;
    return true;
}

void PreviewWindow::done(int result)
{
    // Every way out (关闭, Esc, the close box) comes through here.
    if (!editsMayGo(tr("关闭预览")))
        return;
    QDialog::done(result);
}

} // namespace kw::report
