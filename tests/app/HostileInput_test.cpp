// Hostile input against the running vortan-sync executable: broken frame
// lengths, unknown commands, bodies that are not XML or nest without end,
// invalid UTF-8, paths that try to climb out of the storage folder, an
// upload of 2^63 bytes, idle sockets. Each is answered by a close or by
// its result code; none may crash the server, and after each a fresh
// client still hand-shakes.

#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"
#include "foundation/ResultCodes.h"
#include "server/CServerConnection.h"
#include "support/Deadline.h"
#include "support/LoopbackSockets.h"
#include "support/ServerProcess.h"

namespace {

using namespace end_to_end;
using test_support::CServerProcess;

const char kHostileMac[] = "02:00:00:00:30:01";

// Where the connection stands when the hostile bytes go out.
enum class Stage {
    kFresh,       // just connected: the listener reads the first message
    kHandshaken,  // sync handshake done, authorisation awaited
    kSync,        // paired sync connection
};

// What the server must do with them.
enum class Expect {
    kClose,         // close without answering
    kCode,          // answer with `code` and stay in step
    kCodeAndClose,  // answer with `code`, then close
    kIgnore,        // answer nothing and stay in step
    kSurvive,       // anything but a crash: an answer or a close
};

struct Case {
    const char* name;
    Stage stage;
    std::vector<char> bytes;
    Expect expect;
    int code = 0;
};

// A header with any length word, as no honest writer makes it.
std::vector<char> Header(int32_t length, int command, int requestId) {
    const uint32_t words[4] = {htonl(static_cast<uint32_t>(length)), 0,
                               htonl(static_cast<uint32_t>(command)),
                               htonl(static_cast<uint32_t>(requestId))};
    std::vector<char> bytes(16);
    std::memcpy(bytes.data(), words, sizeof words);
    return bytes;
}

std::vector<char> Frame(int command, const std::string& body) {
    return CDeviceTestClient::Frame(command, 7, body);
}

std::vector<char> Join(std::vector<char> head, const std::string& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

std::string Nested(size_t depth) {
    std::string text = std::string(kDeclaration) + "<Root>";
    text.reserve(text.size() + depth * 3);
    for (size_t i = 0; i < depth; ++i) {
        text += "<a>";
    }
    return text;
}

std::string Authorisation(const std::string& utf8Name, const std::string& mac = kHostileMac,
                          const std::string& pin = "0000") {
    std::string body = CDeviceTestClient::AuthorisationBody(L"NAME", mac, pin);
    body.replace(body.find("NAME"), 4, utf8Name);
    return body;
}

std::string FetchBody(const std::string& owner, const std::string& relative, int type) {
    return std::string(kDeclaration) + "<Root><FileExt ownermac=\"" + owner +
           "\" relativepath=\"" + relative + "\" filetype=\"" + std::to_string(type) +
           "\" lastmoddate=\"" + kDate +
           "\" lastreceivedbyte=\"0\"/><FileScaleType type=\"0\"/></Root>";
}

std::string SyncFolderFetchBody(const std::string& owner, const std::string& relative) {
    return std::string(kDeclaration) + "<Root><BalancedFile relp=\"" + relative +
           "\" lrb=\"0\" ownermac=\"" + owner + "\"/></Root>";
}

// A 2005 of three bytes at `relative`, the bytes behind it.
std::vector<char> SmallUpload(const std::string& relative, int type) {
    return Join(Frame(eRecvMediaFile, TransferBody(relative, type, "3", Digest("abc"), 0)), "abc");
}

// Every file or folder below the test's application folder whose name
// begins with "evil": the traversal cases name their targets so.
std::vector<std::string> EscapedFiles() {
    std::vector<std::string> found;
    boost::system::error_code error;
    for (fs::recursive_directory_iterator it(ApplicationFolder(), error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().string().rfind("evil", 0) == 0) {
            found.push_back(it->path().string());
        }
    }
    return found;
}

class HostileInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(test_support::VortanSyncProgram()))
            << "build the vortan-sync target first";
        m_home = MakeHome("hostile");
        ASSERT_TRUE(m_server.Start(m_home, test_support::FreeLoopbackPort()));
        // Registered once, so later authorisations need no PIN and a
        // stored photo exists to be asked for.
        CDeviceTestClient phone;
        ASSERT_EQ(0, Pair(phone, m_server.Port(), L"Phone", kHostileMac, m_server.Pin()));
        ASSERT_EQ(0, Upload(phone, "IMG_1.JPG", kPhotoFile, "photo", Digest("photo")));
    }

    // Brings a new connection to `stage`; false when it could not.
    bool Reach(CDeviceTestClient& device, Stage stage) {
        DeviceMessage reply;
        switch (stage) {
            case Stage::kFresh:
                return device.Connect(m_server.Port());
            case Stage::kHandshaken:
                return device.Connect(m_server.Port()) && device.Handshake(eConnSync, &reply) &&
                       reply.code == 0;
            case Stage::kSync:
                return PairAgain(device, m_server.Port(), L"Phone", kHostileMac, "") == 0;
        }
        return false;
    }

    void Run(const Case& c) {
        SCOPED_TRACE(c.name);
        CDeviceTestClient device(3000);
        ASSERT_TRUE(Reach(device, c.stage));
        // A send may fail once the server has closed on a prefix.
        (void)device.SendRaw(c.bytes.data(), c.bytes.size());
        DeviceMessage reply;
        switch (c.expect) {
            case Expect::kClose:
                EXPECT_FALSE(device.ReadReply(&reply)) << "answered with code " << reply.code;
                EXPECT_TRUE(device.WaitForServerClose(5000));
                break;
            case Expect::kCode:
                ASSERT_TRUE(device.ReadReply(&reply));
                EXPECT_EQ(c.code, reply.code);
                ExpectInStep(device);
                break;
            case Expect::kCodeAndClose:
                ASSERT_TRUE(device.ReadReply(&reply));
                EXPECT_EQ(c.code, reply.code);
                EXPECT_TRUE(device.WaitForServerClose(5000));
                break;
            case Expect::kIgnore:
                EXPECT_TRUE(device.ExpectSilence(300));
                ExpectInStep(device);
                break;
            case Expect::kSurvive:
                (void)device.ReadReply(&reply);
                break;
        }
        device.Close();
        EXPECT_TRUE(m_server.IsRunning()) << "exit status " << m_server.ExitStatus();
        ASSERT_TRUE(FreshHandshakeWorks(m_server.Port()));
    }

    // The connection still reads messages in step: a request after the
    // hostile one is answered as usual.
    static void ExpectInStep(CDeviceTestClient& device) {
        DeviceMessage reply;
        ASSERT_TRUE(device.Request(eGetSaves,
                                   std::string(kDeclaration) + "<Root><Save name=\"n\"/></Root>",
                                   &reply));
        EXPECT_EQ(3000, reply.commandId);
    }

    std::string m_home;
    CServerProcess m_server;
};

