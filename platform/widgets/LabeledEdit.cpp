/*
 * Places a caption QLabel, created as a sibling under the control's parent, next to its control.
 * For a line edit it goes on the left and is centred vertically; for a combo box it goes above.
 * Both sit 3 px from the control. Each control places its label again when it moves (the edit also
 * on resize) and shows or hides the label with itself. The labels are held by QPointer, so a label
 * deleted elsewhere makes these calls do nothing.
 */
#include "LabeledEdit.h"

namespace kw::ui {

namespace {

constexpr int kLabelSpacing = 3;

// Keeps a caption beside (left) or above its control.
void placeLeft(QLabel *label, const QWidget *control)
{
    if (!label)
        return;
    label->adjustSize();
    const QRect r = control->geometry();
    label->move(r.left() - label->width() - kLabelSpacing, r.top() + (r.height() - label->height()) / 2);
}

// For a combo box at y 50 and a label 15 px high, the label goes to y 32.
void placeAbove(QLabel *label, const QWidget *control)
{
    if (!label)
        return;
    label->adjustSize();
    const QRect r = control->geometry();
    label->move(r.left(), r.top() - label->height() - kLabelSpacing);
}

} // namespace

LabeledEdit::LabeledEdit(const QString &label, QWidget *parent)
    : QLineEdit(parent), m_label(new QLabel(label, parent))
{
    // As the buddy, the label's mnemonic moves focus to the edit.
    m_label->setBuddy(this);
    placeLeft(m_label, this);
}

void LabeledEdit::moveEvent(QMoveEvent *event)
{
    QLineEdit::moveEvent(event);
    placeLeft(m_label, this);
}

void LabeledEdit::resizeEvent(QResizeEvent *event)
{
    QLineEdit::resizeEvent(event);
    placeLeft(m_label, this);
}

void LabeledEdit::showEvent(QShowEvent *event)
{
    QLineEdit::showEvent(event);
    if (m_label)
        m_label->show();
}

void LabeledEdit::hideEvent(QHideEvent *event)
{
    QLineEdit::hideEvent(event);
    // The label is hidden only when the edit itself is hidden. When the whole parent hides, the
    // edit is still visible to the parent, the label is left alone, and it goes and returns with
    // the parent.
    if (m_label && !isVisibleTo(parentWidget()))
        m_label->hide();
}

LabeledComboBox::LabeledComboBox(const QString &label, QWidget *parent)
    : QComboBox(parent), m_label(new QLabel(label, parent))
{
    m_label->setBuddy(this);
    placeAbove(m_label, this);
}

void LabeledComboBox::moveEvent(QMoveEvent *event)
{
    QComboBox::moveEvent(event);
    placeAbove(m_label, this);
}

void LabeledComboBox::showEvent(QShowEvent *event)
{
    QComboBox::showEvent(event);
    if (m_label)
        m_label->show();
}

void LabeledComboBox::hideEvent(QHideEvent *event)
{
    QComboBox::hideEvent(event);
    if (m_label && !isVisibleTo(parentWidget()))
        m_label->hide();
}

} // namespace kw::ui
