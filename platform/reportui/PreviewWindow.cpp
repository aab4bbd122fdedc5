#include "PreviewWindow.h"

#include "PreviewWidget.h"
#include "PreparedReportFile.h"
#include "Prompts.h"
#include "ReportExport.h"
#include "ReportPrinter.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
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

QString gQuickExportFolder;

// Zoom entries of the zoom box: a percent, or one of the two fitting modes (negative codes).
constexpr int kPageWidthCode = -1;
constexpr int kWholePageCode = -2;

// Outline entries keep the index of their page under this role.
constexpr int kOutlinePageRole = Qt::UserRole;

bool isSearchable(const PreparedItem &item)
{
    return item.kind == ObjectKind::Text && !item.text.isEmpty();
}

// A file name that does not exist yet in \a folder: "title.pdf", else "title (2).pdf" …
QString freeName(const QDir &folder, const QString &base, const QString &suffix)
{
    QString name = base + suffix;
    for (int n = 2; folder.exists(name); ++n)
        name = QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix);
    return folder.filePath(name);
}

} // namespace

PreviewWindow::PreviewWindow(PreparedReport &report, QWidget *parent)
    : QDialog(parent), m_report(report), m_painter(report)
{
    setObjectName(QStringLiteral("previewWindow"));
    buildUi();
    m_preview->setPages(&m_painter);
    fillOutline();
    updateNavigator();
}

QAction *PreviewWindow::addCommand(QToolBar *bar, const char *name, const QString &text, const QKeySequence &key)
{
    auto *action = bar->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    if (!key.isEmpty()) {
        action->setShortcut(key);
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

    auto *bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("previewToolBar"));
    layout->addWidget(bar);
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("previewSplitter"));
    splitter->setChildrenCollapsible(false);
    m_outline = new QTreeWidget(splitter);
    m_outline->setObjectName(QStringLiteral("outlinePanel"));
    m_outline->setHeaderHidden(true);
    m_outline->setColumnCount(1);
    m_outline->hide();
    m_preview = new PreviewWidget(splitter);
    splitter->addWidget(m_outline);
    splitter->addWidget(m_preview);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({220, 780});
    layout->addWidget(splitter, 1);
    connect(m_outline, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        if (item)
            m_preview->setCurrentPage(item->data(0, kOutlinePageRole).toInt());
    });
    connect(m_outline, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem *item) {
        m_preview->setCurrentPage(item->data(0, kOutlinePageRole).toInt());
    });

    connect(addCommand(bar, "openAction", tr("打开"), QKeySequence::Open), &QAction::triggered, this,
            &PreviewWindow::openAsked);
    connect(addCommand(bar, "saveAction", tr("保存"), QKeySequence::Save), &QAction::triggered, this,
            &PreviewWindow::saveAsked);
    connect(addCommand(bar, "printAction", tr("打印"), QKeySequence::Print), &QAction::triggered, this,
            &PreviewWindow::printReport);
    connect(addCommand(bar, "exportPdfAction", tr("导出 PDF")), &QAction::triggered, this,
            &PreviewWindow::exportPdfAsked);
    connect(addCommand(bar, "exportPngAction", tr("导出 PNG")), &QAction::triggered, this,
            &PreviewWindow::exportPngAsked);
    connect(addCommand(bar, "quickExportAction", tr("快速导出")), &QAction::triggered, this,
            &PreviewWindow::quickExport);
    bar->addSeparator();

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
    m_zoomBox->setCurrentIndex(1);
    bar->addWidget(m_zoomBox);
    connect(m_zoomBox, &QComboBox::activated, this, [this](int index) {
        const int code = m_zoomBox->itemData(index).toInt();
        if (code == kPageWidthCode)
            m_preview->setZoomMode(PreviewWidget::ZoomMode::PageWidth);
        else if (code == kWholePageCode)
            m_preview->setZoomMode(PreviewWidget::ZoomMode::WholePage);
        else
            m_preview->setZoomPercent(code);
    });
    bar->addSeparator();

    m_findEdit = new QLineEdit(bar);
    m_findEdit->setObjectName(QStringLiteral("findEdit"));
    m_findEdit->setPlaceholderText(tr("查找"));
    m_findEdit->setMaximumWidth(160);
    bar->addWidget(m_findEdit);
    auto *findAction = addCommand(bar, "findAction", tr("查找"), QKeySequence::Find);
    connect(findAction, &QAction::triggered, this, [this] {
        m_findEdit->setFocus();
        m_findEdit->selectAll();
    });
    connect(m_findEdit, &QLineEdit::returnPressed, this, [this] {
        if (m_findEdit->text() == m_findText && m_findPage >= 0)
            findNext();
        else
            find(m_findEdit->text());
    });
    connect(addCommand(bar, "findNextAction", tr("下一个"), QKeySequence::FindNext), &QAction::triggered, this,
            [this] {
                if (m_findEdit->text() != m_findText || m_findPage < 0)
                    find(m_findEdit->text());
                else
                    findNext();
            });
    bar->addSeparator();

    m_pageSetupAction = addCommand(bar, "pageSetupAction", tr("页面设置"));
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
        if (m_editAction->isChecked())
            editTextAt(page, mm);
    });
    bar->addSeparator();

    connect(addCommand(bar, "firstPageAction", tr("首页")), &QAction::triggered, this,
            [this] { m_preview->setCurrentPage(0); });
    connect(addCommand(bar, "prevPageAction", tr("上一页")), &QAction::triggered, this,
            [this] { m_preview->setCurrentPage(m_preview->currentPage() - 1); });
    m_pageBox = new QSpinBox(bar);
    m_pageBox->setObjectName(QStringLiteral("pageBox"));
    m_pageBox->setKeyboardTracking(false);
    bar->addWidget(m_pageBox);
    m_pageCount = new QLabel(bar);
    m_pageCount->setObjectName(QStringLiteral("pageCountLabel"));
    bar->addWidget(m_pageCount);
    connect(addCommand(bar, "nextPageAction", tr("下一页")), &QAction::triggered, this,
            [this] { m_preview->setCurrentPage(m_preview->currentPage() + 1); });
    connect(addCommand(bar, "lastPageAction", tr("末页")), &QAction::triggered, this,
            [this] { m_preview->setCurrentPage(m_preview->pageCount() - 1); });
    connect(m_pageBox, &QSpinBox::valueChanged, this, [this](int page) { m_preview->setCurrentPage(page - 1); });
    connect(m_preview, &PreviewWidget::currentPageChanged, this, &PreviewWindow::updateNavigator);

    addToolsMenu(bar);

    auto *close = addCommand(bar, "closeAction", tr("关闭"));
    connect(close, &QAction::triggered, this, &QDialog::accept);
    m_preview->setFocus();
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
    m_checkAction->setEnabled(bool(m_check));
}

