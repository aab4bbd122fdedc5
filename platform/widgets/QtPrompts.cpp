#include "QtPrompts.h"

#include <QDialog>
#include <QMessageBox>

namespace kw::ui {

kw::sys::Answer QtPrompts::question(const QString &caption, const QString &text)
{
    const auto button = QMessageBox::question(nullptr, caption, text, QMessageBox::Yes | QMessageBox::No,
                                              QMessageBox::Yes);
    return button == QMessageBox::Yes ? kw::sys::Answer::Yes : kw::sys::Answer::No;
}

kw::sys::Answer QtPrompts::questionWithCancel(const QString &caption, const QString &text)
{
    const auto button = QMessageBox::question(nullptr, caption, text,
                                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                              QMessageBox::Cancel);
    if (button == QMessageBox::Yes)
        return kw::sys::Answer::Yes;
    return button == QMessageBox::No ? kw::sys::Answer::No : kw::sys::Answer::Cancel;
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
    auto *d = qobject_cast<QDialog *>(&dialog);
    Q_ASSERT(d);
    return d ? d->exec() : 0;
}

} // namespace kw::ui
