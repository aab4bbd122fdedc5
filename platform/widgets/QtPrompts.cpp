/*
 * Shows the client's prompts as modal QMessageBox boxes with no parent window. Both question forms
 * go through ask(). An error without detail uses the static critical box, and one with detail adds
 * an expandable detail text. exec() runs a dialog handed over as a QObject.
 */
#include "QtPrompts.h"

#include <QCoreApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>

namespace kw::ui {

namespace {

// A question box whose buttons read as the questions name them ("是/否/取消"), whether or not Qt's
// own translations are installed.
kw::sys::Answer ask(const QString &caption, const QString &text, bool withCancel)
{
    QMessageBox box(QMessageBox::Question, caption, text,
                    withCancel ? QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel
                               : QMessageBox::Yes | QMessageBox::No);
    box.setObjectName(QStringLiteral("questionBox"));
    // The button texts go through this file's own translation context, so they do not depend on
    // Qt's translations being loaded.
    box.button(QMessageBox::Yes)->setText(QCoreApplication::translate("QtPrompts", "是(&Y)"));
    box.button(QMessageBox::No)->setText(QCoreApplication::translate("QtPrompts", "否(&N)"));
    if (withCancel) {
        box.button(QMessageBox::Cancel)->setText(QCoreApplication::translate("QtPrompts", "取消"));
        // With Cancel present it is the default, so pressing Enter answers nothing; a Yes/No box
        // defaults to Yes.
        box.setDefaultButton(QMessageBox::Cancel);
    } else {
        box.setDefaultButton(QMessageBox::Yes);
    }
    const int button = box.exec();
    if (button == QMessageBox::Yes)
        return kw::sys::Answer::Yes;
    // Any result other than Yes or No, such as Cancel or a closed box, counts as Cancel.
    return button == QMessageBox::No ? kw::sys::Answer::No : kw::sys::Answer::Cancel;
}

} // namespace

kw::sys::Answer QtPrompts::question(const QString &caption, const QString &text)
{
    return ask(caption, text, false);
}

kw::sys::Answer QtPrompts::questionWithCancel(const QString &caption, const QString &text)
{
    return ask(caption, text, true);
}

void QtPrompts::error(const QString &text, const QString &detail)
{
    if (detail.isEmpty()) {
        QMessageBox::critical(nullptr, m_errorCaption, text);
        return;
    }
    // The fixed text stays the box's message; the reason behind it is one click away.
    QMessageBox box(QMessageBox::Critical, m_errorCaption, text, QMessageBox::Ok);
    box.setDetailedText(detail);
    box.exec();
}

void QtPrompts::information(const QString &caption, const QString &text)
{
    QMessageBox::information(nullptr, caption, text);
}

int QtPrompts::exec(QObject &dialog)
{
    // The object must be a QDialog. Debug builds assert it, and other builds return 0 without
    // showing anything.
    auto *d = qobject_cast<QDialog *>(&dialog);
    Q_ASSERT(d);
    return d ? d->exec() : 0;
}

} // namespace kw::ui
