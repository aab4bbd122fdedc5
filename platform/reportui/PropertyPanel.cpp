/*
 * Builds the property form for the design editor's selection and keeps it two-way in step with the
 * model. Each add-row step makes one group of widgets and connects their signals to change(),
 * which hands the edit to DesignEditor::changeSelection as one undoable step over every selected
 * object, with a merge key from mergeKeyFor. refresh() goes the other way: on a selection or model
 * change it copies the first selected object back into the widgets with m_updating set, so the
 * signals that copying raises make no commands, and then shows only the rows that object's kind
 * uses. Colour buttons go through pickColor, and the field picker builds [alias."FIELD"] pieces
 * from the template's aliases and the host's field lists.
 */
#include "PropertyPanel.h"

#include "DesignEditor.h"
#include "Prompts.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QUndoStack>
#include <QVBoxLayout>

namespace kw::report {

namespace {

// Keyboard tracking is off, so valueChanged fires on Enter, focus loss or a step rather than on
// each keystroke; typing "12.5" makes one change, not one for "1", "12" and so on.
QDoubleSpinBox *mmBox(QWidget *parent, const char *name, double min, double max)
{
    auto *box = new QDoubleSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(min, max);
    box->setDecimals(1);
    box->setSingleStep(0.5);
    box->setSuffix(QStringLiteral(" mm"));
    box->setKeyboardTracking(false);
    return box;
}

// addWidget reparents each child into the returned container, which is why refresh can hide a
// whole row through any member's parentWidget(); the trailing stretch keeps the widgets packed to
// the left.
QWidget *row(QWidget *parent, std::initializer_list<QWidget *> widgets)
{
    auto *w = new QWidget(parent);
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    for (QWidget *child : widgets)
        l->addWidget(child);
    l->addStretch(1);
    return w;
}

// An invalid colour shows the placeholder text with the default style. Otherwise the button shows
// the hex name on that background, with white text when lightness is below 128, so #202020
// (lightness 32) gets white and #f0f0f0 gets black.
void showColor(QPushButton *button, const QColor &color)
{
    if (!color.isValid()) {
        button->setText(QObject::tr("无"));
        button->setStyleSheet({});
        return;
    }
    button->setText(color.name());
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; }")
                              .arg(color.name(), color.lightness() < 128 ? QStringLiteral("white") : QStringLiteral("black")));
}

// Maps a combo index to its flag in the order the alignment combo lists them; the clamp turns -1
// (an emptied combo) into left and anything above 3 into justify.
Qt::Alignment horizontalFlags(int index)
{
    static const Qt::Alignment flags[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight, Qt::AlignJustify};
    return flags[std::clamp(index, 0, 3)];
}

Qt::Alignment verticalFlags(int index)
{
    static const Qt::Alignment flags[] = {Qt::AlignTop, Qt::AlignVCenter, Qt::AlignBottom};
    return flags[std::clamp(index, 0, 2)];
}

// Inverse of horizontalFlags, tested in this order; a value with no horizontal bit, the default
// object included, shows as index 0 (left).
int horizontalIndex(Qt::Alignment a)
{
    if (a & Qt::AlignHCenter) return 1;
    if (a & Qt::AlignRight) return 2;
    if (a & Qt::AlignJustify) return 3;
    return 0;
}

int verticalIndex(Qt::Alignment a)
{
    if (a & Qt::AlignVCenter) return 1;
    if (a & Qt::AlignBottom) return 2;
    return 0;
}

} // namespace

PropertyPanel::PropertyPanel(DesignEditor &editor, FieldLists fields, QWidget *parent)
    : QWidget(parent), m_editor(editor), m_fields(std::move(fields))
{
    setObjectName(QStringLiteral("propertyPanel"));
    buildUi();
    // Clearing the last sender makes the first edit after a new selection open a fresh undo step
    // instead of merging into edits made on the previous selection.
    connect(&m_editor, &DesignEditor::selectionChanged, this, [this] {
        m_lastSender = nullptr;
        refresh();
    });
    // Model changes from elsewhere (undo, redo, dragging on the page) refresh the boxes as well.
    connect(&m_editor.model(), &DesignModel::changed, this, &PropertyPanel::refresh);
    refresh();
}

