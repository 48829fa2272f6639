#pragma once
// Fixtures of the connection-handler tests.
//
// CoreConnectionTest runs the real server core (listener on a free loopback
// port, settings on "config.cfg", a scratch storage folder), so clients
// reach CServerConnection through the listener exactly as a phone would.
//
// DirectConnectionTest hands a test subclass of CServerConnection straight
// to a pool of its own over a loopback pair, for what the listener never
// lets through (a first message that is not a handshake) and for the raw
// transfer and keep-alive, which the subclass runs on the poll thread when
// it gets a chosen command.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/AppPaths.h"
#include "foundation/CVRSettings.h"
#include "foundation/OrvessaCrossPlatform.h"
#include "foundation/TextHelpers.h"
#include "foundation/UniqueFd.h"
#include "protocol/CIncomingConnectionPool.h"
#include "server/CServerConnection.h"
#include "server/CServerCore.h"
#include "server/EventDispatcher.h"
#include "server/IEventHandler.h"
#include "store/CFileSurveyor.h"
#include "support/Deadline.h"
#include "support/DeviceTestClient.h"
#include "support/FreeLoopbackPort.h"
#include "support/LoopbackSockets.h"
#include "support/StorageFolder.h"

namespace connection_test {

// A port nobody listens on right now.
inline uint16_t FreeLoopbackPort() {
    return static_cast<uint16_t>(test_support::FreeLoopbackPort());
}

// Keeps the files-updated events it is given.
class CRecordingHandler : public IEventHandler {
public:
    struct FilesEvent {
        std::wstring device;
        int count;
    };
    void ServerStateWasChanged(eServerState) override {}
    void FilesWasUpdated(const std::wstring& device, int count) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_files.push_back({device, count});
    }
    void CheckUpdates() override {}
    void SendMsg(const std::wstring&, const std::vector<std::wstring>&) override {}
    void PendingFailedFinish(const std::vector<int>&, const std::wstring&, int, int) override {}
    std::vector<FilesEvent> Files() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_files;
    }

private:
    std::mutex m_mutex;
    std::vector<FilesEvent> m_files;
};

// Settings on the application folder's "config.cfg", emptied of devices,
// and a fresh storage folder named after the test.
inline boost::filesystem::path PrepareSettingsAndStorage() {
    const std::string config = GenerateLocalFileFullName("config.cfg");
    EXPECT_TRUE(CVRSettings::Initialize(utf8_to_utf16(config)));
    (void)CVRSettings::RemoveNameSpace("Devices", true);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const boost::filesystem::path storage =
        boost::filesystem::path(ApplicationFolder()) /
        (std::string("storage ") + info->test_suite_name() + "." + info->name());
    boost::filesystem::remove_all(storage);
    EXPECT_TRUE(test_support::UseNewStorageFolder(storage));
    return storage;
}

class CoreConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_storage = PrepareSettingsAndStorage();
        m_core = CServerCore::Instance();
        // Wrong PINs of an earlier case in this process must not pause this
        // one's pairing.
        m_core->ForgetPinFailures();
        m_core->SetListenOnLoopbackOnly(true);
        m_core->SetServicePortOverride(FreeLoopbackPort());
        ASSERT_TRUE(m_core->Run());
        ASSERT_TRUE(m_core->WaitForListener(test_support::DeadlineMs(5000)));
        m_port = static_cast<uint16_t>(m_core->GetBoundPort());
        ASSERT_NE(0, m_port);
        if (m_core->GetServerState() == eServerStopped) {
            ASSERT_EQ(0, m_core->EnableMediaSync(true));
        }
        ASSERT_EQ(eServerReady, m_core->GetServerState());
    }

    void TearDown() override {
        // Clients are gone by now; their connections end by themselves.
        EXPECT_TRUE(m_core->GetMainPool().WaitUntilEmpty(test_support::DeadlineMs(5000)));
        EXPECT_TRUE(m_core->GetAdminPool().WaitUntilEmpty(test_support::DeadlineMs(5000)));
        boost::filesystem::create_directories(m_storage);
        if (m_core->GetServerState() == eServerStorageLost) {
            m_core->SetStorageLost(false);
        }
        if (m_core->GetServerState() == eServerStopped) {
            (void)m_core->EnableMediaSync(true);
        }
        // Last, so the media-sync threads a restart above began are joined
        // with the listener and none runs on while the process exits.
        m_core->StopListener();
        m_core->SetPendingTaskWaitMilliseconds(CServerCore::kDefaultPendingTaskWaitMs);
        m_core->SetPendingPollIntervalMilliseconds(CServerCore::kDefaultPendingPollIntervalMs);
        EventDispatcher::Instance()->setHandler(nullptr);
    }

    // A client that has passed the handshake of `type`.
    void ConnectAndHandshake(test_support::CDeviceTestClient& client, int type,
                             const std::string& source = std::string()) {
        ASSERT_TRUE(client.Connect(m_port, source));
        test_support::DeviceMessage reply;
        ASSERT_TRUE(client.Handshake(type, &reply));
        ASSERT_EQ(0, reply.code);
    }

    // A client authorised as a device of `type` with the current PIN.
    void ConnectAndAuthorise(test_support::CDeviceTestClient& client, int type,
                             const std::wstring& name, const std::string& mac) {
        ConnectAndHandshake(client, type);
        test_support::DeviceMessage reply;
        ASSERT_TRUE(client.Authorise(name, mac, m_core->GetPINCode(), &reply));
        ASSERT_EQ(0, reply.code);
    }

    CServerCore* m_core = nullptr;
    uint16_t m_port = 0;
    boost::filesystem::path m_storage;
};

// What the test connection's raw receive saw.
struct RawTransferRecord {
    std::vector<int> pieces;      // bytes of each step that brought bytes
    std::vector<char> bytes;      // everything received, in order
    int error = 0;                // the error of the last step
    bool completed = false;       // the last step returned false
    bool done = false;            // the handler has finished
};

// Shared between the test and the connection, which may outlive neither.
struct TestConnectionShared {
    std::mutex mutex;
    std::condition_variable changed;
    RawTransferRecord raw;
    // Bytes the raw receives have taken so far (the test resets it with
    // `raw`, before it starts one).
    size_t rawReceived = 0;
    bool destroyed = false;
    // How long the keep-alive job works, in milliseconds.
    int longWorkMs = 0;
    uint32_t keepAliveIntervalMs = CServerConnection::kDefaultKeepAliveIntervalMs;
    long long hardTimeoutSeconds = 15;
    // Received-file count the connection reports when it ends.
    int filesToCount = 0;
};

