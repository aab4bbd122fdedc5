#pragma once

#include "Prompts.h"

namespace kw::ui {

/// The prompts of the running client: modal message boxes without an owner window.
class QtPrompts : public kw::sys::Prompts
{
public:
    /// Prompts whose error box is captioned \a errorCaption (the program's title).
    explicit QtPrompts(QString errorCaption = {}) : m_errorCaption(std::move(errorCaption)) {}

    kw::sys::Answer question(const QString &caption, const QString &text) override;
    kw::sys::Answer questionWithCancel(const QString &caption, const QString &text) override;
    void error(const QString &text, const QString &detail = {}) override;
    void information(const QString &caption, const QString &text) override;
    int exec(QObject &dialog) override;

private:
    QString m_errorCaption;
};

} // namespace kw::ui
