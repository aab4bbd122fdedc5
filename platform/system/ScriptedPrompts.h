#pragma once

#include "Prompts.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <functional>

namespace kw::sys {

/// Prompts for tests: questions are answered from a script, everything shown is recorded.
/// A question the script does not expect is recorded as unexpected and answered No, so a test
/// sees it in unexpected() instead of hanging on a box. A modal dialog is handed to the handler
/// scripted for its object name, which drives the real dialog and returns its result; a dialog
/// without a handler is recorded and counts as rejected.
class ScriptedPrompts : public Prompts
{
public:
    /// Drives a dialog in place of the user and returns the dialog's result code.
    using DialogHandler = std::function<int(QObject &dialog)>;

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
    /// Every error box's detail, in the order of errors() (empty where a box had none).
    const QStringList &errorDetails() const { return m_errorDetails; }
    /// Every information box, as "caption|text".
    const QStringList &informations() const { return m_informations; }
    /// Questions that came without a scripted answer.
    const QStringList &unexpected() const { return m_unexpected; }
    /// Scripted answers not used yet.
    int pendingAnswers() const { return int(m_script.size()); }
    /// Every dialog named \a objectName is handed to \a handler from now on (replacing an earlier one).
    void onDialog(const QString &objectName, DialogHandler handler);
    /// The object name of every dialog shown, in order.
    const QStringList &dialogs() const { return m_dialogs; }

    Answer question(const QString &caption, const QString &text) override;
    /// Answered from the same script; an unexpected one is recorded and answered Cancel, which
    /// discards nothing.
    Answer questionWithCancel(const QString &caption, const QString &text) override;
    void error(const QString &text, const QString &detail = {}) override;
    void information(const QString &caption, const QString &text) override;
    int exec(QObject &dialog) override;

private:
    Answer ask(const QString &caption, const QString &text, Answer unexpected);

    struct Scripted
    {
        QString text;
        Answer answer;
    };
    QList<Scripted> m_script;
    QStringList m_questions;
    QStringList m_errors;
    QStringList m_errorDetails;
    QStringList m_informations;
    QStringList m_unexpected;
    QStringList m_dialogs;
    QHash<QString, DialogHandler> m_dialogHandlers;
    Prompts *m_previous;
};

} // namespace kw::sys
