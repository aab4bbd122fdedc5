/*
 * Runs the dialog that edits the host's report in place: the constructor makes sure there is a
 * page, keeps a copy as the saved state, then builds an undo stack, a model of page 0 and an
 * editor over both before the view, rulers, findings list, property panel and toolbar are built on
 * top of them. Every edit goes through the editor onto the undo stack, and the stack's clean state
 * is what counts as saved, so the title follows its cleanChanged signal. The check fills the
 * findings list and stores with each line the object it refers to, so that clicking a line selects
 * that object. Saving runs the check, writes the file and then marks both the stack and the saved
 * copy; restoring reloads from the file; closing with the answer No puts the saved copy back.
 */
#include "ReportDesigner.h"

#include "DesignRuler.h"
#include "DesignScene.h"
#include "DesignView.h"
#include "Expression.h"
#include "Prompts.h"
#include "ReportCheck.h"
#include "ReportReader.h"
#include "TemplateFile.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QUndoStack>
#include <QVBoxLayout>

namespace kw::report {

namespace {

// Findings keep the object they are about under this role (band, index), when there is one.
constexpr int kFindingBandRole = Qt::UserRole;
// Both roles are set on every finding, even when no object was found (an invalid ref); only the
// placeholder lines lack them.
constexpr int kFindingIndexRole = Qt::UserRole + 1;

// A page to draw on when the file gave none: A4 with one band over the printable height.
void addBlankPage(Report &report)
{
    ReportPage page;
    page.name = QStringLiteral("Page1");
    Band band;
    band.kind = BandKind::ReportTitle;
    band.name = QStringLiteral("ReportTitle1");
    // The band fills the printable height; with 10 mm top and bottom margins on 297 mm paper, for
    // instance, it is 297 - 10 - 10 = 277 mm.
    band.height = page.paper.height() - page.margins.top() - page.margins.bottom();
    page.bands.push_back(band);
    report.pages.push_back(page);
}

// The object a finding is about: one it names (“name”), or the first that reads the field it names.
ObjectRef objectOfFinding(const DesignModel &model, const QString &finding)
{
    // Static, so it is compiled once; group 1 is the text between the curly quotes, which may be
    // empty.
    static const QRegularExpression quoted(QStringLiteral("“([^”]*)”"));
    QStringList names;
    for (auto it = quoted.globalMatch(finding); it.hasNext();)
        names << it.next().captured(1);
    // The first quoted name that resolves to an object wins; quoted names that are not objects,
    // such as data sets or fields, fall through.
    for (const QString &name : names) {
        const ObjectRef ref = model.find(name);
        if (ref.valid())
            return ref;
    }
    // Fallback for the finding that a data set's data lacks a field: group 1 is the data set's
    // alias and group 2 the field.
    static const QRegularExpression missingField(QStringLiteral("数据集“([^”]*)”的数据里没有字段“([^”]*)”"));
    const QRegularExpressionMatch m = missingField.match(finding);
    if (!m.hasMatch())
        return {};
    // Scans every object in model order and parses its text as an expression; the first object
    // with a Field piece matching both alias and field, ignoring case, is returned.
    for (const ObjectRef &ref : model.allObjects()) {
        Expression e;
        Expression::parse(model.object(ref).text, &e);
        for (const ExprPiece &p : e.pieces())
            if (p.kind == PieceKind::Field && p.alias.compare(m.captured(1), Qt::CaseInsensitive) == 0
                && p.field.compare(m.captured(2), Qt::CaseInsensitive) == 0)
                return ref;
    }
    // An invalid ref; selectFinding drops it through the model's contains check.
    return {};
}

} // namespace

ReportDesigner::ReportDesigner(Report &report, Setup setup, QWidget *parent)
    : QDialog(parent), m_report(report), m_setup(std::move(setup))
{
    setObjectName(QStringLiteral("reportDesigner"));
    // The blank page is added before m_saved is copied and before the model is built on page 0, so
    // a No on close keeps the page and the model always has a page to read.
    if (m_report.pages.empty())
        addBlankPage(m_report);
    // Snapshot of the report as loaded; reject() restores it when the user discards the edits.
    m_saved = m_report;
    m_stack = new QUndoStack(this);
    m_model = new DesignModel(m_report, 0, this);
    m_editor = new DesignEditor(*m_model, *m_stack, this);
    buildUi();
    // After a save or undo back to the saved point, the title loses or gains its modified marker
    // and the actions are re-enabled.
    connect(m_stack, &QUndoStack::cleanChanged, this, &ReportDesigner::updateTitle);
    connect(m_editor, &DesignEditor::selectionChanged, this, &ReportDesigner::updateActions);
    updateTitle();
    updateActions();
    // A file that read with faults gets its findings listed as soon as the dialog opens.
    if (!m_setup.status.ok())
        check();
}

ReportDesigner::~ReportDesigner()
{
    // The stack and the editor announce their last changes while they are destroyed, when this
    // dialog is no longer whole: nothing of it may hear them. The view, whose items read the model,
    // goes before the model.
    disconnect(m_stack, nullptr, this, nullptr);
    disconnect(m_editor, nullptr, this, nullptr);
    delete m_view;
    m_view = nullptr;
    delete m_stack;
    m_stack = nullptr;
}

void ReportDesigner::buildUi()
{
    resize(1280, 860);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("designToolBar"));
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    layout->addWidget(bar);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("designSplitter"));
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter, 1);

    auto *left = new QSplitter(Qt::Vertical, splitter);
    auto *canvas = new QWidget(left);
    auto *grid = new QGridLayout(canvas);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // The scene receives the template's folder, which is the same base that chooseFile uses to
    // make picture paths relative.
    m_scene = new DesignScene(*m_editor, QFileInfo(m_setup.path).absolutePath(), this);
    m_view = new DesignView(*m_scene, *m_editor, canvas);
    auto *corner = new QWidget(canvas);
    // The empty corner is as wide as the rulers are thick, so the horizontal ruler lines up with
    // the view below it and the vertical one with the view beside it.
    corner->setFixedSize(DesignRuler::kThickness, DesignRuler::kThickness);
    grid->addWidget(corner, 0, 0);
    grid->addWidget(new DesignRuler(Qt::Horizontal, *m_view, canvas), 0, 1);
    grid->addWidget(new DesignRuler(Qt::Vertical, *m_view, canvas), 1, 0);
    grid->addWidget(m_view, 1, 1);
    left->addWidget(canvas);

    auto *findingsBox = new QWidget(left);
    auto *findingsLayout = new QVBoxLayout(findingsBox);
    findingsLayout->setContentsMargins(4, 2, 4, 2);
    auto *findingsTitle = new QLabel(tr("检查结果（单击一条选中它所说的对象）"), findingsBox);
    m_findings = new QListWidget(findingsBox);
    m_findings->setObjectName(QStringLiteral("findingsPanel"));
    m_findings->addItem(tr("还没有检查。点“检查”列出数据里缺少的字段、无法编码的条码数据和打印不出的字符。"));
    findingsLayout->addWidget(findingsTitle);
    findingsLayout->addWidget(m_findings);
    left->addWidget(findingsBox);
    left->setStretchFactor(0, 1);
    // The canvas takes any extra height; 700 and 120 are only the starting heights of the canvas
    // and the findings list.
    left->setSizes({700, 120});
    // A row of -1 (for instance while the list is cleared) gives a null item, which selectFinding
    // ignores.
    connect(m_findings, &QListWidget::currentRowChanged, this, &ReportDesigner::selectFinding);

    auto *scroll = new QScrollArea(splitter);
    scroll->setWidgetResizable(true);
    PropertyPanel::FieldLists fields = m_setup.fields;
    m_properties = new PropertyPanel(*m_editor, fields, scroll);
    scroll->setWidget(m_properties);
    scroll->setMinimumWidth(370);
    splitter->addWidget(left);
    splitter->addWidget(scroll);
    splitter->setStretchFactor(0, 1);
    splitter->setSizes({900, 380});
    connect(m_properties, &PropertyPanel::chooseFileRequested, this, &ReportDesigner::chooseFile);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("designStatus"));
    m_status->setContentsMargins(6, 3, 6, 3);
    m_status->setText(tr("拖动对象移动，拖动小方块改变大小；方向键每次移动一格网格，按住 Shift 移动 0.1 mm，"
                         "按住 Ctrl 改变大小；拖动区块的下边改变区块高度；双击文字修改内容。"));
    layout->addWidget(m_status);

    // Runs last because the actions connect to m_view and m_stack, which must already exist.
    addActions(bar);
    connect(m_view, &DesignView::editTextRequested, this, &ReportDesigner::editText);
}

