/*
 * Builds the client's settings from argv and the environment, checking four values in a fixed
 * order: the server address, the code page, the CA file and the admin token file. For each one,
 * option() looks on the command line first, and the environment fills in only when the option is
 * absent. The first value that fails its check sets error and returns default settings, dropping
 * any values accepted before it.
 */
#include "ClientSettings.h"

#include <QFile>
#include <QSslCertificate>
#include <QStringEncoder>

namespace {

// "--name value" or "--name=value"; the last one given counts.
QString option(const QStringList &arguments, const QString &name, bool *found)
{
    // The loop never stops early, so a later match overwrites an earlier one:
    // ["--server","a","--server=b"] yields "b". A bare name as the last argument has no value and
    // is ignored.
    QString value;
    *found = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (a == name && i + 1 < arguments.size()) {
            // Skips the value so it is not examined again as an option name.
            value = arguments.at(++i);
            *found = true;
        } else if (a.startsWith(name + u'=')) {
            value = a.mid(name.size() + 1);
            *found = true;
        }
    }
    return value;
}

} // namespace

ClientSettings ClientSettings::from(const QStringList &arguments, const QProcessEnvironment &environment, QString *error)
{
    ClientSettings s;
    // Reused for every option; option() resets it to false on each call.
    bool given = false;
    QString server = option(arguments, QStringLiteral("--server"), &given);
    if (!given && environment.contains(QStringLiteral("KWPRINT_SERVER"))) {
        server = environment.value(QStringLiteral("KWPRINT_SERVER"));
        given = true;
    }
    if (given) {
        const QUrl url(server, QUrl::StrictMode);
        // Only http or https with a host passes, so a bare "host:port" is refused because it
        // parses with the host as its scheme.
        if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https") || url.host().isEmpty()) {
            if (error)
                *error = QStringLiteral("数据服务地址无效：%1（应为 http://主机:端口 或 https://主机:端口）").arg(server);
            // Callers must test error, because the returned value looks like ordinary defaults.
            return {};
        }
        s.serverUrl = url;
    }
    QString codePage = option(arguments, QStringLiteral("--ansi-codepage"), &given);
    if (!given && environment.contains(QStringLiteral("KWPRINT_ANSI_CODEPAGE"))) {
        codePage = environment.value(QStringLiteral("KWPRINT_ANSI_CODEPAGE"));
        given = true;
    }
    if (given) {
        // The name is validated by building an encoder from it, the same way md5str() later uses
        // it.
        if (!QStringEncoder(codePage.toLatin1().constData()).isValid()) {
            if (error)
                *error = QStringLiteral("未知的代码页：%1").arg(codePage);
            return {};
        }
        s.ansiCodePage = codePage.toLatin1();
    }
    QString caFile = option(arguments, QStringLiteral("--ca-file"), &given);
    if (!given && environment.contains(QStringLiteral("KWPRINT_CA_FILE"))) {
        caFile = environment.value(QStringLiteral("KWPRINT_CA_FILE"));
        given = true;
    }
    if (given) {
        // An unreadable file and a file without a PEM certificate both give an empty list.
        if (QSslCertificate::fromPath(caFile, QSsl::Pem).isEmpty()) {
            if (error)
                *error = QStringLiteral("证书文件无法读取或不含 PEM 格式的证书：%1").arg(caFile);
            return {};
        }
        s.caFile = caFile;
    }
    // The token is read from a file, so it never shows in the list of running programs.
    QString tokenFile = option(arguments, QStringLiteral("--admin-token-file"), &given);
    if (!given && environment.contains(QStringLiteral("KWPRINT_ADMIN_TOKEN_FILE"))) {
        tokenFile = environment.value(QStringLiteral("KWPRINT_ADMIN_TOKEN_FILE"));
        given = true;
    }
    if (given) {
        QFile f(tokenFile);
        QByteArray token;
        // Reads at most 64 KiB. A file that cannot be opened leaves the token empty, which is then
        // reported like an empty file.
        if (f.open(QIODevice::ReadOnly))
            token = f.read(64 * 1024);
        // The line break an editor leaves at the end is no part of the token (the service reads it so too).
        while (token.endsWith('\n') || token.endsWith('\r'))
            token.chop(1);
        // A file holding only line breaks also ends up empty here.
        if (token.isEmpty()) {
            if (error)
                *error = QStringLiteral("管理员令牌文件无法读取或为空：%1").arg(tokenFile);
            return {};
        }
        s.adminToken = token;
    }
    return s;
}