QStringList PreviewWindow::checkReport()
{
    if (!m_check)
        return {};
    const ReportCheck::Result result = m_check();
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
        const size_t level = size_t(std::max(0, entry.level));
        parents.resize(std::min(parents.size(), level));
        auto *item = parents.empty() ? new QTreeWidgetItem(m_outline) : new QTreeWidgetItem(parents.back());
        item->setText(0, entry.text);
        item->setData(0, kOutlinePageRole, entry.page);
        item->setToolTip(0, tr("第 %1 页").arg(entry.page + 1));
        parents.push_back(item);
    }
    m_outline->expandAll();
    m_outlineAction->setEnabled(!m_report.outline.empty());
}

void PreviewWindow::updateNavigator()
{
    const int count = m_preview->pageCount();
    const QSignalBlocker block(m_pageBox);
    m_pageBox->setRange(count > 0 ? 1 : 0, count);
    m_pageBox->setValue(count > 0 ? m_preview->currentPage() + 1 : 0);
    m_pageCount->setText(tr(" / %1 ").arg(count));
}

// --- find ------------------------------------------------------------------------------------------

bool PreviewWindow::find(const QString &text)
{
    m_findText = text;
    m_findPage = -1;
    m_findItem = -1;
    if (text.isEmpty()) {
        m_preview->setHighlight(-1, {});
        return false;
    }
    return searchFrom(0, 0);
}

bool PreviewWindow::findNext()
{
    if (m_findText.isEmpty())
        return false;
    if (m_findPage < 0)
        return searchFrom(0, 0);
    return searchFrom(m_findPage, m_findItem + 1);
}

bool PreviewWindow::searchFrom(int page, int item)
{
    const int pages = int(m_report.pages.size());
    // Two rounds at most: from the start point to the end, then from the first page round to it.
    for (int visited = 0; visited <= pages; ++visited) {
        const int p = (page + visited) % std::max(1, pages);
        if (p >= pages)
            break;
        const auto &items = m_report.pages[size_t(p)].items;
        for (int i = visited == 0 ? item : 0; i < int(items.size()); ++i) {
            if (isSearchable(items[size_t(i)]) && items[size_t(i)].text.contains(m_findText, Qt::CaseInsensitive)) {
                m_findPage = p;
                m_findItem = i;
                m_preview->setHighlight(p, items[size_t(i)].rect);
                return true;
            }
        }
    }
    m_preview->setHighlight(-1, {});
    kw::sys::Prompts::current().information(tr("查找"), tr("未找到“%1”。").arg(m_findText));
    return false;
}

