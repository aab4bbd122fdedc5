#include "ubasedb.h"

#include "AnsiCodePage.h"
#include "ClientModule.h"
#include "HttpClient.h"
#include "WireConstants.h"

#include <QCryptographicHash>
#include <QStringEncoder>

Tbasedb *basedb = nullptr;

Tbasedb::Tbasedb(const ClientSettings &settings, QObject *parent)
    : QObject(parent),
      RtcHttpClient1(new kw::rpc::HttpClient(this)),
      RtcCl(new kw::rpc::ClientModule(this)),
      m_ansiCodePage(settings.ansiCodePage)
{
    setObjectName(QStringLiteral("basedb"));
    // Single-byte text fields of every table hold their text in the same code page as the digest.
    kw::sys::setAnsiCodePage(m_ansiCodePage);
    RtcHttpClient1->setObjectName(QStringLiteral("RtcHttpClient1"));
    RtcHttpClient1->setServerUrl(settings.serverUrl);
    RtcHttpClient1->setAutoConnect(true);
    RtcHttpClient1->setReconnectOnConnectLost(true);

    RtcCl->setObjectName(QStringLiteral("RtcCl"));
    RtcCl->setClient(RtcHttpClient1);
    RtcCl->setModuleFileName(QString::fromLatin1(kw::rpc::kModulePath));
    RtcCl->setCompression(kw::rpc::ClientModule::Compression::Max);
    RtcCl->setAutoSessions(true);
    RtcCl->setAdminToken(settings.adminToken);
    if (!settings.caFile.isEmpty()) {
        // ClientSettings checked the file already.
        const bool loaded = RtcHttpClient1->setCaFile(settings.caFile, nullptr);
        Q_ASSERT(loaded);
        Q_UNUSED(loaded);
    }
}

Tbasedb::~Tbasedb() = default;

void Tbasedb::signIn(const LoginSession &session)
{
    school_code = session.school_code;
    school_name = session.school_name;
    schooltype = session.schooltype;
}

QString Tbasedb::md5str(const QString &str) const
{
    // The whole converted text is digested. Characters the code page lacks become "?", as the
    // Windows conversion the stored digests were made with does.
    QStringEncoder encoder(m_ansiCodePage.constData());
    Q_ASSERT(encoder.isValid());
    const QByteArray bytes = encoder.encode(str);
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()).toLower();
}
