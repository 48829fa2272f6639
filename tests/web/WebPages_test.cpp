// Every page handler over real HTTP, in a logged-in session: its reply
// body as the pages read it, and what it changed in the server, the
// settings and the storage folder.

#include <boost/filesystem.hpp>

#include "store/CMediaSyncFacade.h"
#include "web/WebServerTestSupport.h"

namespace {

namespace fs = boost::filesystem;
using web_test::HttpReply;
using web_test::WebServerTest;

// A path as the pages send it: encodeURIComponent's escapes for '/' and
// ' ' (the test folders hold no other special characters).
std::string Encoded(const fs::path& path) {
    // Each byte of the path is copied as is except '/' and ' ', so "/tmp/moved storage" becomes
    // "%2Ftmp%2Fmoved%20storage"; the server decodes these back before using the folder.
    std::string encoded;
    for (const char c : path.string()) {
        encoded += c == '/' ? std::string("%2F") : c == ' ' ? std::string("%20") : std::string(1, c);
    }
    return encoded;
}

// The Languages field of the defaults reply must match this text exactly, so the order of the
// codes matters.
const char* const kLanguages = "en,de,fi,pl,ru,tr,fr,cs,sv,zh-rCN,zh-rTW";

class WebPagesTest : public WebServerTest {
protected:
    // The server is stopped and the name, the two devices and their dates are stored before Login
    // runs, so every reply below is read against this prepared state; Body sends the session id
    // that Login returns here.
    void SetUp() override {
        WebServerTest::SetUp();
        m_core = CServerCore::Instance();
        m_core->SetServerState(eServerStopped);
        ASSERT_EQ(0, m_core->SetServerName(L"Studio"));
        Register(L"Bob's <Tab>", "AA:BB");
        Register(L"Phone", "CC:DD");
        // Phone's sync date is stored with spaces and colons, but the devinfo reply shows it with
        // a dash between every part.
        ASSERT_EQ(0, CSettingsManager::SaveLastSyncDateForDevice("CC:DD", "2024-05-06 07:08:09"));
        // Bob's files came, but his sync never completed.
        ASSERT_EQ(0, CSettingsManager::SaveLastTransferDateForDevice("AA:BB", "2024-05-07 10:11:12"));
        // After this step the devinfo case expects Bob's transfer date as his lastFileDate, while
        // his lastSyncDate stays 'Never'.
        ASSERT_TRUE(CSettingsManager::SaveHeldTransferDates());
        m_session = Login();
    }
    void TearDown() override {
        // Every device a test put on the sync list through StartSyncing is taken off again. Tests
        // that take a device off themselves also clear m_syncing, so TearDown never removes it a
        // second time.
        for (const CSyncDevice& device : m_syncing) {
            m_core->RemoveDeviceFromSyncList(device);
        }
        m_core->SetServerState(eServerStopped);
        WebServerTest::TearDown();
    }

    void Register(const std::wstring& name, const std::string& mac) {
        CSyncDevice device(name, mac);
        AuthorizationResponse response;
        ASSERT_EQ(0, CSettingsManager::AuthoriseDevice(device, response, true));
    }
    // The device is recorded before it is added, so TearDown still removes it when the ASSERT
    // below fails.
    void StartSyncing(const std::wstring& name, const std::string& mac) {
        m_syncing.emplace_back(name, mac);
        ASSERT_EQ(0, m_core->AddDeviceToSyncList(m_syncing.back()));
    }
    // A wrong status or content type is reported without stopping the test. The body is returned
    // either way, so the caller's comparison still shows what came back.
    std::string Body(const std::string& target) {
        const HttpReply reply = Page(target, m_session);
        EXPECT_EQ(200, reply.status) << target;
        const auto type = reply.headers.find("content-type");
        EXPECT_TRUE(type != reply.headers.end() && type->second == "application/x-javascript")
            << target;
        return reply.body;
    }
    // The folder is read from the facade on every call, so the value follows a move or a
    // recreation made earlier in the same test.
    std::string StorageText() const {
        return utf16_to_utf8(CMediaSyncFacade::Instance()->GetMainFolderPathWStr());
    }

