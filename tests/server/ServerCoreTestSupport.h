#pragma once
// Fixtures of the server-core tests: the settings store on "config.cfg" in
// the test's application folder, a storage folder that exists, a receiver
// that records every event, and the core's listener on a free loopback port.
// The core is a process-wide singleton, so each fixture leaves it as it
// found it: listener stopped, media sync on, state stopped, no receiver.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include "foundation/AppPaths.h"
#include "foundation/AutoSection.h"
#include "foundation/CVRSettings.h"
#include "foundation/TextHelpers.h"
#include "foundation/UniqueFd.h"
#include "server/CServerCore.h"
#include "server/EventDispatcher.h"
#include "server/IEventHandler.h"
#include "store/CFileSurveyor.h"
#include "store/CSettingsManager.h"
#include "support/Deadline.h"
#include "support/ServerProcess.h"
#include "support/StorageFolder.h"

namespace server_test {

// Records events in arrival order. Thread-safe.
class CRecordingHandler : public IEventHandler {
public:
    void ServerStateWasChanged(eServerState state) override {
        utils::CAutoLock lock(m_mutex);
        m_states.push_back(state);
    }
    void FilesWasUpdated(const std::wstring& device, int count) override {
        utils::CAutoLock lock(m_mutex);
        m_calls.push_back("files " + utf16_to_utf8(device) + " " + std::to_string(count));
    }
    void CheckUpdates() override {
        utils::CAutoLock lock(m_mutex);
        m_calls.push_back("updates");
    }
    void SendMsg(const std::wstring& key, const std::vector<std::wstring>& args) override {
        utils::CAutoLock lock(m_mutex);
        std::string call = "msg " + utf16_to_utf8(key);
        for (const std::wstring& arg : args) {
            call += " " + utf16_to_utf8(arg);
        }
        m_calls.push_back(call);
    }
    void PendingFailedFinish(const std::vector<int>& errors, const std::wstring& device,
                             int total, int failed) override {
        utils::CAutoLock lock(m_mutex);
        std::string call = "pending " + utf16_to_utf8(device);
        for (const int code : errors) {
            call += " " + std::to_string(code);
        }
        m_calls.push_back(call + " " + std::to_string(total) + "/" + std::to_string(failed));
    }

    std::vector<eServerState> States() const {
        utils::CAutoLock lock(m_mutex);
        return m_states;
    }
    std::vector<std::string> Calls() const {
        utils::CAutoLock lock(m_mutex);
        return m_calls;
    }
    void Clear() {
        utils::CAutoLock lock(m_mutex);
        m_states.clear();
        m_calls.clear();
    }

private:
    mutable utils::CAutoSection m_mutex;
    std::vector<eServerState> m_states;
    std::vector<std::string> m_calls;
};

using test_support::FreeLoopbackPort;

// Holds a loopback port by listening on it. Invalid when the port is taken.
inline utils::CUniqueFd OccupyLoopbackPort(unsigned port) {
    utils::CUniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.Get(), 1) != 0) {
        return utils::CUniqueFd();
    }
    return socket;
}

// Settings, storage folder and a recording receiver; the listener is not
// started.
class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CVRSettings::Initialize(utf8_to_utf16(GenerateLocalFileFullName("config.cfg"))));
        for (const char* ns : {"Devices", "Service", "Media"}) {
            (void)CVRSettings::RemoveNameSpace(ns, true);
        }
        m_storage = boost::filesystem::path(ApplicationFolder()) / "storage";
        ASSERT_TRUE(test_support::UseNewStorageFolder(m_storage));
        m_core = CServerCore::Instance();
        m_core->SetListenOnLoopbackOnly(true);
        m_core->SetServicePortOverride(0);
        m_core->SetServerState(eServerStopped);
        EventDispatcher::Instance()->setHandler(&m_events);
    }

    void TearDown() override {
        m_core->StopListener();
        if (m_core->GetServiceConfig().enable == 0) {
            (void)m_core->EnableMediaSync(true);
        }
        m_core->StopServer();
        EventDispatcher::Instance()->setHandler(nullptr);
    }

    // Configures a free port and runs the core until its listener listens.
    void StartListener() {
        m_port = FreeLoopbackPort();
        ASSERT_NE(0u, m_port);
        CDataServiceOptions options;
        options.enable = 1;
        options.port = m_port;
        ASSERT_EQ(0, CSettingsManager::SetServiceOptions(options));
        ASSERT_TRUE(m_core->Run());
        ASSERT_TRUE(m_core->WaitForListener(test_support::DeadlineMs(5000)));
        ASSERT_EQ(m_port, m_core->GetBoundPort());
    }

    CServerCore* m_core = nullptr;
    CRecordingHandler m_events;
    boost::filesystem::path m_storage;
    unsigned m_port = 0;
};

}  // namespace server_test
