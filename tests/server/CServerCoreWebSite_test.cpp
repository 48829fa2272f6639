// The core's hooks for the application: the PIN observer hears of every
// new PIN, and Run starts the registered web site with the options it
// read, keeping what that start gave while the device server runs on.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "foundation/ResultCodes.h"
#include "server/ConnType.h"
#include "server/ServerCoreTestSupport.h"
#include "support/DeviceTestClient.h"
#include "support/LoopbackSockets.h"

namespace {

using server_test::CoreTest;

// A site that records how it was started and answers as it is told.
class CFakeWebSite : public IWebSite {
public:
    WebStartResult Start(const CDataHttpOptions& options) override {
        ++starts;
        startedWith = options;
        return answer;
    }
    void Stop() override { ++stops; }
    bool IsCertificateValid(const CDataCertInfo& certificate) const override {
        return certificate.path == "good.pem" && certificate.password == "pw";
    }

    WebStartResult answer;
    CDataHttpOptions startedWith;
    int starts = 0;
    int stops = 0;
};

TEST(CServerCorePinObserver, HearsTheCurrentPinAtOnceAndEveryNewOne) {
    CServerCore* core = CServerCore::Instance();
    std::vector<std::string> heard;
    core->SetPinObserver([&](const std::string& pin) { heard.push_back(pin); });
    ASSERT_EQ(1u, heard.size());
    EXPECT_EQ(core->GetPINCode(), heard.back());

    for (int i = 0; i < 20; ++i) {
        const std::string pin = core->UpdatePINCode();
        // A new draw may repeat the PIN; the observer hears only changes.
        EXPECT_EQ(pin, heard.back());
    }
    core->SetPinObserver(nullptr);
    const size_t before = heard.size();
    (void)core->UpdatePINCode();
    EXPECT_EQ(before, heard.size());
}

TEST(CServerCorePinObserver, LastAnnouncementIsThePinThatPairsWhenThreadsRace) {
    CServerCore* core = CServerCore::Instance();
    std::mutex mutex;
    std::string last;
    std::atomic<int> inside{0};
    bool overlapped = false;
    core->SetPinObserver([&](const std::string& pin) {
        if (inside.fetch_add(1) != 0) {
            overlapped = true;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            last = pin;
        }
        inside.fetch_sub(1);
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([core] {
            for (int i = 0; i < 200; ++i) {
                (void)core->UpdatePINCode();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    core->SetPinObserver(nullptr);
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(core->GetPINCode(), last);
    EXPECT_TRUE(core->CheckPINCode(last));
}

class WebSiteStartTest : public CoreTest {
protected:
    void TearDown() override {
        m_core->StopHttpServer();
        m_core->SetWebSite(nullptr);
        CoreTest::TearDown();
    }
    CFakeWebSite m_site;
};

TEST_F(WebSiteStartTest, RunStartsTheSiteWithTheStoredOptionsAndKeepsItsResult) {
    CDataHttpOptions stored = CSettingsManager::GetHttpOptions();
    stored.httpPort = 18084;
    ASSERT_EQ(0, CSettingsManager::SetHttpOptions(stored));
    m_site.answer.started = true;
    m_site.answer.address = "http://127.0.0.1:18084/";
    m_core->SetWebSite(&m_site);
    StartListener();

    EXPECT_EQ(1, m_site.starts);
    EXPECT_EQ(18084u, m_site.startedWith.httpPort);
    const WebStartResult result = m_core->GetWebStartResult();
    EXPECT_TRUE(result.started);
    EXPECT_EQ("http://127.0.0.1:18084/", result.address);

    m_core->StopHttpServer();
    EXPECT_EQ(1, m_site.stops);
    EXPECT_FALSE(m_core->GetWebStartResult().started);
}

TEST_F(WebSiteStartTest, FailedStartIsLoggedAndDevicesAreStillServed) {
    m_site.answer.started = false;
    m_site.answer.failure = "port 8084 is in use";
    m_core->SetWebSite(&m_site);
    StartListener();

    const WebStartResult result = m_core->GetWebStartResult();
    EXPECT_FALSE(result.started);
    EXPECT_EQ("port 8084 is in use", result.failure);
    EXPECT_EQ(1u, test_support::CountLogLinesContaining(
                      "Web administration site did not start: port 8084 is in use"));

    test_support::CDeviceTestClient device;
    test_support::DeviceMessage reply;
    ASSERT_TRUE(device.Connect(static_cast<uint16_t>(m_port)));
    ASSERT_TRUE(device.Handshake(eConnSync, &reply));
    EXPECT_EQ(0, reply.code);
}

// The web options change: each case from the options the core read at
// start, with the site running.
TEST_F(WebSiteStartTest, ChangedOptionsAreCheckedSavedAndRestartTheSite) {
    m_site.answer.started = true;
    m_site.answer.address = "http://127.0.0.1:18084/";
    m_core->SetWebSite(&m_site);
    StartListener();
    CDataHttpOptions held;
    m_core->GetHttpConfig(held);
    const CDataHttpOptions before = held;

    // Nothing changed: no save, no restart.
    EXPECT_EQ(result::kOk, m_core->SetHttpConfig(held));
    EXPECT_EQ(1, m_site.starts);
    EXPECT_EQ(0, m_site.stops);

    // Ports that cannot serve: out of range, or taken by another program.
    const unsigned taken = server_test::FreeLoopbackPort();
    const utils::CUniqueFd occupier = server_test::OccupyLoopbackPort(taken);
    ASSERT_TRUE(occupier.IsValid());
    for (const unsigned port : {0u, 65536u, taken}) {
        CDataHttpOptions bad = held;
        bad.httpPort = port;
        EXPECT_EQ(result::kWebPortUnavailable, m_core->SetHttpConfig(bad)) << port;
        CDataHttpOptions after;
        m_core->GetHttpConfig(after);
        EXPECT_EQ(before.httpPort, after.httpPort) << port;
    }
    EXPECT_EQ(before.httpPort, CSettingsManager::GetHttpOptions().httpPort);
    EXPECT_EQ(1, m_site.starts);

    // A good change is saved and the site restarted with it.
    CDataHttpOptions changed = held;
    changed.httpPort = server_test::FreeLoopbackPort();
    changed.adminName = L"boss";
    changed.adminPassword = L"secret";
    EXPECT_EQ(result::kOk, m_core->SetHttpConfig(changed));
    EXPECT_EQ(1, m_site.stops);
    EXPECT_EQ(2, m_site.starts);
    EXPECT_EQ(changed.httpPort, m_site.startedWith.httpPort);
    EXPECT_EQ(changed.httpPort, CSettingsManager::GetHttpOptions().httpPort);
    EXPECT_EQ(L"secret", CSettingsManager::GetHttpOptions().adminPassword);

    // An empty login name stands for the default pair: the site never runs
    // with an empty login.
    CDataHttpOptions unnamed = changed;
    unnamed.adminName.clear();
    EXPECT_EQ(result::kOk, m_core->SetHttpConfig(unnamed));
    EXPECT_EQ(CSettingsManager::GetHttpOptions().adminName, m_site.startedWith.adminName);
    EXPECT_FALSE(m_site.startedWith.adminName.empty());
    EXPECT_FALSE(m_site.startedWith.adminPassword.empty());

    // A restart that fails is told apart, and kept for the application.
    m_site.answer.started = false;
    m_site.answer.failure = "wrong key password";
    CDataHttpOptions tls = unnamed;
    m_core->GetHttpConfig(tls);
    tls.useSSL = 1;
    EXPECT_EQ(result::kWebServerStartFailed, m_core->SetHttpConfig(tls));
    EXPECT_EQ("wrong key password", m_core->GetWebStartResult().failure);

    ASSERT_EQ(0, CSettingsManager::SetHttpOptions(before));
}

TEST_F(WebSiteStartTest, CertificateCheckGoesToTheRegisteredSite) {
    EXPECT_FALSE(m_core->CheckCertificate({"good.pem", "pw"}));
    m_core->SetWebSite(&m_site);
    EXPECT_TRUE(m_core->CheckCertificate({"good.pem", "pw"}));
    EXPECT_FALSE(m_core->CheckCertificate({"good.pem", "wrong"}));
}

}  // namespace
