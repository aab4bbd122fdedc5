#pragma once

#include <QString>

namespace kw::service {

/// The operator's log: one line per event on standard error, whole lines even from many threads.
/// It never holds SQL texts, values, passwords, digests, tokens or keys.
class ServiceLog
{
public:
    /// Writes \a line and a line break.
    static void write(const QString &line);
    /// \a text as it may stand in a log line: control characters shown as "\xNN", quotes and
    /// backslashes escaped, at most
    /// \a maxChars characters, so a caller cannot write lines of its own into the log.
    static QString shown(const QString &text, qsizetype maxChars = 64);
};

} // namespace kw::service