TEST_F(HostileInputTest, BrokenFramesAndBodiesAreClosedOrIgnored) {
    const std::string handshake = CDeviceTestClient::HandshakeBody(kApplicationMarker, eConnSync);
    const Case kCases[] = {
        // The listener's look at the first message.
        {"length 0x7FFFFFFF first", Stage::kFresh, Join(Header(0x7FFFFFFF, 1001, 1), handshake),
         Expect::kClose},
        {"length -1 first", Stage::kFresh, Join(Header(-1, 1001, 1), handshake), Expect::kClose},
        {"length INT_MIN first", Stage::kFresh, Join(Header(INT32_MIN, 1001, 1), handshake),
         Expect::kClose},
        {"empty first message", Stage::kFresh, Header(0, 1001, 1), Expect::kClose},
        {"command 1000 first", Stage::kFresh, Frame(1000, handshake), Expect::kClose},
        {"command 9999 first", Stage::kFresh, Frame(9999, handshake), Expect::kClose},
        {"handshake not XML", Stage::kFresh, Frame(eHandShakeRequest, "not xml at all"),
         Expect::kClose},
        {"handshake nested 100,000 deep", Stage::kFresh,
         Frame(eHandShakeRequest, Nested(100000)), Expect::kClose},
        {"handshake marker invalid UTF-8", Stage::kFresh,
         Frame(eHandShakeRequest, CDeviceTestClient::HandshakeBody("{\xff\xfe}", eConnSync)),
         Expect::kClose},
        {"garbage bytes", Stage::kFresh, std::vector<char>(64, '\xA5'), Expect::kClose},

        // Awaiting authorisation: the small body limit and the parser.
        {"length 0x7FFFFFFF awaiting authorisation", Stage::kHandshaken,
         Header(0x7FFFFFFF, eAuthorise, 2), Expect::kClose},
        {"length -1 awaiting authorisation", Stage::kHandshaken, Header(-1, eAuthorise, 2),
         Expect::kClose},
        {"command 1000 awaiting authorisation", Stage::kHandshaken,
         Frame(1000, Authorisation("Phone")), Expect::kClose},
        {"command 9999 awaiting authorisation", Stage::kHandshaken,
         Frame(9999, Authorisation("Phone")), Expect::kClose},
        {"authorisation not XML", Stage::kHandshaken, Frame(eAuthorise, "<Root><Device name="),
         Expect::kClose},
        {"authorisation nested 100,000 deep", Stage::kHandshaken,
         Frame(eAuthorise, Nested(100000)), Expect::kClose},
        {"authorisation nested 20,000 deep", Stage::kHandshaken,
         Frame(eAuthorise, Nested(20000)), Expect::kClose},

        // Authorised: the large body limit, unknown commands, the parser.
        {"length 0x7FFFFFFF authorised", Stage::kSync, Header(0x7FFFFFFF, eGetSaves, 3),
         Expect::kClose},
        {"length -1 authorised", Stage::kSync, Header(-1, eGetSaves, 3), Expect::kClose},
        // Outside 1001..9998 the transport ends the connection; inside it a
        // command nobody handles is passed over.
        {"command 1000 authorised", Stage::kSync, Frame(1000, "<Root/>"), Expect::kClose},
        {"command 9999 authorised", Stage::kSync, Frame(9999, "<Root/>"), Expect::kClose},
        {"command 9999 without a body", Stage::kSync, Header(0, 9999, 3), Expect::kClose},
        {"command -1 authorised", Stage::kSync, Header(0, -1, 3), Expect::kClose},
        {"command 9998 authorised", Stage::kSync, Frame(9998, "<Root/>"), Expect::kIgnore},
        {"unassigned command 1006", Stage::kSync, Frame(1006, "not xml"), Expect::kIgnore},
        {"file list not XML", Stage::kSync, Frame(eCheckMediaFilesList, "\x01\x02 not xml"),
         Expect::kClose},
        {"file list nested 100,000 deep", Stage::kSync,
         Frame(eCheckMediaFilesList, Nested(100000)), Expect::kClose},
        {"upload not XML", Stage::kSync, Frame(eRecvMediaFile, "]]>"), Expect::kClose},
    };
    for (const Case& c : kCases) {
        Run(c);
    }
}

