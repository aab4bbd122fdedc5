#pragma once

#include <QString>

class QObject;

namespace kw::sys {

/// A user's answer to a modal question (Cancel only from a question that offers it).
enum class Answer { Yes, No, Cancel };

/// Every modal box the system shows goes through here: the widget implementation in the client, a
/// scripted one in tests, so a test answers a question by telling the script, never by clicking.
class Prompts
{
public:
    virtual ~Prompts() = default;

    /// A Yes/No question box with \a caption and \a text; returns the answer.
    virtual Answer question(const QString &caption, const QString &text) = 0;
    /// A Yes/No/Cancel question box with \a caption and \a text; returns the answer. Prompts without
    /// such a box ask the Yes/No question instead.
    virtual Answer questionWithCancel(const QString &caption, const QString &text) { return question(caption, text); }
    /// The application's error box showing \a text (the message of a failed command) and, on
    /// request, \a detail (the reason behind a fixed text, e.g. why a certificate was refused).
    virtual void error(const QString &text, const QString &detail = {}) = 0;
    /// An information box with \a caption and \a text.
    virtual void information(const QString &caption, const QString &text) = 0;
    /// Shows \a dialog (a QDialog: the printer choice, the print dialog, the preview, a file
    /// dialog …) modally and returns its result code (0 when it was rejected or not shown).
    virtual int exec(QObject &dialog) = 0;

    /// The prompts in use; a program or test installs them with install() first.
    static Prompts &current();
    /// Makes \a prompts (not owned) the ones in use; null restores the refusing default.
    static void install(Prompts *prompts);
};

} // namespace kw::sys
