#pragma once

#include <QByteArray>
#include <QString>

namespace kw::service {

/// The signed session token that binds a session to the school that signed in. Any instance holding
/// the same key accepts it, so a session survives a restart and moves between instances behind a load
/// balancer; nothing about it is kept in memory.
///
/// | Part    | Content                                                        |
/// |---------|----------------------------------------------------------------|
/// | "k1"    | version tag                                                    |
/// | school  | school code, UTF-8, base64url without padding                  |
/// | type    | school type, UTF-8, base64url without padding                  |
/// | expiry  | seconds since 1970-01-01 UTC, decimal                          |
/// | mac     | HMAC-SHA256 over the four parts above joined by ".", base64url |
///
/// The five parts are joined by "."; the whole token travels in the session header.
class SessionToken
{
public:
    /// Shortest key a key file may hold (bytes).
    static constexpr qsizetype kMinKeyBytes = 32;
    /// Longest token read from a request (bytes); anything longer is refused unread.
    static constexpr qsizetype kMaxTokenBytes = 1024;

    /// What a presented token turned out to be.
    enum class Status {
        Valid,    ///< signed with our key and not expired
        NotToken, ///< not a token at all (an unsigned session id, or nothing)
        Expired,  ///< signed with our key, but its time is over
        Invalid,  ///< altered, or signed with another key
    };

    /// A token read back.
    struct Claims
    {
        Status status = Status::NotToken;
        QString school;
        QString schoolType;
        qint64 expiry = 0;
    };

    /// Signs with \a key (at least kMinKeyBytes).
    explicit SessionToken(QByteArray key);

    /// A token for \a school of \a schoolType that expires at \a expiry (seconds since the epoch).
    QByteArray issue(const QString &school, const QString &schoolType, qint64 expiry) const;
    /// Reads \a token, checks its signature and, against \a now (seconds since the epoch), its time.
    Claims verify(const QByteArray &token, qint64 now) const;

    /// True when \a text has the outward form of a token (so an unsigned session id is never mistaken).
    static bool looksLikeToken(const QByteArray &text);

private:
    QByteArray mac(const QByteArray &signedPart) const;

    QByteArray m_key;
};

} // namespace kw::service
