#pragma once

#include <QProcessEnvironment>
#include <QStringList>
#include <QUrl>

/// Where the client finds its data service, whom it trusts there and how it digests passwords. The
/// deployment defaults hold unless the command line (--server, --ansi-codepage, --ca-file,
/// --admin-token-file) or the environment (KWPRINT_SERVER, KWPRINT_ANSI_CODEPAGE, KWPRINT_CA_FILE,
/// KWPRINT_ADMIN_TOKEN_FILE) says otherwise; the command line wins.
struct ClientSettings
{
    /// The data service of a standard deployment: this machine, port 85.
    static constexpr const char *kDefaultServerUrl = "http://127.0.0.1:85";
    /// The ANSI code page of the Chinese Windows installations the stored digests were made on.
    static constexpr const char *kDefaultAnsiCodePage = "GBK";

    /// The data service's base address.
    QUrl serverUrl{QString::fromLatin1(kDefaultServerUrl)};
    /// The code page passwords are converted to before they are digested.
    QByteArray ansiCodePage{kDefaultAnsiCodePage};
    /// PEM file of the certificates an https service must be signed by; empty: the system's store.
    QString caFile;
    /// The administrator's token, read from the file the settings name; empty: none is sent.
    QByteArray adminToken;

    /// Settings from \a arguments (argv without the program name) and \a environment; on a bad value
    /// \a error names it and the defaults are returned.
    static ClientSettings from(const QStringList &arguments, const QProcessEnvironment &environment, QString *error);
};
