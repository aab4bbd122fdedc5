/*
 * Formats and writes log lines on standard error. Each line is encoded before the shared mutex is
 * taken, so the lock covers only one fputs call, and whole lines from different threads never
 * interleave.
 */
#include "ServiceLog.h"

#include <cstdio>
#include <mutex>

namespace kw::service {

namespace {

std::mutex logMutex;

} // namespace

void ServiceLog::write(const QString &line)
{
    const QByteArray bytes = (line + u'\n').toUtf8();
    std::lock_guard lock(logMutex);
    std::fputs(bytes.constData(), stderr);
}

QString ServiceLog::shown(const QString &text, qsizetype maxChars)
{
    QString out;
    for (const QChar c : text.left(maxChars)) {
        // A newline becomes "\x0a". Line and paragraph separators print in full, as "\x2028".
        // Escapes add characters, so the result can be longer than maxChars, and the "…" marks
        // text that was cut.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Separator_Line
            || c.category() == QChar::Separator_Paragraph)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else if (c == u'"' || c == u'\\')
            out += u'\\' + QString(c);
        else
            out += c;
    }
    if (text.size() > maxChars)
        out += QStringLiteral("…");
    return out;
}

} // namespace kw::service
