/*
 * Runs one kwservice on SQLite for a whole test case and builds a fresh Tbasedb data module per
 * test function, pointed at that service and installed as the global basedb. The service is
 * guarded by an administrator token file in the fixture's temporary directory. throughPeer can
 * reroute the current module through a LoopbackPeer.
 */
#include "ClientFixture.h"

#include "HttpClient.h"
#include "ScriptedPrompts.h"
#include "ubasedb.h"

#include <QFile>

namespace kw::test {

ClientFixture::ClientFixture() = default;

ClientFixture::~ClientFixture()
{
    endTest();
}

bool ClientFixture::startService(QString *error)
{
    // The token file has to exist before the service starts, because its path is passed to the
    // service as an argument.
    QFile token(m_dir.filePath(QStringLiteral("admin.token")));
    if (!token.open(QIODevice::WriteOnly) || token.write(kAdminToken) < 0) {
        *error = token.errorString();
        return false;
    }
    token.close();
    token.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner); // kwservice refuses a token others may read
    service.setExtraArguments({QStringLiteral("--admin-token-file"), token.fileName()});
    return service.start(ServiceProcess::Backend::Sqlite, error);
}

void ClientFixture::stopService()
{
    service.stop();
}

void ClientFixture::beginTest()
{
    prompts = std::make_unique<kw::sys::ScriptedPrompts>();
    ClientSettings settings;
    settings.serverUrl = service.baseUrl();
    data = std::make_unique<Tbasedb>(settings);
    basedb = data.get();
}

void ClientFixture::endTest()
{
    // basedb is cleared only while it still points at this fixture's module, so a module a test
    // installed itself is left in place.
    if (basedb == data.get())
        basedb = nullptr;
    data.reset();
    peer.reset();
    prompts.reset();
}

LoopbackPeer &ClientFixture::throughPeer()
{
    peer = std::make_unique<LoopbackPeer>(service.baseUrl());
    data->RtcHttpClient1->setServerUrl(peer->url());
    return *peer;
}

} // namespace kw::test
