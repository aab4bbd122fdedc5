#pragma once

#include "Prompts.h"

namespace kw::ui {

/// The prompts of the running client: modal message boxes without an owner window.
class QtPrompts : public kw::sys::Prompts
{
public:
    kw::sys::Answer question(const QString &caption, const QString &text) override;
    kw::sys::Answer questionWithCancel(const QString &caption, const QString &text) override;
    void error(const QString &text, const QString &detail = {}) override;
    void information(const QString &caption, const QString &text) override;
    int exec(QObject &dialog) override;
};

} // namespace kw::ui
