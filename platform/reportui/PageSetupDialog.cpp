/*
 * Builds a form dialog from a PageSetup and reads a PageSetup back from its widgets. The paper
 * combo box holds each size as item data. A size that matches no named paper is added as a custom
 * entry, so reopening the dialog keeps it. The four margin spin boxes are created in one loop that
 * stores each into its public member. setup() reads the combo data, the orientation index and the
 * four margin values.
 */
#include "PageSetupDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>

namespace kw::report {

namespace {

struct Paper
{
    const char *name;
    QSizeF size;
};

// Upright sizes, width by height, in mm.
const Paper kPapers[] = {
    {"A4", QSizeF(210, 297)}, {"A3", QSizeF(297, 420)}, {"A5", QSizeF(148, 210)},
    {"B5", QSizeF(176, 250)}, {"16K", QSizeF(195, 270)},
};

// Largest margin offered, mm; the template reader refuses margins that leave no printable area.
constexpr double kMaxMargin = 60;

} // namespace

PageSetupDialog::PageSetupDialog(const PageSetup &setup, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("pageSetupDialog"));
    buildUi(setup);
}

void PageSetupDialog::buildUi(const PageSetup &setup)
{
    setWindowTitle(tr("页面设置"));
    auto *form = new QFormLayout(this);

    paperBox = new QComboBox(this);
    paperBox->setObjectName(QStringLiteral("paperBox"));
    for (const Paper &p : kPapers)
        paperBox->addItem(QString::fromLatin1(p.name), p.size);
    // findData compares the sizes exactly, so 210 × 297 selects A4 while 210 × 297.5 becomes a
    // custom entry at the end of the list.
    int index = paperBox->findData(setup.paper);
    if (index < 0) {
        paperBox->addItem(tr("自定义 %1×%2 mm").arg(setup.paper.width()).arg(setup.paper.height()), setup.paper);
        index = paperBox->count() - 1;
    }
    paperBox->setCurrentIndex(index);
    form->addRow(tr("纸张"), paperBox);

    orientationBox = new QComboBox(this);
    orientationBox->setObjectName(QStringLiteral("orientationBox"));
    orientationBox->addItem(tr("纵向"), int(Orientation::Portrait));
    orientationBox->addItem(tr("横向"), int(Orientation::Landscape));
    // Index 1 means landscape here and in setup(), so the two item orders must stay the same.
    orientationBox->setCurrentIndex(setup.orientation == Orientation::Landscape ? 1 : 0);
    form->addRow(tr("方向"), orientationBox);

    // Each entry pairs the address of a member pointer with its object name and starting value,
    // letting the loop create all four boxes and store them in place.
    const std::pair<QDoubleSpinBox **, std::pair<const char *, double>> margins[] = {
        {&leftMargin, {"leftMargin", setup.margins.left()}},
        {&topMargin, {"topMargin", setup.margins.top()}},
        {&rightMargin, {"rightMargin", setup.margins.right()}},
        {&bottomMargin, {"bottomMargin", setup.margins.bottom()}},
    };
    // Labels follow the same left, top, right, bottom order as the entries and are taken in turn
    // through n.
    const QString labels[] = {tr("左边距 (mm)"), tr("上边距 (mm)"), tr("右边距 (mm)"), tr("下边距 (mm)")};
    int n = 0;
    // QDoubleSpinBox pins a start value beyond the range to 60 and rounds it to one decimal, so
    // 12.34 mm is shown and read back as 12.3.
    for (const auto &[box, spec] : margins) {
        *box = new QDoubleSpinBox(this);
        (*box)->setObjectName(QString::fromLatin1(spec.first));
        (*box)->setRange(0, kMaxMargin);
        (*box)->setDecimals(1);
        (*box)->setValue(spec.second);
        form->addRow(labels[n++], *box);
    }

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

PageSetup PageSetupDialog::setup() const
{
    PageSetup s;
    // The data is either a preset size or the custom entry added when the dialog opened.
    s.paper = paperBox->currentData().toSizeF();
    s.orientation = orientationBox->currentIndex() == 1 ? Orientation::Landscape : Orientation::Portrait;
    s.margins = QMarginsF(leftMargin->value(), topMargin->value(), rightMargin->value(), bottomMargin->value());
    return s;
}

} // namespace kw::report
