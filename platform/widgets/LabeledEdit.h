#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

namespace kw::ui {

/// A line edit with its caption label beside it on the left: the edit is placed and sized, the label
/// follows it (like a labelled edit of the classic form designers).
class LabeledEdit : public QLineEdit
{
    Q_OBJECT

public:
    /// An edit under \a parent with the caption \a label.
    explicit LabeledEdit(const QString &label, QWidget *parent = nullptr);
    /// The caption label (a sibling widget, owned by the same parent).
    QLabel *label() const { return m_label; }

protected:
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QPointer<QLabel> m_label;
};

/// A combo box with its caption label attached above it (the printer choice dialog's look).
class LabeledComboBox : public QComboBox
{
    Q_OBJECT

public:
    /// A combo box under \a parent with the caption \a label.
    explicit LabeledComboBox(const QString &label, QWidget *parent = nullptr);
    /// The caption label (a sibling widget, owned by the same parent).
    QLabel *label() const { return m_label; }

protected:
    void moveEvent(QMoveEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QPointer<QLabel> m_label;
};

} // namespace kw::ui
