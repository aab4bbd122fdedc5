#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace kw {

/// The one exception type of kwprint: carries the fixed, user-facing message text.
/// Layers derive from it to add a kind a caller may test; the text is always complete on its own.
class Error : public std::exception
{
public:
    /// Wraps \a message, the text shown to the user as it stands.
    explicit Error(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    /// Wraps \a message with \a detail, the reason behind a fixed text, shown on request in the error box.
    Error(QString message, QString detail) : Error(std::move(message)) { m_detail = std::move(detail); }

    /// The message text as the user sees it.
    const QString &message() const noexcept { return m_message; }
    /// UTF-8 form of message() for std::exception consumers.
    const char *what() const noexcept override { return m_utf8.constData(); }
    /// The reason behind the message (for the error box's detail); often empty.
    const QString &detail() const noexcept { return m_detail; }

private:
    QString m_message;
    QString m_detail;
    QByteArray m_utf8;
};

} // namespace kw
