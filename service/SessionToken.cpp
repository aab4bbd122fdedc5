/*
 * Issues and checks session tokens of five dot-joined parts signed with HMAC-SHA256. issue builds
 * the signed part and appends its mac. verify recomputes the mac over everything before the last
 * dot and compares it in constant time before it trusts any field.
 */
#include "SessionToken.h"

#include <QCryptographicHash>
#include <QList>
#include <QMessageAuthenticationCode>

namespace kw::service {

namespace {

constexpr QByteArrayView kVersion = "k1";
constexpr auto kBase64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// Compares in time that does not depend on where the first difference lies, so a forger learns
// nothing from how long a refusal takes.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

SessionToken::SessionToken(QByteArray key) : m_key(std::move(key))
{
    Q_ASSERT(m_key.size() >= kMinKeyBytes);
}

QByteArray SessionToken::mac(const QByteArray &signedPart) const
{
    return QMessageAuthenticationCode::hash(signedPart, m_key, QCryptographicHash::Sha256).toBase64(kBase64);
}

QByteArray SessionToken::issue(const QString &school, const QString &schoolType, qint64 expiry) const
{
    const QByteArray signedPart = kVersion.toByteArray() + '.' + school.toUtf8().toBase64(kBase64) + '.'
                                + schoolType.toUtf8().toBase64(kBase64) + '.' + QByteArray::number(expiry);
    return signedPart + '.' + mac(signedPart);
}

bool SessionToken::looksLikeToken(const QByteArray &text)
{
    return text.startsWith(kVersion.toByteArray() + '.');
}

SessionToken::Claims SessionToken::verify(const QByteArray &token, qint64 now) const
{
    Claims c;
    if (!looksLikeToken(token))
        return c;
    // Once the "k1." prefix is seen, every later failure reports Invalid, never NotToken.
    c.status = Status::Invalid;
    if (token.size() > kMaxTokenBytes)
        return c;
    const QList<QByteArray> parts = token.split('.');
    // The base64url alphabet has no dot and the expiry is decimal, so a token that issue wrote
    // always splits into exactly five parts.
    if (parts.size() != 5)
        return c;
    // The last dot sits before the mac, so token.left covers exactly the four signed parts.
    const qsizetype signedLength = token.lastIndexOf('.');
    if (!sameBytes(mac(token.left(signedLength)), parts.at(4)))
        return c;
    // From here on the parts are our own writing.
    bool ok = false;
    c.expiry = parts.at(3).toLongLong(&ok);
    c.school = QString::fromUtf8(QByteArray::fromBase64(parts.at(1), kBase64));
    c.schoolType = QString::fromUtf8(QByteArray::fromBase64(parts.at(2), kBase64));
    // A correct mac still leaves the status Invalid when the school is empty or the expiry does
    // not parse.
    if (!ok || c.school.isEmpty())
        return c;
    // Expiry is exclusive: a token whose expiry equals now is already Expired.
    c.status = now < c.expiry ? Status::Valid : Status::Expired;
    return c;
}

} // namespace kw::service