    CServerCore* m_core = nullptr;
    std::string m_session;
    std::vector<CSyncDevice> m_syncing;
};

TEST_F(WebPagesTest, ReadingPagesAnswerTheirRecords) {
    struct Case {
        const char* target;
        std::string body;
    };
    const Case kCases[] = {
        {"/ajax_get_msettings",
         "[{MainFolder:'" + StorageText() + "',InterfaceLanguage:'',ServerName:'Studio'}]"},
        {"/ajax_get_logical_drives", "[{DriveLetter:'/'}]"},
        {"/ajax_get_defaults", std::string("[{Languages:'") + kLanguages +
                                   "',Version:'2.2.42(pr. 4.0)',State:'2',OS:'MAC',GeneratedLogin:'0'}]"},
        {"/ajax_get_devinfo",
         "[{deviceName:'Bob\\'s \\u003cTab\\u003e',lastSyncDate:'Never',lastFileDate:'2024-05-07-10-11-12',shouldBeNotified:'1',"
         "allowBrowsing:'1',MAC:'AA:BB',DeviceType:'1',DeviceOS:'1'},"
         "{deviceName:'Phone',lastSyncDate:'2024-05-06-07-08-09',lastFileDate:'',shouldBeNotified:'1',"
         "allowBrowsing:'1',MAC:'CC:DD',DeviceType:'1',DeviceOS:'1'}]"},
        {"/ajax_get_iconnsett",
         "[{UseProxy:'0',HostAddress:'',HostPort:'0',EnableAuth:'0',ProxyUserName:'',"
         "ProxyPassword:''}]"},
        {"/ajax_check_updates", "0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(c.body, Body(c.target));
    }
    // After all six reading pages, m_events holds exactly one call, and that call is the one made
    // by the updates check.
    EXPECT_EQ(std::vector<std::string>{"updates"}, m_events.Calls());
}

TEST_F(WebPagesTest, StatusNamesTheSyncingDevicesWithoutALogin) {
    // With nothing syncing, the status reply has no Devices field. Once two devices sync,
    // ServerState changes from '2' to '1' and the names are listed as added, with the apostrophe
    // escaped.
    EXPECT_EQ("[{'bMediaSyncStarted':'true','ServerState':'2','PinLockouts':'0','PairingPaused':'0'}]", Get("/query_status").body);
    StartSyncing(L"A'1", "01");
    StartSyncing(L"B", "02");
    const HttpReply reply = Get("/query_status");
    EXPECT_EQ(200, reply.status);
    // Comparing the raw reply fixes the whole head: the order of the headers, the three framing
    // and sniffing headers, and the blank line. It also shows that this reply is sent without any
    // session cookie.
    EXPECT_EQ("HTTP/1.1 200 OK\r\nCache: no-cache\r\nCache-Control: no-cache\r\n"
              "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "Content-Type: application/x-javascript\r\n\r\n"
              "[{'bMediaSyncStarted':'true','ServerState':'1','PinLockouts':'0','PairingPaused':'0', 'Devices':['A\\'1','B']}]",
              reply.raw);
}

TEST_F(WebPagesTest, SettingPagesAnswerTheirCodesAndKeepWhatTheyStored) {
    struct Case {
        const char* target;
        const char* body;
    };
    // An empty name is accepted. "%25s" decodes to a literal "%s", which is stored unformatted.
    // For HostPort, "abc", 0 and 65536 are refused, but "8080x" is taken as 8080. "p%26amp%3Bw"
    // decodes to "p&amp;w", which is stored as "p&w".
    const Case kCases[] = {
        {"/ajax_change_servername?newname=", "0"},
        {"/ajax_change_servername?newname=Living%20Room%20%25s", "0"},
        {"/ajax_change_language?InterfaceLanguage=de", "0"},
        {"/ajax_change_iconnsett?HostPort=abc", "Invalid number of Host Port"},
        {"/ajax_change_iconnsett?UseProxy=TRUE&HostPort=0", "Invalid number of Host Port"},
        {"/ajax_change_iconnsett?UseProxy=TRUE&HostPort=65536", "Invalid number of Host Port"},
        {"/ajax_change_iconnsett?UseProxy=TRUE&HostAddress=proxy.lan&HostPort=8080x"
         "&EnableAuth=TRUE&ProxyUserName=me&ProxyPassword=p%26amp%3Bw",
         "0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(c.body, Body(c.target));
    }
    // A name beyond its bound gets the failure code and changes nothing.
    EXPECT_EQ("1", Body("/ajax_change_servername?newname=" +
                        std::string(CServerCore::kMaxServerNameBytes + 1, 'n')));
    // kMaxServerNameBytes + 1 is the shortest name that must fail. Because it is refused, the name
    // from the earlier case remains.
    EXPECT_EQ(L"Living Room %s", m_core->GetServerName());
    EXPECT_EQ("[{MainFolder:'" + StorageText() +
                  "',InterfaceLanguage:'de',ServerName:'Living Room %s'}]",
              Body("/ajax_get_msettings"));
    const CDataIConnOptions proxy = CMediaSyncFacade::Instance()->GetIConnOptions();
    EXPECT_TRUE(proxy.useProxy);
    EXPECT_EQ(8080, proxy.port);
    EXPECT_EQ(L"p&w", proxy.password);
    // The reply leaves ProxyPassword empty, even though "p&w" is stored.
    EXPECT_EQ("[{UseProxy:'1',HostAddress:'proxy.lan',HostPort:'8080',EnableAuth:'1',"
              "ProxyUserName:'me',ProxyPassword:''}]",
              Body("/ajax_get_iconnsett"));
}

TEST_F(WebPagesTest, DeviceFlagsTakeTheFirstPropertyParameter) {
    struct Case {
        const char* query;
        const char* body;
        bool notified;
        bool browsing;
    };
    // The cases run in order against the same device, and each starts from the flags the previous
    // one left. A query with no property, with an empty value or with an empty mac answers "" and
    // changes nothing. An unknown mac answers "1".
    const Case kCases[] = {
        {"mac=AA%3ABB&Notify=0", "0", false, true},
        {"mac=AA%3ABB&Browse=0", "0", false, false},
        {"mac=AA%3ABB&Notify=1", "0", true, false},
        {"mac=AA%3ABB", "", true, false},
        {"mac=AA%3ABB&Notify=", "", true, false},
        {"mac=&Notify=1", "", true, false},
        {"mac=ZZ&Notify=1", "1", true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(c.body, Body(std::string("/ajax_change_dsettings?") + c.query));
        const CSyncDevice device = CSettingsManager::GetDeviceByMAC("AA:BB");
        EXPECT_EQ(c.notified, device.shouldBeNotified);
        EXPECT_EQ(c.browsing, device.allowBrowsing);
    }
}

TEST_F(WebPagesTest, UnlinkDeletesOrMovesAsideAndWaitsWhileSyncing) {
    const fs::path bob = fs::path(StorageText()) / "Bob's <Tab>";
    const fs::path phone = fs::path(StorageText()) / "Phone";
    ASSERT_TRUE(fs::is_directory(bob));
    // With no device in the query, the unlink page answers an empty body.
    EXPECT_EQ("", Body("/ajax_unlink_device"));

    StartSyncing(L"Other", "EE:FF");
    // While another device is syncing, the unlink answers "101" and Bob's folder stays where it
    // is.
    EXPECT_EQ("101", Body("/ajax_unlink_device?AA%3ABB=TRUE"));
    EXPECT_TRUE(fs::is_directory(bob));
    m_core->RemoveDeviceFromSyncList(m_syncing.back());
    m_syncing.clear();

    // Both TRUE and FALSE leave nothing at the device's old folder path. Once both devices are
    // unlinked, devinfo answers an empty list.
    EXPECT_EQ("0", Body("/ajax_unlink_device?AA%3ABB=TRUE"));
    EXPECT_FALSE(fs::exists(bob));
    EXPECT_EQ("0", Body("/ajax_unlink_device?CC%3ADD=FALSE"));
    EXPECT_FALSE(fs::exists(phone));
    EXPECT_EQ("[]", Body("/ajax_get_devinfo"));
}

TEST_F(WebPagesTest, StorageFolderMovesOnlyWhenNobodySyncs) {
    const fs::path target = fs::path(ApplicationFolder()) / "moved storage";
    const std::string encoded = Encoded(target);
    // An empty MainFolder answers "ResendData" rather than a code, and it still leaves the server
    // ready.
    EXPECT_EQ("ResendData", Body("/ajax_change_mainfolder?MainFolder="));
    // Left as the end of the busy round trip leaves it: ready, media sync
    // being on.
    EXPECT_EQ(eServerReady, m_core->GetServerState());

    StartSyncing(L"Other", "EE:FF");
    // The move is refused with "1009" while any device syncs and with "101" while the server is
    // busy. Only when neither holds does it answer "0" and carry the device folders to the target.
    EXPECT_EQ("1009", Body("/ajax_change_mainfolder?MainFolder=" + encoded));
    EXPECT_FALSE(fs::exists(target));
    m_core->RemoveDeviceFromSyncList(m_syncing.back());
    m_syncing.clear();

    m_core->SetServerIsBusy(true);
    EXPECT_EQ("101", Body("/ajax_change_mainfolder?MainFolder=" + encoded));
    m_core->SetServerIsBusy(false);

    EXPECT_EQ("0", Body("/ajax_change_mainfolder?MainFolder=" + encoded));
    EXPECT_TRUE(fs::is_directory(target / "Phone"));
    EXPECT_NE(std::string::npos, Body("/ajax_get_msettings").find("moved storage"));
}

// A folder whose parent is missing gets its own answer, so the page can
// ask; only the confirmed move makes the parents, and the refusal made
// nothing.
TEST_F(WebPagesTest, AMoveUnderAMissingParentIsAskedForFirst) {
    const fs::path parent = fs::path(ApplicationFolder()) / "not there";
    const fs::path target = parent / "deeper" / "Store";
    // The folder is removed first so a leftover from an earlier run cannot make the parent exist.
    fs::remove_all(parent);
    // Without MakeParents the move answers "1007 ParentMissing" and creates no folders; the same
    // target with MakeParents=1 succeeds.
    EXPECT_EQ("1007 ParentMissing", Body("/ajax_change_mainfolder?MainFolder=" + Encoded(target)));
    EXPECT_FALSE(fs::exists(parent));
    EXPECT_EQ("0", Body("/ajax_change_mainfolder?MainFolder=" + Encoded(target) +
                        "&MakeParents=1"));
    EXPECT_TRUE(fs::is_directory(target / "Phone"));
}

TEST_F(WebPagesTest, RecreatedStorageLeavesOnlyTheLostState) {
    // The folder is deleted on disk and the server is marked as having lost it. The recreate page
    // then has to restore both the folder and a state other than eServerStorageLost.
    fs::remove_all(StorageText());
    m_core->SetStorageLost(true);
    EXPECT_EQ("0", Body("/ajax_recreate_mainfolder"));
    EXPECT_TRUE(fs::is_directory(StorageText()));
    EXPECT_NE(eServerStorageLost, m_core->GetServerState());

    // A server that is syncing stays so.
    StartSyncing(L"Other", "EE:FF");
    // Recreating the folder does not change the syncing state: after the call the server is still
    // eServerSyncing.
    EXPECT_EQ("0", Body("/ajax_recreate_mainfolder"));
    EXPECT_EQ(eServerSyncing, m_core->GetServerState());
}

TEST_F(WebPagesTest, MediaSyncSwitchesOnOnlyForTrueInCapitals) {
    // "true" in lower case still answers Result '0', but enable stays 0 and the status reply
    // reports 'false'. Only "TRUE" switches the service on.
    EXPECT_EQ("[{Result:'0',State:'2'}]", Body("/ajax_mediasync_control?SetMediaSyncEnabled=true"));
    EXPECT_EQ(0, m_core->GetServiceConfig().enable);
    EXPECT_EQ("[{'bMediaSyncStarted':'false','ServerState':'2','PinLockouts':'0','PairingPaused':'0'}]", Get("/query_status").body);
    const std::string on = Body("/ajax_mediasync_control?SetMediaSyncEnabled=TRUE");
    EXPECT_EQ(0u, on.find("[{Result:'0',State:'"));
    EXPECT_EQ(1, m_core->GetServiceConfig().enable);

    m_core->SetServerIsBusy(true);
    // While the server is busy, any value answers Result '101' with State '4', and the enable flag
    // is left as it was.
    EXPECT_EQ("[{Result:'101',State:'4'}]", Body("/ajax_mediasync_control?SetMediaSyncEnabled=x"));
    EXPECT_EQ(1, m_core->GetServiceConfig().enable);
}

TEST_F(WebPagesTest, EveryPinPageShowsANewPinAndOnlyTheLastPairs) {
    // Each authinfo request makes a new PIN. The body is the prefix, four PIN characters and then
    // "'}]", which is why its size is the prefix plus 7.
    const std::string first = Body("/ajax_get_authinfo");
    const std::string second = Body("/ajax_get_authinfo");
    const std::string prefix = "[{Login:'admin',Password:'',PIN:'";
    ASSERT_EQ(0u, first.find(prefix));
    ASSERT_EQ(prefix.size() + 7, second.size());
    const std::string pin = second.substr(prefix.size(), 4);
    EXPECT_EQ(m_core->GetPINCode(), pin);
    EXPECT_TRUE(m_core->CheckPINCode(pin));
    const std::string earlier = first.substr(prefix.size(), 4);
    // The earlier PIN checks only if it happens to equal the newest one, so a repeated random PIN
    // does not fail the test.
    EXPECT_EQ(earlier == pin, m_core->CheckPINCode(earlier));
}

TEST_F(WebPagesTest, FolderPickerListsAbsoluteFoldersOnly) {
    const fs::path tree = fs::path(ApplicationFolder()) / "picker";
    fs::create_directories(tree / "Alpha" / "inner");
    fs::create_directories(tree / "beta");
    web_test::WriteFile(tree / "photo.jpg", "x");
    // Only absolute paths are answered ("picker" alone gets ""), so the tree path is made
    // canonical first.
    const std::string encoded = Encoded(fs::canonical(tree));
    struct Case {
        std::string target;
        std::string body;
    };
    // Only folders are listed by subdirs, each with a flag for whether it has folders inside. A
    // path containing ".." answers "[]". Empty, relative, NUL-ended and missing paths answer an
    // empty body.
    const Case kCases[] = {
        {"/ajax_load_subdirs?Folder=" + encoded,
         "[{DirectoryName:'Alpha',HasSubDirs:'1'},{DirectoryName:'beta',HasSubDirs:'0'}]"},
        {"/ajax_load_subdirs?Folder=" + encoded + "%2FAlpha%2F..%2Fbeta", "[]"},
        {"/ajax_load_files?Folder=" + encoded, "[{FileName:'photo.jpg'}]"},
        {"/ajax_load_subdirs?Folder=", ""},
        {"/ajax_load_subdirs?Folder=picker", ""},
        {"/ajax_load_files?Folder=", ""},
        {"/ajax_load_subdirs?Folder=" + encoded + "%00", ""},
        {"/ajax_load_subdirs?Folder=" + encoded + "%2Fmissing", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(c.body, Body(c.target));
    }
}

TEST_F(WebPagesTest, LongListingArrivesWhole) {
    const fs::path tree = fs::path(ApplicationFolder()) / "many";
    // Each of the 600 names has four digits, so text order matches number order. At about 44 bytes
    // per entry the reply comes to roughly 26,400 bytes, which is over the 20000 checked below.
    for (int i = 0; i < 600; ++i) {
        fs::create_directories(tree / ("folder" + std::to_string(1000 + i)));
    }
    const std::string body = Body("/ajax_load_subdirs?Folder=" + Encoded(fs::canonical(tree)));
    EXPECT_GT(body.size(), 20000u);
    EXPECT_EQ(0u, body.find("[{DirectoryName:'folder1000',HasSubDirs:'0'}"));
    const std::string last = "{DirectoryName:'folder1599',HasSubDirs:'0'}]";
    // Finding folder1599's entry exactly at the end shows the body was not cut short.
    EXPECT_EQ(body.size() - last.size(), body.find(last));
}

}  // namespace