void PropertyPanel::buildUi()
{
    auto *outer = new QVBoxLayout(this);
    m_form = new QFormLayout;
    outer->addLayout(m_form);
    outer->addStretch(1);
    m_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("propertyTitle"));
    m_title->setWordWrap(true);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    // The title spans the whole form row; the add steps after it fix the order the rows appear in.
    m_form->addRow(m_title);
    addNameRow();
    addGeometryRows();
    addTextRow();
    addFontRows();
    addColorAndAlignmentRows();
    addWrapAndFrameRows();
    addBarcodeAndPictureRows();
    addBandRow();
}

void PropertyPanel::addNameRow()
{
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("nameEdit"));
    m_form->addRow(tr("名称"), m_name);
    connect(m_name, &QLineEdit::editingFinished, this, [this] {
        // Renaming needs exactly one selected object, since names must differ between objects.
        if (m_updating || m_editor.selection().size() != 1)
            return;
        const QString name = m_name->text().trimmed();
        const ObjectRef ref = m_editor.selection().front();
        // Leaving the box with the name unchanged makes no command.
        if (name == m_editor.model().object(ref).name)
            return;
        const ObjectRef other = m_editor.model().find(name);
        // An empty name, or one another object already has, is refused; refresh then puts the
        // object's current name back in the box.
        if (name.isEmpty() || (other.valid() && !(other == ref))) {
            kw::sys::Prompts::current().error(tr("名称“%1”不能用：对象的名称不能为空，也不能与别的对象相同。").arg(name));
            refresh();
            return;
        }
        change(m_name, tr("名称"), [name](ReportObject &o) { o.name = name; });
    });
}

void PropertyPanel::addGeometryRows()
{
    m_x = mmBox(this, "xBox", -10000, 10000);
    m_y = mmBox(this, "yBox", -10000, 10000);
    m_w = mmBox(this, "widthBox", -10000, 10000);
    m_h = mmBox(this, "heightBox", -10000, 10000);
    m_form->addRow(tr("左 / 上"), row(this, {m_x, m_y}));
    m_form->addRow(tr("宽 / 高"), row(this, {m_w, m_h}));
    // moveLeft and moveTop keep the size while moving; setWidth and setHeight below keep the left
    // and top edges fixed.
    connect(m_x, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        change(m_x, tr("位置"), [v](ReportObject &o) { o.rect.moveLeft(v); });
    });
    connect(m_y, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        change(m_y, tr("位置"), [v](ReportObject &o) { o.rect.moveTop(v); });
    });
    connect(m_w, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        change(m_w, tr("大小"), [v](ReportObject &o) { o.rect.setWidth(v); });
    });
    connect(m_h, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        change(m_h, tr("大小"), [v](ReportObject &o) { o.rect.setHeight(v); });
    });
}

void PropertyPanel::addTextRow()
{
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("textEdit"));
    m_text->setFixedHeight(72);
    m_text->setToolTip(tr("文字原样打印；[数据集.\"字段\"] 打印该字段的值，例如 [zkz.\"NAME\"]"));
    m_fieldButton = new QToolButton(this);
    m_fieldButton->setObjectName(QStringLiteral("fieldPickerButton"));
    m_fieldButton->setText(tr("插入字段…"));
    m_fieldButton->setToolTip(tr("从报表的数据集中选一个字段插入到光标处"));
    m_textRow = new QWidget(this);
    {
        auto *l = new QVBoxLayout(m_textRow);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(m_text);
        l->addWidget(m_fieldButton, 0, Qt::AlignLeft);
    }
    m_form->addRow(tr("内容"), m_textRow);
    // textChanged fires on every keystroke; since the sender stays m_text, mergeKeyFor returns the
    // same key each time and the typing undoes as one step.
    connect(m_text, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_text->toPlainText();
        change(m_text, tr("内容"), [text](ReportObject &o) { o.text = text; });
    });
    connect(m_fieldButton, &QToolButton::clicked, this, &PropertyPanel::showFieldMenu);
}

