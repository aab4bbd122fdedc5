#pragma once

#include "Prompts.h"

#include <QList>
#include <QStringList>

namespace kw::sys {

/// Prompts for tests: questions are answered from a script, everything shown is recorded.
/// A question the script does not expect is recorded as unexpected and answered No, so a test
/// sees it in unexpected() instead of hanging on a box.
class ScriptedPrompts : public Prompts
{
public:
    /// Installs itself as the prompts in use.
    ScriptedPrompts();
    /// Restores the previous prompts.
    ~ScriptedPrompts() override;

    /// The next question whose text is \a text gets \a answer.
    void answer(const QString &text, Answer answer);
    /// Every question asked, as "caption|text", in order.
    const QStringList &questions() const { return m_questions; }
    /// Every error box's text, in order.
    const QStringList &errors() const { return m_errors; }
    /// Every information box, as "caption|text".
    const QStringList &informations() const { return m_informations; }
    /// Questions that came without a scripted answer.
    const QStringList &unexpected() const { return m_unexpected; }
    /// Scripted answers not used yet.
    int pendingAnswers() const { return int(m_script.size()); }

    Answer question(const QString &caption, const QString &text) override;
    void error(const QString &text) override;
    void information(const QString &caption, const QString &text) override;

private:
    struct Scripted
    {
        QString text;
        Answer answer;
    };
    QList<Scripted> m_script;
    QStringList m_questions;
    QStringList m_errors;
    QStringList m_informations;
    QStringList m_unexpected;
    Prompts *m_previous;
};

} // namespace kw::sys