TEST_F(HostileInputTest, InvalidTextAndHugeSizesGetACode) {
    const Case kCases[] = {
        {"device name invalid UTF-8", Stage::kHandshaken,
         Frame(eAuthorise, Authorisation("Ph\xff\xfe\xc3one")), Expect::kSurvive},
        {"file list path invalid UTF-8", Stage::kSync,
         Frame(eCheckMediaFilesList, FileListBody("IMG_\xc3\x28.JPG", kPhotoFile)),
         Expect::kSurvive},
        {"upload path invalid UTF-8", Stage::kSync, SmallUpload("IMG_\xed\xa0\x80.JPG", kPhotoFile),
         Expect::kCode, result::kFilesystemError},
        {"fetch path invalid UTF-8", Stage::kSync,
         Frame(eGetMediaFile, FetchBody(kHostileMac, "\xf8\x88\x80\x80\x80", kPhotoFile)),
         Expect::kSurvive},
        // A size the receive buffer cannot count is no size: the bytes
        // behind it cannot be skipped, so the reply (before any byte is
        // read) is followed by a close, and the server is not put out of
        // space for it.
        {"upload of 2^63 bytes", Stage::kSync,
         Frame(eRecvMediaFile, TransferBody("huge.MOV", kVideoFile, "9223372036854775808",
                                            std::string(64, 'a'), 0)),
         Expect::kCodeAndClose, result::kFilesystemError},
        {"upload of 2^64 - 1 bytes", Stage::kSync,
         Frame(eRecvMediaFile, TransferBody("huge.MOV", kVideoFile, "18446744073709551615",
                                            std::string(64, 'a'), 0)),
         Expect::kCodeAndClose, result::kFilesystemError},
        // The largest size it counts meets the free-space check.
        {"upload of 2^63 - 1 bytes", Stage::kSync,
         Frame(eRecvMediaFile, TransferBody("huge.MOV", kVideoFile, "9223372036854775807",
                                            std::string(64, 'a'), 0)),
         Expect::kCodeAndClose, result::kNotEnoughSpace},
        {"upload size beyond 64 bits", Stage::kSync,
         Frame(eRecvMediaFile, TransferBody("huge.MOV", kVideoFile, "99999999999999999999999",
                                            std::string(64, 'a'), 0)),
         Expect::kCodeAndClose, result::kFilesystemError},
        {"upload size negative", Stage::kSync,
         Frame(eRecvMediaFile,
               TransferBody("huge.MOV", kVideoFile, "-5", std::string(64, 'a'), 0)),
         Expect::kCodeAndClose, result::kFilesystemError},
    };
    for (const Case& c : kCases) {
        Run(c);
    }
    EXPECT_FALSE(fs::exists(Storage(m_home) / "Phone" / "Video" / "huge.MOV"));
}

