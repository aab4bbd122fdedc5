#include "ClientSettings.h"

#include <QStringEncoder>

namespace {

// "--name value" or "--name=value"; the last one given counts.
QString option(const QStringList &arguments, const QString &name, bool *found)
{
    QString value;
    *found = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (a == name && i + 1 < arguments.size()) {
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
    bool given = false;
    QString server = option(arguments, QStringLiteral("--server"), &given);
    if (!given && environment.contains(QStringLiteral("KWPRINT_SERVER"))) {
        server = environment.value(QStringLiteral("KWPRINT_SERVER"));
        given = true;
    }
    if (given) {
        const QUrl url(server, QUrl::StrictMode);
        if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https") || url.host().isEmpty()) {
            if (error)
                *error = QStringLiteral("数据服务地址无效：%1（应为 http://主机:端口 或 https://主机:端口）").arg(server);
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
        if (!QStringEncoder(codePage.toLatin1().constData()).isValid()) {
            if (error)
                *error = QStringLiteral("未知的代码页：%1").arg(codePage);
            return {};
        }
        s.ansiCodePage = codePage.toLatin1();
    }
    return s;
}
