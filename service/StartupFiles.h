#pragma once

#include <QByteArray>
#include <QString>

namespace kw::service {

class StatementPolicy;

/// The files kwservice reads once at start-up, checked before it serves: secrets that only the
/// service's user may read, and a policy read whole. Each function answers false with a line for the
/// operator (without the secret) when the file is refused.
class StartupFiles
{
public:
    /// Largest secret file accepted (bytes).
    static constexpr qsizetype kMaxSecretBytes = 64 * 1024;

    /// Reads the secret in \a path (the session key, the administrator's token, named \a what in the
    /// error) into \a secret, without the line break an editor leaves at the end. Refused: a file that
    /// is not a regular file, that its owner's group or other users may read or write (as ssh refuses
    /// a private key: "permissions 0644 for FILE are too open"), that belongs to another user, that
    /// holds fewer than \a minBytes bytes or more than kMaxSecretBytes, or only blanks.
    static bool readSecret(const QString &path, qsizetype minBytes, const QString &what, QByteArray *secret, QString *error);

    /// Reads the policy file \a path whole into \a policy. Refused: a file that cannot be read, an
    /// empty one (or one of blanks only), one that is not UTF-8, and one the policy reader refuses
    /// (the error names the line).
    static bool readPolicy(const QString &path, StatementPolicy *policy, QString *error);
};

} // namespace kw::service
