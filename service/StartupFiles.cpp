/*
 * Loads the two kinds of start-up file. A secret is checked on the already-opened descriptor for
 * type, owner and mode, then read with a size bound. A policy is read whole, checked as UTF-8 and
 * handed to StatementPolicy::parse. Each function writes its output only on success; otherwise it
 * leaves an operator-facing line in *error.
 */
#include "StartupFiles.h"

#include "StatementPolicy.h"
#include "Utf8.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kw::service {

bool StartupFiles::readSecret(const QString &path, qsizetype minBytes, const QString &what, QByteArray *secret, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the %1 file %2: %3").arg(what, path, f.errorString());
        return false;
    }
    // The checks look at the file that was opened, so it cannot be swapped between check and read.
    struct stat st {};
    if (::fstat(f.handle(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = QStringLiteral("the %1 file %2 is not a regular file").arg(what, path);
        return false;
    }
    // The owner may be the effective user or root (uid 0); any other owner is refused, even if the
    // mode would let the service read the file.
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        *error = QStringLiteral("the %1 file %2 belongs to another user: it must be the service's own").arg(what, path);
        return false;
    }
    // Any group or other bit refuses the file, execute included. For example, mode 0640 has group
    // read and is refused, reported as "0640" (four octal digits).
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        *error = QStringLiteral("permissions %1 for %2 are too open: the %3 file must be readable by the service's user only "
                                "(chmod 600 %2)")
                     .arg(QStringLiteral("%1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')), path, what);
        return false;
    }
    // One byte past the limit is requested so an oversized file is detected without reading it
    // all: a 65537-byte file yields 65537 bytes, more than 65536.
    QByteArray bytes = f.read(kMaxSecretBytes + 1);
    if (bytes.size() > kMaxSecretBytes) {
        *error = QStringLiteral("the %1 file %2 holds more than %3 bytes").arg(what, path).arg(kMaxSecretBytes);
        return false;
    }
    // Every trailing CR and LF is stripped, so "key\r\n" becomes "key"; minBytes is then measured
    // on the stripped bytes.
    while (bytes.endsWith('\n') || bytes.endsWith('\r'))
        bytes.chop(1);
    if (bytes.size() < minBytes) {
        *error = QStringLiteral("the %1 file %2 holds less than %3 bytes").arg(what, path).arg(minBytes);
        return false;
    }
    // A file of spaces or tabs long enough to pass minBytes is still refused, because trimmed()
    // removes whitespace at both ends.
    if (bytes.trimmed().isEmpty()) {
        *error = QStringLiteral("the %1 file %2 holds only blanks").arg(what, path);
        return false;
    }
    *secret = std::move(bytes);
    return true;
}

bool StartupFiles::readPolicy(const QString &path, StatementPolicy *policy, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("--policy wants kwprint, open or a policy file: %1: %2").arg(path, f.errorString());
        return false;
    }
    // Read whole: a rule cut at some size would load silently, shorter than written.
    const QByteArray bytes = f.readAll();
    // readAll gives no failure result of its own, so the device error is checked to avoid parsing
    // a partly read policy.
    if (f.error() != QFileDevice::NoError) {
        *error = QStringLiteral("cannot read the policy file %1: %2").arg(path, f.errorString());
        return false;
    }
    if (bytes.trimmed().isEmpty()) {
        *error = QStringLiteral("the policy file %1 is empty: it would allow no statement").arg(path);
        return false;
    }
    if (!kw::rpc::Utf8::isValid(bytes)) {
        *error = QStringLiteral("the policy file %1 is not UTF-8").arg(path);
        return false;
    }
    StatementPolicy::ParseStatus status;
    StatementPolicy parsed = StatementPolicy::parse(QString::fromUtf8(bytes), &status);
    if (!status.ok()) {
        *error = QStringLiteral("policy file %1 line %2: %3").arg(path).arg(status.line).arg(status.error);
        return false;
    }
    *policy = std::move(parsed);
    return true;
}

} // namespace kw::service
