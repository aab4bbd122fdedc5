#pragma once

#include "LoopbackPeer.h"
#include "ServiceProcess.h"

#include <QTemporaryDir>

#include <memory>

class Tbasedb;

namespace kw::sys {
class ScriptedPrompts;
}

namespace kw::test {

/// What a test of the client's windows stands on: a real kwservice with the demo data for the whole
/// test case, and for each test function a fresh data module pointed at it (installed as basedb)
/// and fresh scripted prompts.
class ClientFixture
{
public:
    ClientFixture();
    ~ClientFixture();

    /// Starts the service (initTestCase); false with \a error set when it did not come up.
    bool startService(QString *error);
    /// Stops the service (cleanupTestCase).
    void stopService();
    /// A fresh data module and prompts for one test function (init).
    void beginTest();
    /// Drops the data module and the prompts (cleanup, after the windows are gone).
    void endTest();
    /// Points the data module at a fresh loopback peer that relays to the service, and returns it.
    LoopbackPeer &throughPeer();

    /// The administrator's token of the service, for a test's own checks outside the client's statements.
    static constexpr const char *kAdminToken = "the window tests' administrator token";

    ServiceProcess service;                            ///< the data service (the default statement policy)
    std::unique_ptr<Tbasedb> data;                     ///< the data module of the current test
    std::unique_ptr<kw::sys::ScriptedPrompts> prompts; ///< the prompts of the current test
    std::unique_ptr<LoopbackPeer> peer;                ///< the peer of the current test, if any

private:
    QTemporaryDir m_dir;
};

} // namespace kw::test