TEST_F(HostileInputTest, TraversalInEveryPathFieldReachesNothingOutside) {
    const std::string pin = m_server.Pin();
    const std::vector<char> joinedUpload = SmallUpload("named.JPG", kPhotoFile);
    const Case kCases[] = {
        {"upload ../../../evil", Stage::kSync, SmallUpload("../../../evil", kCustomFile),
         Expect::kCode, result::kFilesystemError},
        {"upload a/../../evil", Stage::kSync, SmallUpload("a/../../evil", kCustomFile),
         Expect::kCode, result::kFilesystemError},
        {"upload absolute", Stage::kSync, SmallUpload(ApplicationFolder() + "abs", kSyncFolderFile),
         Expect::kCode, result::kFilesystemError},
        {"late digest ../../evil", Stage::kSync,
         Frame(eEndFileRecv, TransferBody("../../evil", kCustomFile, "0", Digest("abc"), 0)),
         Expect::kCode, result::kFilesystemError},
        {"file list ../../evil", Stage::kSync,
         Frame(eCheckMediaFilesList, FileListBody("../../evil-list", kCustomFile)),
         Expect::kCode, result::kOk},
        {"sync folder list ../../evil", Stage::kSync,
         Frame(eBalanceFilesList, FileListBody("../../../evil-balance", kSyncFolderFile)),
         Expect::kCode, result::kOk},
        {"fetch ../../../config.cfg", Stage::kSync,
         Frame(eGetMediaFile, FetchBody(kHostileMac, "../../../config.cfg", kCustomFile)), Expect::kCode,
         result::kFileNotFound},
        {"fetch absolute config.cfg", Stage::kSync,
         Frame(eGetMediaFile, FetchBody(kHostileMac, m_home + "config.cfg", kCustomFile)), Expect::kCode,
         result::kFileNotFound},
        {"fetch with owner ..", Stage::kSync,
         Frame(eGetMediaFile, FetchBody("..", "config.cfg", kCustomFile)), Expect::kCode,
         result::kFileNotFound},
        {"sync folder fetch ../../../config.cfg", Stage::kSync,
         Frame(eGetBalancedFile, SyncFolderFetchBody(kHostileMac, "../../../config.cfg")), Expect::kCode,
         result::kFileNotFound},
        {"sync folder fetch absolute", Stage::kSync,
         Frame(eGetBalancedFile, SyncFolderFetchBody(kHostileMac, m_home + "config.cfg")), Expect::kCode,
         result::kFileNotFound},
        // Device names are paths too: a new device's folder is named after
        // its name. Each is a new MAC with the right PIN, refused as a folder
        // that cannot be made; an upload follows in the same write, so a
        // device folder made from the name anyway would receive a file.
        {"device named ../evil-name", Stage::kHandshaken,
         Join(Frame(eAuthorise, Authorisation("../evil-name", "02:00:00:00:30:11", pin)),
              std::string(joinedUpload.begin(), joinedUpload.end())),
         Expect::kCodeAndClose, result::kFilesystemError},
        {"device named ..", Stage::kHandshaken,
         Join(Frame(eAuthorise, Authorisation("..", "02:00:00:00:30:12", pin)),
              std::string(joinedUpload.begin(), joinedUpload.end())),
         Expect::kCodeAndClose, result::kFilesystemError},
        {"device named a/../../evil-deep", Stage::kHandshaken,
         Join(Frame(eAuthorise, Authorisation("a/../../evil-deep", "02:00:00:00:30:13", pin)),
              std::string(joinedUpload.begin(), joinedUpload.end())),
         Expect::kCodeAndClose, result::kFilesystemError},
    };
    for (const Case& c : kCases) {
        Run(c);
    }
    // Let the uploads behind the authorisations finish before looking.
    EXPECT_TRUE(FreshHandshakeWorks(m_server.Port()));
    EXPECT_EQ(std::vector<std::string>{}, EscapedFiles());
    EXPECT_FALSE(fs::exists(ApplicationFolder() + "abs"));
    // A device folder named ".." would be the application folder itself.
    EXPECT_FALSE(fs::exists(fs::path(m_home) / "Photo"));
    EXPECT_FALSE(fs::exists(Storage(m_home) / "Phone" / "Sync Folder" /
                            fs::path(ApplicationFolder() + "abs").relative_path()));
    // What the paths aimed at is untouched.
    EXPECT_NE(std::string::npos, ReadFile(fs::path(m_home) / "config.cfg").find(kHostileMac));
}

