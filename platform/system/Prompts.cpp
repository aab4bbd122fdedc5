/*
 * Holds the process-wide prompts pointer and the scripted test prompts. current() and install()
 * read and swap a global that starts at a refusing fallback; ScriptedPrompts installs itself when
 * constructed and puts back the one it replaced when destroyed, answering questions by matching
 * their text against a list that is used up as it goes and recording everything else shown.
 */
#include "Prompts.h"

#include "ScriptedPrompts.h"

#include <QObject>

namespace kw::sys {

namespace {

// Until a program installs its prompts there is nobody to ask: questions are refused, so nothing
// is ever saved or sent on an answer no one gave.
class RefusingPrompts : public Prompts
{
public:
    Answer question(const QString &, const QString &) override { return Answer::No; }
    void error(const QString &, const QString &) override {}
    void information(const QString &, const QString &) override {}
    int exec(QObject &) override { return 0; }
};

RefusingPrompts gRefusing;
// Never null: install() turns null back into the refusing instance, so current() can always be
// dereferenced.
Prompts *gCurrent = &gRefusing;

} // namespace

Prompts &Prompts::current()
{
    return *gCurrent;
}

void Prompts::install(Prompts *prompts)
{
    gCurrent = prompts ? prompts : &gRefusing;
}

ScriptedPrompts::ScriptedPrompts() : m_previous(&Prompts::current())
{
    Prompts::install(this);
}

ScriptedPrompts::~ScriptedPrompts()
{
    // Restores only while it is still current; prompts installed after it are left in place.
    if (&Prompts::current() == this)
        Prompts::install(m_previous);
}

void ScriptedPrompts::answer(const QString &text, Answer answer)
{
    m_script.push_back({text, answer});
}

Answer ScriptedPrompts::question(const QString &caption, const QString &text)
{
    return ask(caption, text, Answer::No);
}

Answer ScriptedPrompts::questionWithCancel(const QString &caption, const QString &text)
{
    return ask(caption, text, Answer::Cancel);
}

Answer ScriptedPrompts::ask(const QString &caption, const QString &text, Answer unexpected)
{
    m_questions.push_back(caption + QLatin1Char('|') + text);
    // The earliest unused entry with the same text wins and is removed, so two answers scripted
    // for one text serve two askings in order; the caption is not compared.
    for (qsizetype i = 0; i < m_script.size(); ++i) {
        if (m_script[i].text == text) {
            const Answer a = m_script[i].answer;
            m_script.removeAt(i);
            return a;
        }
    }
    m_unexpected.push_back(caption + QLatin1Char('|') + text);
    return unexpected;
}

void ScriptedPrompts::error(const QString &text, const QString &detail)
{
    m_errors.push_back(text);
    m_errorDetails.push_back(detail);
}

void ScriptedPrompts::information(const QString &caption, const QString &text)
{
    m_informations.push_back(caption + QLatin1Char('|') + text);
}

void ScriptedPrompts::onDialog(const QString &objectName, DialogHandler handler)
{
    m_dialogHandlers.insert(objectName, std::move(handler));
}

int ScriptedPrompts::exec(QObject &dialog)
{
    const QString name = dialog.objectName();
    m_dialogs.push_back(name);
    const auto it = m_dialogHandlers.constFind(name);
    return it == m_dialogHandlers.constEnd() ? 0 : (*it)(dialog);
}

} // namespace kw::sys
