#pragma once

#include <QSet>
#include <QStringList>

namespace kw::report {

/// The engine's list of errors: each message once, in the order found. A field missing from 5,000
/// records is one line, not 5,000.
class ErrorLog
{
public:
    /// Lists \a message unless it is listed already.
    void add(const QString &message)
    {
        if (!m_seen.contains(message)) {
            m_seen.insert(message);
            m_list << message;
        }
    }
    /// Every message in the order found.
    const QStringList &list() const { return m_list; }
    /// Forgets every message (before a second layout pass, which finds them again).
    void clear()
    {
        m_list.clear();
        m_seen.clear();
    }

private:
    QStringList m_list;
    QSet<QString> m_seen;
};

} // namespace kw::report