void ReportDesigner::addActions(QToolBar *bar)
{
    // With a key, the shortcut works anywhere in the dialog's window and the tooltip shows it in
    // the platform's notation; without one, the text serves as the tooltip.
    auto add = [&](const char *name, const QString &text, const QKeySequence &key, auto slot) {
        QAction *a = bar->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        if (!key.isEmpty()) {
            a->setShortcut(key);
            a->setShortcutContext(Qt::WindowShortcut);
            a->setToolTip(QStringLiteral("%1 (%2)").arg(text, key.toString(QKeySequence::NativeText)));
        }
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    add("saveAction", tr("保存"), QKeySequence::Save, [this] { save(); });
    m_restoreAction = add("restoreOriginalAction", tr("恢复原模板"), {}, [this] { restoreOriginal(); });
    m_restoreAction->setToolTip(tr("换回第一次保存之前的模板"));
    bar->addSeparator();

    // The stack's own actions enable themselves and name the command that would be undone or
    // redone.
    QAction *undo = m_stack->createUndoAction(this, tr("撤销"));
    undo->setObjectName(QStringLiteral("undoAction"));
    undo->setShortcut(QKeySequence::Undo);
    QAction *redo = m_stack->createRedoAction(this, tr("重做"));
    redo->setObjectName(QStringLiteral("redoAction"));
    redo->setShortcuts({QKeySequence::Redo, QKeySequence(Qt::CTRL | Qt::Key_Y)});
    bar->addAction(undo);
    bar->addAction(redo);
    bar->addSeparator();

    m_selectionActions << add("cutAction", tr("剪切"), QKeySequence::Cut, [this] { m_editor->cut(); });
    // Copying changes only the clipboard, not the selection, so no selectionChanged arrives;
    // updateActions is called here so that Paste becomes enabled.
    m_selectionActions << add("copyAction", tr("复制"), QKeySequence::Copy, [this] {
        m_editor->copy();
        updateActions();
    });
    m_pasteAction = add("pasteAction", tr("粘贴"), QKeySequence::Paste, [this] { m_editor->paste(); });
    m_selectionActions << add("duplicateAction", tr("重复"), QKeySequence(Qt::CTRL | Qt::Key_D),
                              [this] { m_editor->duplicate(); });
    m_selectionActions << add("deleteAction", tr("删除"), {}, [this] { m_editor->removeSelection(); });
    bar->addSeparator();

    // New objects: the button arms the tool, the next click on a band places the object there.
    const std::pair<const char *, ObjectKind> tools[] = {
        {"addTextAction", ObjectKind::Text},       {"addLineAction", ObjectKind::Line},
        {"addRectAction", ObjectKind::Rectangle},  {"addPictureAction", ObjectKind::Picture},
        {"addBarcodeAction", ObjectKind::Barcode}, {"addQrAction", ObjectKind::QrCode},
    };
    QList<QAction *> toolActions;
    // Each tool is a checkable action; checking it arms the view with that kind and unchecks the
    // other actions in its captured list.
    for (const auto &[name, kind] : tools) {
        QAction *a = bar->addAction(tr("+%1").arg(DesignEditor::kindName(kind)));
        a->setObjectName(QString::fromLatin1(name));
        a->setCheckable(true);
        a->setToolTip(tr("添加%1：再单击页面上要放的位置").arg(DesignEditor::kindName(kind)));
        toolActions << a;
        connect(a, &QAction::triggered, this, [this, a, kind, toolActions](bool on) {
            for (QAction *other : toolActions)
                if (other != a)
                    other->setChecked(false);
            // Unchecking disarms the view, because nullopt means no tool is armed.
            m_view->armTool(on ? std::optional<ObjectKind>(kind) : std::nullopt);
            if (on)
                m_status->setText(tr("单击页面上的区块，把新的%1放在那里（Esc 取消）。").arg(DesignEditor::kindName(kind)));
        });
    }
    // Once the view has placed the object, every tool button is unchecked, since this lambda
    // captures the full list.
    connect(m_view, &DesignView::toolDone, this, [this, toolActions] {
        for (QAction *a : toolActions)
            a->setChecked(false);
    });
    bar->addSeparator();

    auto *zoom = new QComboBox(bar);
    zoom->setObjectName(QStringLiteral("designZoomBox"));
    for (int percent : {50, 75, 100, 125, 150, 200, 300, 400})
        zoom->addItem(QStringLiteral("%1%").arg(percent), percent);
    zoom->setCurrentIndex(zoom->findData(100));
    zoom->setToolTip(tr("缩放（Ctrl + 滚轮）"));
    bar->addWidget(zoom);
    // activated fires only on user choices, so setting the zoom here does not loop back through
    // zoomChanged.
    connect(zoom, &QComboBox::activated, this, [this, zoom](int i) { m_view->setZoom(zoom->itemData(i).toInt()); });
    // A zoom the list lacks, say 110 from Ctrl+wheel, is written as edit text instead of selecting
    // an entry.
    connect(m_view, &DesignView::zoomChanged, zoom, [zoom](int percent) {
        const int i = zoom->findData(percent);
        if (i >= 0)
            zoom->setCurrentIndex(i);
        else
            zoom->setEditText(QStringLiteral("%1%").arg(percent));
    });

    auto *gridBox = new QComboBox(bar);
    gridBox->setObjectName(QStringLiteral("gridBox"));
    gridBox->setToolTip(tr("网格：拖动和方向键都对齐到网格"));
    // A step of 0.0 means no snapping; choosing "1 mm", for example, turns snapping on with step
    // 1.0, and the scene repaints its grid.
    gridBox->addItem(tr("不对齐网格"), 0.0);
    for (double step : {0.5, 1.0, 2.0, 5.0})
        gridBox->addItem(tr("网格 %1 mm").arg(step), step);
    gridBox->setCurrentIndex(gridBox->findData(1.0));
    bar->addWidget(gridBox);
    connect(gridBox, &QComboBox::activated, this, [this, gridBox](int i) {
        const double step = gridBox->itemData(i).toDouble();
        m_editor->setSnap(step > 0);
        if (step > 0)
            m_editor->setGridStep(step);
        m_scene->update();
    });
    bar->addSeparator();

    add("checkAction", tr("检查"), {}, [this] { check(); });
    add("closeAction", tr("关闭"), {}, [this] { reject(); });
}

bool ReportDesigner::isModified() const
{
    // The stack is marked clean on every write and reload, so undoing back to that point counts as
    // unmodified again.
    return !m_stack->isClean();
}

void ReportDesigner::updateTitle()
{
    const QString file = m_setup.path.isEmpty() ? tr("新页面（还没有文件）") : QFileInfo(m_setup.path).fileName();
    QString title = tr("报表设计 - %1").arg(file);
    if (!m_report.title.isEmpty())
        title += QStringLiteral(" (%1)").arg(m_report.title);
    if (isModified())
        title += tr(" - 已修改");
    setWindowTitle(title);
    // After the first save a backup may now exist, so the restore action has to be re-evaluated.
    updateActions();
}

void ReportDesigner::updateActions()
{
    const bool any = !m_editor->selection().isEmpty();
    for (QAction *a : std::as_const(m_selectionActions))
        a->setEnabled(any);
    m_pasteAction->setEnabled(m_editor->canPaste());
    m_restoreAction->setEnabled(!m_setup.path.isEmpty() && TemplateFile::hasBackup(m_setup.path));
}

void ReportDesigner::editText(const ObjectRef &ref)
{
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("designTextDialog"));
    dialog.setWindowTitle(tr("内容"));
    dialog.setLabelText(tr("文字原样打印，[数据集.\"字段\"] 打印字段的值："));
    dialog.setOption(QInputDialog::UsePlainTextEditForTextInput);
    dialog.setTextValue(m_model->object(ref).text);
    // Cancelling leaves the object untouched and pushes nothing onto the stack.
    if (kw::sys::Prompts::current().exec(dialog) != QDialog::Accepted)
        return;
    const QString text = dialog.textValue();
    // changeSelection acts on the selection, so the edited object is selected first; the edit
    // becomes a single undo step.
    m_editor->setSelection({ref});
    m_editor->changeSelection([text](ReportObject &o) { o.text = text; }, tr("内容"));
}