TEST_F(HostileInputTest, SplitHandshakeIsAnswered) {
    const std::vector<char> frame =
        Frame(eHandShakeRequest, CDeviceTestClient::HandshakeBody(kApplicationMarker, eConnSync));
    const size_t kSplits[] = {1, 8, 16, 40, frame.size() - 1};
    for (size_t split : kSplits) {
        SCOPED_TRACE(split);
        CDeviceTestClient device;
        ASSERT_TRUE(device.Connect(m_server.Port()));
        ASSERT_TRUE(device.SendRaw(frame.data(), split));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ASSERT_TRUE(device.SendRaw(frame.data() + split, frame.size() - split));
        DeviceMessage reply;
        ASSERT_TRUE(device.ReadReply(&reply));
        EXPECT_EQ(0, reply.code);
    }
}

TEST_F(HostileInputTest, ThirtyIdleConnectionsDoNotStarveTheListener) {
    std::vector<std::unique_ptr<CDeviceTestClient>> idle;
    for (int i = 0; i < 30; ++i) {
        idle.push_back(std::make_unique<CDeviceTestClient>());
        ASSERT_TRUE(idle.back()->Connect(m_server.Port())) << i;
    }
    // Each idle socket says nothing; a real device behind them is still
    // answered, and soon (well inside the idle sockets' own wait).
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(FreshHandshakeWorks(m_server.Port()));
    CDeviceTestClient phone;
    EXPECT_EQ(0, PairAgain(phone, m_server.Port(), L"Phone", kHostileMac, ""));
    EXPECT_EQ(0, Upload(phone, "IMG_2.JPG", kPhotoFile, "second", Digest("second")));
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              test_support::Deadline(std::chrono::seconds(4)))
        << "the listener waited on the idle sockets";
    // The idle sockets are given up on by the server, not kept for ever.
    for (auto& socket : idle) {
        EXPECT_TRUE(socket->WaitForServerClose(20000));
    }
    EXPECT_TRUE(m_server.IsRunning());
    EXPECT_TRUE(FreshHandshakeWorks(m_server.Port()));
}

}  // namespace