void PropertyPanel::addFontRows()
{
    m_family = new QFontComboBox(this);
    m_family->setObjectName(QStringLiteral("fontBox"));
    // Only font families that cover Simplified Chinese are listed.
    m_family->setWritingSystem(QFontDatabase::SimplifiedChinese);
    m_size = new QDoubleSpinBox(this);
    m_size->setObjectName(QStringLiteral("fontSizeBox"));
    // Font sizes from 4 to 200 in half steps; tracking is off for the same reason as in mmBox.
    m_size->setRange(4, 200);
    m_size->setDecimals(1);
    m_size->setSingleStep(0.5);
    m_size->setSuffix(tr(" 磅"));
    m_size->setKeyboardTracking(false);
    m_fontRow = row(this, {m_family, m_size});
    m_form->addRow(tr("字体"), m_fontRow);
    connect(m_family, &QFontComboBox::currentFontChanged, this, [this](const QFont &f) {
        const QString family = f.family();
        change(m_family, tr("字体"), [family](ReportObject &o) { o.font.family = family; });
    });
    connect(m_size, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        change(m_size, tr("字号"), [v](ReportObject &o) { o.font.size = v; });
    });

    m_bold = new QCheckBox(tr("粗体"), this);
    m_bold->setObjectName(QStringLiteral("boldBox"));
    m_italic = new QCheckBox(tr("斜体"), this);
    m_italic->setObjectName(QStringLiteral("italicBox"));
    m_underline = new QCheckBox(tr("下划线"), this);
    m_underline->setObjectName(QStringLiteral("underlineBox"));
    m_styleRow = row(this, {m_bold, m_italic, m_underline});
    m_form->addRow(QString(), m_styleRow);
    connect(m_bold, &QCheckBox::toggled, this, [this](bool on) {
        change(m_bold, tr("粗体"), [on](ReportObject &o) { o.font.bold = on; });
    });
    connect(m_italic, &QCheckBox::toggled, this, [this](bool on) {
        change(m_italic, tr("斜体"), [on](ReportObject &o) { o.font.italic = on; });
    });
    connect(m_underline, &QCheckBox::toggled, this, [this](bool on) {
        change(m_underline, tr("下划线"), [on](ReportObject &o) { o.font.underline = on; });
    });
}

void PropertyPanel::addColorAndAlignmentRows()
{
    m_color = new QPushButton(this);
    m_color->setObjectName(QStringLiteral("colorButton"));
    m_fill = new QPushButton(this);
    m_fill->setObjectName(QStringLiteral("fillButton"));
    m_form->addRow(tr("文字颜色 / 底色"), row(this, {m_color, m_fill}));
    connect(m_color, &QPushButton::clicked, this, [this] {
        // Text and frame colours cannot be cleared (allowNone false); only the fill can.
        pickColor(m_color, false, [](ReportObject &o, const QColor &c) { o.color = c; });
    });
    connect(m_fill, &QPushButton::clicked, this, [this] {
        pickColor(m_fill, true, [](ReportObject &o, const QColor &c) { o.fill = c; });
    });

    m_halign = new QComboBox(this);
    m_halign->setObjectName(QStringLiteral("halignBox"));
    m_halign->addItems({tr("靠左"), tr("居中"), tr("靠右"), tr("两端对齐")});
    m_valign = new QComboBox(this);
    m_valign->setObjectName(QStringLiteral("valignBox"));
    m_valign->addItems({tr("靠上"), tr("居中"), tr("靠下")});
    m_alignRow = row(this, {m_halign, m_valign});
    m_form->addRow(tr("对齐"), m_alignRow);
    connect(m_halign, &QComboBox::currentIndexChanged, this, [this](int i) {
        change(m_halign, tr("对齐"), [i](ReportObject &o) {
            // Keeps the vertical bits and replaces only the horizontal ones: Right|Bottom with
            // index 1 becomes HCenter|Bottom.
            o.alignment = (o.alignment & Qt::AlignVertical_Mask) | horizontalFlags(i);
        });
    });
    connect(m_valign, &QComboBox::currentIndexChanged, this, [this](int i) {
        change(m_valign, tr("对齐"), [i](ReportObject &o) {
            o.alignment = (o.alignment & Qt::AlignHorizontal_Mask) | verticalFlags(i);
        });
    });
}