void ReportDesigner::chooseFile()
{
    QFileDialog dialog(this, tr("选择图片"), QFileInfo(m_setup.path).absolutePath(),
                       tr("图片 (*.png *.jpg *.jpeg *.bmp *.gif)"));
    dialog.setObjectName(QStringLiteral("pictureFileDialog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (kw::sys::Prompts::current().exec(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // Pictures are looked up relative to the template's folder, so the pair can be moved together.
    const QString base = m_setup.path.isEmpty() ? QString() : QFileInfo(m_setup.path).absolutePath();
    const QString chosen = dialog.selectedFiles().constFirst();
    // With a base of /t and a chosen file /t/img/a.png, the stored value is img/a.png; a report
    // without a path stores the absolute path.
    const QString file = base.isEmpty() ? chosen : QDir(base).relativeFilePath(chosen);
    m_editor->changeSelection([file](ReportObject &o) { o.file = file; }, tr("图片文件"));
}

QStringList ReportDesigner::check()
{
    // Without a data callback the check runs against an empty map, meaning no data.
    const QMap<QString, data::DataSet *> data = m_setup.data ? m_setup.data() : QMap<QString, data::DataSet *>();
    const ReportCheck::Result result = ReportCheck::run(m_report, m_setup.status, data);
    m_findings->clear();
    if (result.findings.isEmpty())
        m_findings->addItem(tr("没有发现问题。"));
    for (const QString &finding : result.findings) {
        auto *item = new QListWidgetItem(finding, m_findings);
        const ObjectRef ref = objectOfFinding(*m_model, finding);
        // The object found for a finding is stored by band and index at the moment of the check,
        // so later edits can leave it pointing at a different object or at none.
        item->setData(kFindingBandRole, ref.band);
        item->setData(kFindingIndexRole, ref.index);
        item->setForeground(QColor(170, 40, 30));
    }
    m_status->setText(result.findings.isEmpty() ? tr("检查：没有发现问题。")
                                                : tr("检查：发现 %1 个问题，列在下方。").arg(result.findings.size()));
    // save() decides whether to ask based on this list.
    return result.findings;
}

void ReportDesigner::selectFinding(int row)
{
    QListWidgetItem *item = m_findings->item(row);
    // The placeholder lines ("not checked yet" or "no problems") carry no roles, so clicking them
    // does nothing.
    if (!item || !item->data(kFindingBandRole).isValid())
        return;
    const ObjectRef ref{item->data(kFindingBandRole).toInt(), item->data(kFindingIndexRole).toInt()};
    // Findings that found no object, or whose object was removed since the check, stop here.
    if (!m_model->contains(ref))
        return;
    m_editor->setSelection({ref});
    m_view->ensureVisible(m_scene->objectRect(ref));
}

bool ReportDesigner::writeTo(const QString &path)
{
    QString error;
    // On failure nothing is changed: the path, status, saved copy and clean mark all stay as they
    // were.
    if (!TemplateFile::save(m_report, path, &error)) {
        kw::sys::Prompts::current().error(error);
        return false;
    }
    // A blank page adopts the chosen file, so its later saves go there without asking.
    m_setup.path = path;
    // The file now holds what the designer shows; faults read from the old file are gone with it.
    m_setup.status = {};
    m_saved = m_report;
    // Marking the stack clean clears the modified marker; m_saved is updated alongside it so a No
    // on close returns to this file state.
    m_stack->setClean();
    updateTitle();
    m_status->setText(tr("已保存到 %1").arg(QDir::toNativeSeparators(path)));
    return true;
}

bool ReportDesigner::save()
{
    const QStringList findings = check();
    // The question is asked only when there are findings; any answer except Yes returns false
    // without writing.
    if (!findings.isEmpty()
        && kw::sys::Prompts::current().question(
               tr("保存模板"), tr("检查发现 %1 个问题（列在下方“检查结果”里），照这样打印会出错或缺内容。仍然保存吗？")
                                   .arg(findings.size()))
               != kw::sys::Answer::Yes)
        return false;
    QString path = m_setup.path;
    if (path.isEmpty()) {
        QFileDialog dialog(this, tr("模板保存到"), QString(), tr("报表模板 (*.fr3)"));
        dialog.setObjectName(QStringLiteral("designSaveDialog"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        if (kw::sys::Prompts::current().exec(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return false;
        path = dialog.selectedFiles().constFirst();
        // Only a missing suffix is completed: "a" becomes "a.fr3", while "a.txt" is kept as it is.
        if (QFileInfo(path).suffix().isEmpty())
            path += QStringLiteral(".fr3");
    }
    return writeTo(path);
}

void ReportDesigner::reloadFromFile()
{
    // The selection and undo commands refer to objects of the old report, so both are dropped
    // before the report is replaced.
    m_editor->setSelection({});
    m_stack->clear();
    // The file is loaded into the host's report itself, which the model also reads.
    const LoadStatus status = ReportReader::load(m_setup.path, &m_report);
    if (m_report.pages.empty())
        addBlankPage(m_report);
    m_setup.status = status;
    m_saved = m_report;
    m_stack->setClean();
    // Tells the model's listeners to refresh from the replaced report.
    Q_EMIT m_model->changed(true);
    updateTitle();
}

bool ReportDesigner::restoreOriginal()
{
    // The same condition that enables the restore action, checked again because the method is
    // public.
    if (m_setup.path.isEmpty() || !TemplateFile::hasBackup(m_setup.path))
        return false;
    const QString file = QFileInfo(m_setup.path).fileName();
    if (kw::sys::Prompts::current().question(
            tr("恢复原模板"), tr("把“%1”换回第一次保存之前的原模板吗？\n之后保存过的修改和设计器里还没保存的修改都会放弃。").arg(file))
        != kw::sys::Answer::Yes)
        return false;
    QString error;
    if (!TemplateFile::restore(m_setup.path, &error)) {
        kw::sys::Prompts::current().error(error);
        return false;
    }
    // The restored file replaces the report in memory, and its load status becomes the one that is
    // shown.
    reloadFromFile();
    m_status->setText(tr("已恢复原模板。"));
    return true;
}

void ReportDesigner::reject()
{
    // Yes keeps the edits in the host's report without writing the file; No puts m_saved back;
    // Cancel returns without closing.
    if (isModified()) {
        const QString file = m_setup.path.isEmpty() ? tr("新页面") : QStringLiteral("“%1”").arg(QFileInfo(m_setup.path).fileName());
        const kw::sys::Answer answer = kw::sys::Prompts::current().questionWithCancel(
            tr("报表设计"),
            tr("%1的修改还没有保存到文件。关闭前保留页面的修改吗？\n\n"
               "是：关闭设计器，修改只留在这次打开的页面上，不写入文件；\n"
               "否：关闭设计器，放弃修改，也不写入文件；\n"
               "取消：回到设计器。要把修改存进文件，请取消后点“保存”。\n\n"
               "无论选“是”还是“否”，都不会保存，打印仍用文件里的版式。").arg(file));
        if (answer == kw::sys::Answer::Cancel)
            return;
        if (answer == kw::sys::Answer::No) {
            m_editor->setSelection({});
            // The stack is cleared first so that no undo command can later apply to the restored
            // copy.
            m_stack->clear();
            m_report = m_saved;
            // Lets views built on the model refresh after the report has been swapped back.
            Q_EMIT m_model->changed(true);
        }
    }
    QDialog::reject();
}

} // namespace kw::report
