#pragma once
// The fixture of the web server tests: settings and a storage folder in
// the test's application folder, a small site folder of its own, a known
// web login, and a CHttpServer on a free loopback port whose sessions and
// login back-off run on a clock the test moves. Requests go over real
// sockets through the test HTTP client.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/AppPaths.h"
#include "foundation/CVRSettings.h"
#include "foundation/TextHelpers.h"
#include "server/CServerCore.h"
#include "server/EventDispatcher.h"
#include "server/ServerCoreTestSupport.h"
#include "store/CFileSurveyor.h"
#include "store/CSettingsManager.h"
#include "support/HttpTestClient.h"
#include "support/LoopbackSockets.h"
#include "support/ServerProcess.h"
#include "web/CHttpServer.h"
#include "support/StorageFolder.h"

namespace web_test {

namespace fs = boost::filesystem;
using test_support::HttpReply;

inline const std::string kLogin = "admin";
// A colon inside: only the first one splits a Basic login.
inline const std::string kPassword = "pa:ss";

inline void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path.string(), std::ios::binary) << text;
}

class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(
            CVRSettings::Initialize(utf8_to_utf16(GenerateLocalFileFullName("config.cfg"))));
        for (const char* ns : {"Devices", "Service", "Media", "HttpServer", "ConnectionSettings"}) {
            (void)CVRSettings::RemoveNameSpace(ns, true);
        }
        m_storage = fs::path(ApplicationFolder()) / "storage";
        ASSERT_TRUE(test_support::UseNewStorageFolder(m_storage));
        m_site = fs::path(ApplicationFolder()) / "site";
        WriteFile(m_site / "index.html", "<html>index</html>");
        WriteFile(m_site / "favicon.ico", "icon");
        WriteFile(m_site / "sub" / "page.html", "<html>page</html>");

        CDataHttpOptions options = CSettingsManager::GetHttpOptions();
        options.adminName = utf8_to_utf16(kLogin);
        options.adminPassword = utf8_to_utf16(kPassword);
        options.httpPort = test_support::FreeLoopbackPort();
        ASSERT_EQ(0, CSettingsManager::SetHttpOptions(options));
        EventDispatcher::Instance()->setHandler(&m_events);
        m_server = std::make_unique<CHttpServer>([this] { return Now(); });
        m_server->SetListenAddress("127.0.0.1");
        m_server->SetDocumentRoot(m_site.string());
        ASSERT_EQ(0, m_server->StartHttpServer(CSettingsManager::GetHttpOptions()))
            << m_server->StartFailure();
        m_port = static_cast<uint16_t>(m_server->ListeningPort());
    }

    void TearDown() override {
        m_server->StopHttpServer();
        EventDispatcher::Instance()->setHandler(nullptr);
    }

    CSessionTable::Clock::time_point Now() const {
        return m_start + std::chrono::seconds(m_elapsed.load());
    }
    void Advance(int seconds) { m_elapsed += seconds; }

    HttpReply Get(const std::string& target, const std::vector<std::string>& headers = {}) {
        return test_support::HttpGet(m_port, target, headers);
    }
    // Logs in with the fixture's login; the new session's id.
    std::string Login() {
        const HttpReply reply = Get("/", {test_support::BasicAuthorization(kLogin, kPassword)});
        EXPECT_EQ(200, reply.status);
        EXPECT_FALSE(reply.SessionCookie().empty());
        return reply.SessionCookie();
    }
    // A request as the site's pages make it, in session `session`.
    HttpReply Page(const std::string& target, const std::string& session) {
        return Get(target, {"Cookie: session=" + session, "X-Requested-With: XMLHttpRequest"});
    }

    server_test::CRecordingHandler m_events;
    fs::path m_storage;
    fs::path m_site;
    std::unique_ptr<CHttpServer> m_server;
    uint16_t m_port = 0;
    const CSessionTable::Clock::time_point m_start = CSessionTable::Clock::now();
    std::atomic<int> m_elapsed{0};
};

}  // namespace web_test