void PropertyPanel::addWrapAndFrameRows()
{
    m_wrap = new QCheckBox(tr("自动换行"), this);
    m_wrap->setObjectName(QStringLiteral("wrapBox"));
    m_stretch = new QComboBox(this);
    m_stretch->setObjectName(QStringLiteral("stretchBox"));
    m_stretch->addItems({tr("固定高度"), tr("随文字增高"), tr("伸到区块底部")});
    m_form->addRow(tr("换行 / 伸展"), row(this, {m_wrap, m_stretch}));
    connect(m_wrap, &QCheckBox::toggled, this, [this](bool on) {
        change(m_wrap, tr("自动换行"), [on](ReportObject &o) { o.wordWrap = on; });
    });
    connect(m_stretch, &QComboBox::currentIndexChanged, this, [this](int i) {
        // The clamp keeps a -1 index from an emptied combo inside the three stretch modes.
        change(m_stretch, tr("伸展"), [i](ReportObject &o) { o.stretch = StretchMode(std::clamp(i, 0, 2)); });
    });

    const char *sideNames[] = {"frameLeftBox", "frameTopBox", "frameRightBox", "frameBottomBox"};
    const QString sideCaptions[] = {tr("左"), tr("上"), tr("右"), tr("下")};
    const int sideFlags[] = {FrameLeft, FrameTop, FrameRight, FrameBottom};
    for (int i = 0; i < 4; ++i) {
        m_sides[i] = new QCheckBox(sideCaptions[i], this);
        m_sides[i]->setObjectName(QString::fromLatin1(sideNames[i]));
        const int flag = sideFlags[i];
        connect(m_sides[i], &QCheckBox::toggled, this, [this, i, flag](bool on) {
            change(m_sides[i], tr("边框"), [flag, on](ReportObject &o) {
                // Sets or clears just this side's bit, so the other three sides are untouched even
                // with several objects selected whose sides differ.
                o.frame.sides = on ? (o.frame.sides | flag) : (o.frame.sides & ~flag);
            });
        });
    }
    m_sidesRow = row(this, {m_sides[0], m_sides[1], m_sides[2], m_sides[3]});
    m_form->addRow(tr("边框"), m_sidesRow);
    // Frame widths from 0 to 20 mm, with finer 0.01 mm display and 0.1 mm steps than the geometry
    // boxes.
    m_frameWidth = mmBox(this, "frameWidthBox", 0, 20);
    m_frameWidth->setDecimals(2);
    m_frameWidth->setSingleStep(0.1);
    m_frameStyle = new QComboBox(this);
    m_frameStyle->setObjectName(QStringLiteral("frameStyleBox"));
    m_frameStyle->addItems({tr("实线"), tr("虚线"), tr("点线")});
    m_frameColor = new QPushButton(this);
    m_frameColor->setObjectName(QStringLiteral("frameColorButton"));
    m_form->addRow(tr("线宽 / 线型"), row(this, {m_frameWidth, m_frameStyle, m_frameColor}));
    connect(m_frameWidth, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        change(m_frameWidth, tr("线宽"), [v](ReportObject &o) { o.frame.width = v; });
    });
    connect(m_frameStyle, &QComboBox::currentIndexChanged, this, [this](int i) {
        change(m_frameStyle, tr("线型"), [i](ReportObject &o) { o.frame.style = LineStyle(std::clamp(i, 0, 2)); });
    });
    connect(m_frameColor, &QPushButton::clicked, this, [this] {
        pickColor(m_frameColor, false, [](ReportObject &o, const QColor &c) { o.frame.color = c; });
    });
}