// --- print and export ------------------------------------------------------------------------------

void PreviewWindow::printReport()
{
    QString error;
    if (ReportPrinter::print(m_report, &error) == ReportPrinter::Outcome::Failed)
        kw::sys::Prompts::current().error(error);
}

bool PreviewWindow::exportPdf(const QString &path)
{
    QString error;
    if (!ReportExport::writePdf(m_report, path, &error)) {
        kw::sys::Prompts::current().error(error);
        return false;
    }
    return true;
}

bool PreviewWindow::exportPng(const QString &path, int dpi)
{
    const int count = int(m_report.pages.size());
    if (count == 0) {
        kw::sys::Prompts::current().error(tr("报表没有页面，无法导出。"));
        return false;
    }
    const QFileInfo info(path);
    for (int i = 0; i < count; ++i) {
        const QString file = count == 1 ? path
                                        : info.dir().filePath(QStringLiteral("%1-%2.png").arg(info.completeBaseName()).arg(i + 1));
        QString error;
        if (!ReportExport::writePng(m_report, i, dpi, file, &error)) {
            kw::sys::Prompts::current().error(error);
            return false;
        }
    }
    return true;
}

QString PreviewWindow::askFileName(const char *name, const QString &caption, const QString &filter, bool forSaving)
{
    QFileDialog dialog(this, caption, QString(), filter);
    dialog.setObjectName(QString::fromLatin1(name));
    dialog.setAcceptMode(forSaving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(forSaving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (forSaving)
        dialog.selectFile(m_report.title);
    if (kw::sys::Prompts::current().exec(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

void PreviewWindow::exportPdfAsked()
{
    QString path = askFileName("exportPdfDialog", tr("导出 PDF"), tr("PDF 文件 (*.pdf)"));
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".pdf");
    exportPdf(path);
}

void PreviewWindow::exportPngAsked()
{
    QString path = askFileName("exportPngDialog", tr("导出 PNG"), tr("PNG 图片 (*.png)"));
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".png");
    exportPng(path);
}

bool PreviewWindow::savePrepared(const QString &path)
{
    QString error;
    if (!PreparedReportFile::write(m_report, path, &error)) {
        kw::sys::Prompts::current().error(error);
        return false;
    }
    return true;
}

bool PreviewWindow::openPrepared(const QString &path)
{
    PreparedReport opened;
    const PreparedReportFile::Status status = PreparedReportFile::read(path, &opened);
    if (!status.ok()) {
        kw::sys::Prompts::current().error(status.error);
        return false;
    }
    m_report = std::move(opened);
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
    m_findPage = -1;
    m_preview->setHighlight(-1, {});
    m_preview->setPages(&m_painter);
    fillOutline();
    updateNavigator();
}

void PreviewWindow::saveAsked()
{
    const QString suffix = QString::fromLatin1(kPreparedSuffix);
    QString path = askFileName("savePreparedDialog", tr("保存报表"), tr("已生成的报表 (*.%1)").arg(suffix));
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + suffix;
    savePrepared(path);
}

void PreviewWindow::openAsked()
{
    const QString path = askFileName("openPreparedDialog", tr("打开报表"),
                                     tr("已生成的报表 (*.%1)").arg(QString::fromLatin1(kPreparedSuffix)), false);
    if (!path.isEmpty())
        openPrepared(path);
}

QString PreviewWindow::quickExportFolder()
{
    return gQuickExportFolder;
}

void PreviewWindow::setQuickExportFolder(const QString &folder)
{
    gQuickExportFolder = folder;
}

void PreviewWindow::quickExport()
{
    if (gQuickExportFolder.isEmpty()) {
        QFileDialog dialog(this, tr("快速导出到文件夹"));
        dialog.setObjectName(QStringLiteral("quickExportDialog"));
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        if (kw::sys::Prompts::current().exec(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return;
        gQuickExportFolder = dialog.selectedFiles().constFirst();
    }
    // An existing file is never overwritten: a report exported twice gets a numbered second file.
    const QString base = m_report.title.isEmpty() ? tr("报表") : m_report.title;
    exportPdf(freeName(QDir(gQuickExportFolder), base, QStringLiteral(".pdf")));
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
    if (changed == m_setup || !m_reprepare)
        return;
    m_setup = changed;
    m_reprepare(changed);
    fillOutline();
    m_findPage = -1;
    m_preview->setHighlight(-1, {});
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
        it->text = dialog.textValue();
        m_preview->refresh();
        return true;
    }
    return false;
}

} // namespace kw::report