// Runs the real handler, plus three test commands:
//   eRecvMediaFile (body: the byte count in decimal): a raw receive loop
//     recorded in the shared record, then a code-only reply of its error;
//   eCheckMediaFilesList: StartLongTerm, `longWorkMs` of silent work,
//     StopLongTerm, a code-only reply 0;
//   eCountNewFiles: counts `filesToCount` received files;
//   eEndFileRecv: a reply whose payload UTF-8 cannot carry, so the framing
//     gives nothing to send.
class CTestServerConnection : public CServerConnection {
public:
    CTestServerConnection(CIncomingConnectionPool* pool, ConnType type,
                          std::shared_ptr<TestConnectionShared> shared)
        : CServerConnection(pool, type), m_shared(std::move(shared)) {
        SetKeepAliveIntervalMilliseconds(m_shared->keepAliveIntervalMs);
    }
    ~CTestServerConnection() override {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->destroyed = true;
        m_shared->changed.notify_all();
    }
    long long GetHardTransferTimeoutSeconds() const override {
        return m_shared->hardTimeoutSeconds;
    }
    bool HandleRequest() override {
        const int command = GetReceiveBuffer().GetCommandId();
        if (command == eRecvMediaFile) {
            m_lastRequestId = GetReceiveBuffer().GetRequestId();
            return RunRawReceive();
        }
        if (command == eCheckMediaFilesList) {
            m_lastRequestId = GetReceiveBuffer().GetRequestId();
            (void)StartLongTerm();
            // Stands for long work that sends nothing.
            OrvessaSleep(static_cast<uint32_t>(m_shared->longWorkMs));
            StopLongTerm();
            return SendCodeOnly(0);
        }
        if (command == eEndFileRecv) {
            m_lastRequestId = GetReceiveBuffer().GetRequestId();
            EndFileReceiveResponse response;
            response.path = std::wstring(1, static_cast<wchar_t>(0xD800));  // a lone surrogate
            return SendBuffer(response, 0);
        }
        if (command == eCountNewFiles) {
            for (int i = 0; i < m_shared->filesToCount; ++i) {
                CountReceivedFile();
            }
            return SendCodeOnly(0);
        }
        return CServerConnection::HandleRequest();
    }

private:
    bool RunRawReceive() {
        const long long size = std::stoll(std::string(GetReceiveBuffer().GetBody()));
        PrepareRecvBuffer(size);
        RawTransferRecord record;
        int error = 0;
        for (int step = 0; step < 100000; ++step) {
            int received = 0;
            const bool more = proceedHardRecv(error, received);
            if (error != 0) {
                break;
            }
            record.pieces.push_back(received);
            record.bytes.insert(record.bytes.end(), RawData(), RawData() + received);
            {
                std::lock_guard<std::mutex> lock(m_shared->mutex);
                m_shared->rawReceived += static_cast<size_t>(received);
                m_shared->changed.notify_all();
            }
            if (!more) {
                record.completed = true;
                break;
            }
        }
        record.error = error;
        record.done = true;
        {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            m_shared->raw = std::move(record);
            m_shared->changed.notify_all();
        }
        return SendCodeOnly(error) && error == 0;
    }

    std::shared_ptr<TestConnectionShared> m_shared;
};

class DirectConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_storage = PrepareSettingsAndStorage();
        m_core = CServerCore::Instance();
        m_core->SetServerIsReady();
        m_shared = std::make_shared<TestConnectionShared>();
    }

    void TearDown() override {
        m_client.Close();
        EXPECT_TRUE(m_pool.WaitUntilEmpty(test_support::DeadlineMs(5000)));
        EventDispatcher::Instance()->setHandler(nullptr);
    }

    // Hands a test connection of `type` to the pool; m_client is its peer.
    void Start(ConnType type) {
        test_support::LoopbackPair pair;
        ASSERT_TRUE(test_support::MakeLoopbackPair(&pair));
        auto* connection = new CTestServerConnection(&m_pool, type, m_shared);
        const int socket = pair.server.Release();
        if (!m_pool.addConnection(socket, connection)) {
            ::close(socket);
            FAIL() << "the pool refused the connection";
        }
        m_client.Adopt(std::move(pair.client));
    }

    // Waits until the connection's raw receive has taken `bytes` (at most
    // DeadlineMs(`timeoutMs`)).
    bool WaitForRawBytes(size_t bytes, int timeoutMs) {
        std::unique_lock<std::mutex> lock(m_shared->mutex);
        return m_shared->changed.wait_for(lock,
                                          std::chrono::milliseconds(test_support::DeadlineMs(timeoutMs)),
                                          [&] { return m_shared->rawReceived >= bytes; });
    }

    // Waits until the connection's raw receive has finished (at most
    // DeadlineMs(`timeoutMs`)).
    RawTransferRecord WaitForRaw(int timeoutMs) {
        std::unique_lock<std::mutex> lock(m_shared->mutex);
        m_shared->changed.wait_for(lock, std::chrono::milliseconds(test_support::DeadlineMs(timeoutMs)),
                                   [this] { return m_shared->raw.done; });
        return m_shared->raw;
    }

    CServerCore* m_core = nullptr;
    boost::filesystem::path m_storage;
    std::shared_ptr<TestConnectionShared> m_shared;
    CIncomingConnectionPool m_pool{4};
    test_support::CDeviceTestClient m_client;
};

}  // namespace connection_test