void PropertyPanel::addBarcodeAndPictureRows()
{
    m_barcodeType = new QComboBox(this);
    m_barcodeType->setObjectName(QStringLiteral("barcodeTypeBox"));
    m_barcodeType->addItems({QStringLiteral("Code 128"), QStringLiteral("Code 39"), QStringLiteral("Code 93"),
                             QStringLiteral("EAN-13"), QStringLiteral("EAN-8"), QStringLiteral("UPC-A"),
                             QStringLiteral("ITF")});
    m_showText = new QCheckBox(tr("条码下印数字"), this);
    m_showText->setObjectName(QStringLiteral("showTextBox"));
    m_form->addRow(tr("条码"), row(this, {m_barcodeType, m_showText}));
    connect(m_barcodeType, &QComboBox::currentIndexChanged, this, [this](int i) {
        // Clamped to 0..6, the seven entries offered above.
        change(m_barcodeType, tr("条码类型"), [i](ReportObject &o) { o.barcode = BarcodeType(std::clamp(i, 0, 6)); });
    });
    connect(m_showText, &QCheckBox::toggled, this, [this](bool on) {
        change(m_showText, tr("条码文字"), [on](ReportObject &o) { o.showText = on; });
    });

    m_file = new QLineEdit(this);
    m_file->setObjectName(QStringLiteral("pictureFileEdit"));
    m_file->setToolTip(tr("图片文件，相对于模板所在的文件夹"));
    auto *browse = new QPushButton(tr("选择…"), this);
    browse->setObjectName(QStringLiteral("pictureFileButton"));
    m_keepAspect = new QCheckBox(tr("保持比例"), this);
    m_keepAspect->setObjectName(QStringLiteral("keepAspectBox"));
    m_fileRow = row(this, {m_file, browse, m_keepAspect});
    m_form->addRow(tr("图片"), m_fileRow);
    // The file name is trimmed and applied only when editing finishes, not per keystroke.
    connect(m_file, &QLineEdit::editingFinished, this, [this] {
        const QString file = m_file->text().trimmed();
        change(m_file, tr("图片文件"), [file](ReportObject &o) { o.file = file; });
    });
    // Browsing only emits the signal; choosing the file and applying it is left to whoever is
    // connected.
    connect(browse, &QPushButton::clicked, this, &PropertyPanel::chooseFileRequested);
    connect(m_keepAspect, &QCheckBox::toggled, this, [this](bool on) {
        change(m_keepAspect, tr("保持比例"), [on](ReportObject &o) { o.keepAspect = on; });
    });
}

void PropertyPanel::addBandRow()
{
    // The range comes from the model's band height limits.
    m_bandHeight = mmBox(this, "bandHeightBox", DesignModel::kMinBandHeight, DesignModel::kMaxBandHeight);
    m_form->addRow(tr("区块高度"), m_bandHeight);
    connect(m_bandHeight, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        // Goes to the editor's band call rather than change(), so it works with no object
        // selected, using the selected band.
        if (m_updating || m_editor.selectedBand() < 0)
            return;
        m_editor.setBandHeight(m_editor.selectedBand(), v, mergeKeyFor(m_bandHeight));
        refresh(); // the model may have refused a height below the band's objects
    });
}

int PropertyPanel::mergeKeyFor(QObject *sender)
{
    // Steps of one box in a row (typing, spinning) undo as one; another box starts a new step.
    if (sender != m_lastSender || m_editor.stack().index() == 0) {
        m_lastSender = sender;
        m_lastKey = m_editor.newMergeKey();
    }
    return m_lastKey;
}

void PropertyPanel::change(QObject *sender, const QString &text, const std::function<void(ReportObject &)> &apply)
{
    // Nothing happens while refresh fills the widgets or when nothing is selected; apply then runs
    // once on each selected object inside one editor call.
    if (m_updating || m_editor.selection().isEmpty())
        return;
    m_editor.changeSelection(apply, text, mergeKeyFor(sender));
}

void PropertyPanel::pickColor(QPushButton *button, bool allowNone,
                              const std::function<void(ReportObject &, const QColor &)> &apply)
{
    if (m_editor.selection().isEmpty())
        return;
    QColorDialog dialog(this);
    dialog.setObjectName(QStringLiteral("colorDialog"));
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    // The dialog starts from the first selected object's colour; an unset fill starts from white.
    const ReportObject &first = m_editor.model().object(m_editor.selection().front());
    dialog.setCurrentColor(button == m_fill ? (first.fill.isValid() ? first.fill : QColor(Qt::white))
                                            : (button == m_color ? first.color : first.frame.color));
    QColor chosen;
    if (allowNone) {
        // The fill can be taken away again: an answer of No to this question clears it.
        if (first.fill.isValid()
            && kw::sys::Prompts::current().question(tr("底色"), tr("去掉底色吗？")) == kw::sys::Answer::Yes) {
            // A cleared last sender forces a new merge key, so each colour choice is its own undo
            // step even when the same button is used twice in a row.
            m_lastSender = nullptr;
            change(button, tr("底色"), [apply](ReportObject &o) { apply(o, QColor()); });
            return;
        }
    }
    // Cancelling the dialog, or an invalid choice, changes nothing.
    if (kw::sys::Prompts::current().exec(dialog) != QDialog::Accepted)
        return;
    chosen = dialog.selectedColor();
    if (!chosen.isValid())
        return;
    m_lastSender = nullptr;
    change(button, tr("颜色"), [apply, chosen](ReportObject &o) { apply(o, chosen); });
}

QStringList PropertyPanel::fieldChoices() const
{
    QStringList out;
    for (const QString &alias : m_editor.model().report().aliases) {
        QStringList fields;
        // Aliases match host keys case-insensitively, so alias "zkz" finds key "ZKZ"; if several
        // keys match, the last in map order wins.
        for (auto it = m_fields.begin(); it != m_fields.end(); ++it)
            if (it.key().compare(alias, Qt::CaseInsensitive) == 0)
                fields = it.value();
        // An alias the host has not loaded still gets one placeholder piece, so a field of it can
        // be typed in.
        if (fields.isEmpty())
            out << QStringLiteral("[%1.\"…\"]").arg(alias);
        for (const QString &f : fields)
            out << QStringLiteral("[%1.\"%2\"]").arg(alias, f);
    }
    return out;
}

void PropertyPanel::insertField(const QString &piece)
{
    // Focus comes first so the insert lands at the text box's cursor; the insertion raises
    // textChanged, which carries the new text to the objects through change().
    m_text->setFocus();
    m_text->insertPlainText(piece);
}

void PropertyPanel::showFieldMenu()
{
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("fieldMenu"));
    const QStringList aliases = m_editor.model().report().aliases;
    // With no aliases the menu shows one disabled entry instead of being empty.
    if (aliases.isEmpty())
        menu.addAction(tr("报表没有数据集"))->setEnabled(false);
    for (const QString &alias : aliases) {
        QMenu *sub = menu.addMenu(alias);
        QStringList fields;
        for (auto it = m_fields.begin(); it != m_fields.end(); ++it)
            if (it.key().compare(alias, Qt::CaseInsensitive) == 0)
                fields = it.value();
        for (const QString &f : fields)
            connect(sub->addAction(f), &QAction::triggered, this,
                    [this, alias, f] { insertField(QStringLiteral("[%1.\"%2\"]").arg(alias, f)); });
        if (!fields.isEmpty())
            sub->addSeparator();
        connect(sub->addAction(tr("输入字段名…")), &QAction::triggered, this, [this, alias] {
            QInputDialog dialog(this);
            dialog.setObjectName(QStringLiteral("fieldNameDialog"));
            dialog.setWindowTitle(tr("插入字段"));
            dialog.setLabelText(tr("数据集 %1 的字段名：").arg(alias));
            // An empty or blank field name inserts nothing; a typed name is trimmed before it goes
            // into the piece.
            if (kw::sys::Prompts::current().exec(dialog) == QDialog::Accepted && !dialog.textValue().trimmed().isEmpty())
                insertField(QStringLiteral("[%1.\"%2\"]").arg(alias, dialog.textValue().trimmed()));
        });
    }
    // The menu opens just below the button's bottom-left corner.
    menu.exec(m_fieldButton->mapToGlobal(QPoint(0, m_fieldButton->height())));
}

void PropertyPanel::refresh()
{
    // Everything up to the matching reset below runs with change() and the band box ignoring
    // widget signals.
    m_updating = true;
    const DesignModel &model = m_editor.model();
    const QList<ObjectRef> &sel = m_editor.selection();
    const bool any = !sel.isEmpty();
    // With nothing selected, a default object supplies the values, so the boxes show defaults
    // rather than stale ones.
    const ReportObject none;
    const ReportObject &o = any ? model.object(sel.front()) : none;
    const bool text = any && o.kind == ObjectKind::Text;
    const bool code = any && (o.kind == ObjectKind::Barcode || o.kind == ObjectKind::QrCode);
    const bool line = any && o.kind == ObjectKind::Line;
    const bool picture = any && o.kind == ObjectKind::Picture;

    if (!any) {
        const int b = m_editor.selectedBand();
        // With no object selected the title names the selected band, by its name or else its kind,
        // or invites a click when no band is selected either.
        m_title->setText(b >= 0 ? tr("区块 %1").arg(model.band(b).name.isEmpty() ? bandKindName(model.band(b).kind) : model.band(b).name)
                                : tr("单击页面上的对象以修改它"));
    } else if (sel.size() == 1) {
        m_title->setText(tr("%1 %2").arg(DesignEditor::kindName(o.kind), o.name));
    } else {
        m_title->setText(tr("选中 %1 个对象（修改会用到全部）").arg(sel.size()));
    }

    // A box that already shows the value (within 1e-9) is left alone.
    auto setBox = [](QDoubleSpinBox *box, double v) {
        if (std::abs(box->value() - v) > 1e-9)
            box->setValue(v);
    };
    m_name->setText(o.name);
    m_name->setEnabled(sel.size() == 1);
    setBox(m_x, o.rect.x());
    setBox(m_y, o.rect.y());
    setBox(m_w, o.rect.width());
    setBox(m_h, o.rect.height());
    // Compared first because setPlainText moves the cursor to the start; each keystroke comes back
    // here through the model's changed signal, and resetting the text would throw the cursor away
    // mid-typing.
    if (m_text->toPlainText() != o.text)
        m_text->setPlainText(o.text);
    if (m_family->currentFont().family() != o.font.family)
        m_family->setCurrentFont(QFont(o.font.family));
    setBox(m_size, o.font.size);
    m_bold->setChecked(o.font.bold);
    m_italic->setChecked(o.font.italic);
    m_underline->setChecked(o.font.underline);
    showColor(m_color, o.color);
    showColor(m_fill, o.fill);
    m_halign->setCurrentIndex(horizontalIndex(o.alignment));
    m_valign->setCurrentIndex(verticalIndex(o.alignment));
    m_wrap->setChecked(o.wordWrap);
    m_stretch->setCurrentIndex(int(o.stretch));
    // Checkbox i shows bit i of the frame sides.
    for (int i = 0; i < 4; ++i)
        m_sides[i]->setChecked(o.frame.sides & (1 << i));
    setBox(m_frameWidth, o.frame.width);
    m_frameStyle->setCurrentIndex(int(o.frame.style));
    showColor(m_frameColor, o.frame.color);
    m_barcodeType->setCurrentIndex(int(o.barcode));
    m_showText->setChecked(o.showText);
    m_file->setText(o.file);
    m_keepAspect->setChecked(o.keepAspect);
    // The band height shown is that of the first selected object's band, or of the selected band
    // when no object is selected.
    const int band = any ? sel.front().band : m_editor.selectedBand();
    if (band >= 0)
        setBox(m_bandHeight, model.band(band).height);

    // Only the settings the selected kind uses.
    m_form->setRowVisible(m_name, any);
    m_form->setRowVisible(m_x->parentWidget(), any);
    m_form->setRowVisible(m_w->parentWidget(), any);
    // Text, barcodes, QR codes and pictures all take text, so the field picker goes with the text
    // row.
    m_form->setRowVisible(m_textRow, text || code || picture);
    m_fieldButton->setVisible(text || code || picture);
    // The font row serves text and linear barcodes, not QR codes.
    m_form->setRowVisible(m_fontRow, text || (code && o.kind == ObjectKind::Barcode));
    m_form->setRowVisible(m_styleRow, text);
    m_form->setRowVisible(m_color->parentWidget(), text || code);
    m_form->setRowVisible(m_alignRow, text);
    m_form->setRowVisible(m_wrap->parentWidget(), text);
    // Lines have no frame sides, but every selected kind keeps the line width and style row.
    m_form->setRowVisible(m_sidesRow, any && !line);
    m_form->setRowVisible(m_frameWidth->parentWidget(), any);
    m_form->setRowVisible(m_barcodeType->parentWidget(), any && o.kind == ObjectKind::Barcode);
    m_form->setRowVisible(m_fileRow, picture);
    m_form->setRowVisible(m_bandHeight, band >= 0);
    // From here on, widget signals are user edits again.
    m_updating = false;
}

} // namespace kw::report
