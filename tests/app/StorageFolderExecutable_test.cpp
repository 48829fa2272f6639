// The running vortan-sync executable and its storage folder: the first
// start on a new application folder serves a phone at once; a storage disk
// that is unmounted is lost storage (nothing is made on its empty mount
// point, no list claims that nothing is stored, no move takes the mount
// point away) until it is mounted again, when devices are served without a
// restart; the site sees a storage folder put back without waiting for a
// phone; a newer version that fails to
// arrive leaves the stored one at its name; and a storage folder holding a
// control character is refused on every route before the file system sees
// it.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "foundation/CVRSettingsStore.h"
#include "foundation/ResultCodes.h"
#include "foundation/TextHelpers.h"
#include "store/CFileSurveyor.h"
#include "support/HttpTestClient.h"
#include "support/LoopDisk.h"
#include "support/StorageFolder.h"
#include "support/ServerProcess.h"

namespace storage_folder_executable {

using namespace end_to_end;
using test_support::CLoopDisk;
using test_support::CServerProcess;
using test_support::FreeLoopbackPort;

const char kPhoneMac[] = "02:00:00:00:31:01";
const char kNewerDate[] = "2024-02-01 08:00:00";

// A folder for one server below the test's own, not made yet.
std::string HomeFolder(const std::string& name) {
    const std::string home = ApplicationFolder() + name + "/";
    boost::system::error_code ignored;
    fs::remove_all(home, ignored);
    return home;
}

// The code the server answers a fresh sync handshake with; -1 when none.
int HandshakeCode(uint16_t port) {
    CDeviceTestClient probe;
    DeviceMessage reply;
    if (!probe.Connect(port) || !probe.Handshake(eConnSync, &reply)) {
        return -1;
    }
    return reply.code;
}

// `text` as a query value: every byte but letters, digits and "-._~" as %XX.
std::string QueryValue(const std::string& text) {
    std::string encoded;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += c;
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            encoded += escape;
        }
    }
    return encoded;
}

std::vector<std::string> EntriesOf(const fs::path& folder) {
    std::vector<std::string> entries;
    boost::system::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(it->path().filename().string());
    }
    return entries;
}

class StorageFolderExecutableTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(test_support::VortanSyncProgram()))
            << "build the vortan-sync target first";
    }

    CServerProcess m_server;
};

// A start that makes the application folder (or finds it without a
// settings file) is that folder's first run: the storage folder is made
// with its marker, and the first phone is served.
TEST_F(StorageFolderExecutableTest, FirstStartOnANewFolderServesAPhone) {
    for (const bool madeBefore : {false, true}) {
        SCOPED_TRACE(madeBefore ? "empty folder made before" : "no folder at all");
        const std::string home = HomeFolder(madeBefore ? "made home" : "new home");
        if (madeBefore) {
            fs::create_directories(home);
        }
        ASSERT_TRUE(m_server.Start(home, FreeLoopbackPort()));
        CDeviceTestClient phone;
        ASSERT_EQ(0, Pair(phone, m_server.Port(), L"Phone", kPhoneMac, m_server.Pin()));
        const std::string photo = Pattern(100 * 1024, 1);
        ASSERT_EQ(0, Upload(phone, "IMG_1.JPG", kPhotoFile, photo, Digest(photo)));
        EXPECT_EQ(Digest(photo), Digest(ReadFile(Storage(home) / "Phone" / "Photo" / "IMG_1.JPG")));
        EXPECT_TRUE(CFileSurveyor::HoldsStorageMarker(Storage(home)));
        phone.Close();
        EXPECT_EQ(0, m_server.Terminate(15000));
    }
}

TEST_F(StorageFolderExecutableTest, UnmountedDiskIsLostStorageUntilItIsMountedAgain) {
    const std::string unavailable = CLoopDisk::Unavailable();
    if (!unavailable.empty()) {
        GTEST_SKIP() << unavailable << ": the storage disk is a loop-mounted ext4";
    }
    const std::string home = HomeFolder("disk home");
    const std::string mountPoint = home + "disk";
    // Declared before the server, so the server ends before the disk goes.
    CLoopDisk disk(ApplicationFolder() + "storage.img", mountPoint);
    ASSERT_TRUE(disk.Create(32)) << disk.Failure();
    {
        // The settings give the whole disk to the server, as a user does.
        CVRSettingsStore settings(home + "config.cfg");
        ASSERT_TRUE(settings.LoadConfiguration());
        ASSERT_TRUE(settings.SetWString("MainFolder", "Media", utf8_to_utf16(mountPoint)));
    }
    CServerProcess server;
    ASSERT_TRUE(server.Start(home, FreeLoopbackPort()));
    // The disk holds "lost+found", so at its first start it is the storage.
    EXPECT_TRUE(CFileSurveyor::HoldsStorageMarker(mountPoint));
    CDeviceTestClient phone;
    ASSERT_EQ(0, Pair(phone, server.Port(), L"Phone", kPhoneMac, server.Pin()));
    const std::string first = Pattern(150 * 1024, 2);
    ASSERT_EQ(0, Upload(phone, "IMG_1.JPG", kPhotoFile, first, Digest(first)));

    ASSERT_TRUE(disk.UnmountLazily()) << disk.Failure();
    EXPECT_EQ(result::kStorageNotFound, HandshakeCode(server.Port()));
    EXPECT_EQ(eServerStorageLost, ServerStatus(server.Port()));
    // The phone that was connected before the disk went is told the same,
    // never that nothing is stored: a priority-1 device would take an
    // empty Sync Folder list for everything deleted.
    DeviceMessage reply;
    ASSERT_TRUE(phone.Request(eCheckMediaFilesList, FileListBody("IMG_1.JPG", kPhotoFile), &reply));
    EXPECT_EQ(result::kStorageNotFound, reply.code);
    ASSERT_TRUE(
        phone.Request(eBalanceFilesList, FileListBody("notes.txt", kSyncFolderFile), &reply));
    EXPECT_EQ(result::kStorageNotFound, reply.code);
    const std::string second = Pattern(120 * 1024, 3);
    EXPECT_NE(0, Upload(phone, "IMG_2.JPG", kPhotoFile, second, Digest(second)));
    // Nothing was made on the system disk under the mount point.
    EXPECT_TRUE(EntriesOf(mountPoint).empty());
    phone.Close();

    // The empty mount point is no storage to move: a move from it fails,
    // and the mount point stays for the disk, as do the settings.
    CDeviceTestClient admin;
    ASSERT_TRUE(admin.Connect(server.Port()));
    ASSERT_TRUE(admin.Handshake(eConnGui, &reply));
    ASSERT_TRUE(admin.Request(eSetPreferences,
                              std::string(kDeclaration) +
                                  "<Root><Preferences name=\"Disk Server\" storage=\"" + home +
                                  "elsewhere\" lang=\"en\" status=\"0\"/></Root>",
                              &reply));
    EXPECT_EQ(result::kRelocateNoSpace, reply.code);
    ASSERT_TRUE(admin.Request(eGetPreferences, "", &reply));
    EXPECT_EQ(mountPoint, CDeviceTestClient::ReadAttribute(reply.body, "Preferences", "storage"));
    EXPECT_EQ(std::to_string(eServerStorageLost),
              CDeviceTestClient::ReadAttribute(reply.body, "Preferences", "status"));
    EXPECT_TRUE(fs::is_directory(mountPoint));
    EXPECT_TRUE(EntriesOf(mountPoint).empty());
    EXPECT_FALSE(fs::exists(home + "elsewhere"));
    admin.Close();

    ASSERT_TRUE(disk.Mount()) << disk.Failure();
    EXPECT_EQ(0, HandshakeCode(server.Port()));
    EXPECT_EQ(eServerReady, ServerStatus(server.Port()));
    CDeviceTestClient again;
    ASSERT_EQ(0, PairAgain(again, server.Port(), L"Phone", kPhoneMac, server.Pin()));
    ASSERT_TRUE(again.Request(eCheckMediaFilesList, FileListBody("IMG_1.JPG", kPhotoFile), &reply));
    EXPECT_EQ(0, reply.code);
    EXPECT_EQ("", CDeviceTestClient::ReadAttribute(reply.body, "FileList.File", "relativepath"));
    ASSERT_EQ(0, Upload(again, "IMG_2.JPG", kPhotoFile, second, Digest(second)));
    EXPECT_EQ(Digest(first),
              Digest(ReadFile(fs::path(mountPoint) / "Phone" / "Photo" / "IMG_1.JPG")));
    EXPECT_EQ(Digest(second),
              Digest(ReadFile(fs::path(mountPoint) / "Phone" / "Photo" / "IMG_2.JPG")));
}

// The server state as the site reads it ("/query_status", no login, no
// handshake on the way); -1 when there is no answer.
int SiteState(uint16_t webPort) {
    const test_support::HttpReply reply = test_support::HttpGet(webPort, "/query_status");
    const std::string key = "'ServerState':'";
    const std::string::size_type at = reply.body.find(key);
    if (reply.status != 200 || at == std::string::npos) {
        return -1;
    }
    return std::atoi(reply.body.c_str() + at + key.size());
}

// A user who puts the storage back (mounts the disk again, renames the
// folder back) and looks at the site sees it served again, without waiting
// for a phone to connect; a folder without the marker in its place keeps
// the site saying that the storage is missing.
TEST_F(StorageFolderExecutableTest, SiteSeesTheStorageBackWithoutAPhone) {
    const std::string home = MakeHome("site sees storage");
    ASSERT_TRUE(m_server.Start(home, FreeLoopbackPort()));
    const std::string address = m_server.WaitForLine("Web site: ", 5000);
    ASSERT_EQ(0u, address.find("http://127.0.0.1:")) << address;
    const uint16_t webPort = static_cast<uint16_t>(std::stoi(address.substr(17)));
    ASSERT_TRUE(Eventually([&] { return SiteState(webPort) == eServerReady; }, 10000));

    const fs::path away = fs::path(home) / "away";
    fs::rename(Storage(home), away);
    EXPECT_EQ(result::kStorageNotFound, HandshakeCode(m_server.Port()));
    EXPECT_EQ(eServerStorageLost, SiteState(webPort));
    fs::create_directories(Storage(home));
    EXPECT_EQ(eServerStorageLost, SiteState(webPort));
    EXPECT_TRUE(fs::is_empty(Storage(home)));

    fs::remove(Storage(home));
    fs::rename(away, Storage(home));
    // The site asks every few seconds; no phone connects meanwhile.
    EXPECT_TRUE(Eventually([&] { return SiteState(webPort) == eServerReady; }, 10000))
        << "the site still shows state " << SiteState(webPort);
    EXPECT_EQ(0, HandshakeCode(m_server.Port()));
}

// The stored version moves aside only once the newer one is placed: a
// newer one with a wrong digest, or one whose phone goes away half way,
// leaves it at its name, and it is not asked for again.
TEST_F(StorageFolderExecutableTest, FailedUploadOfANewerVersionKeepsTheStoredOne) {
    const std::string home = MakeHome("newer version");
    ASSERT_TRUE(m_server.Start(home, FreeLoopbackPort()));
    const fs::path photos = Storage(home) / "Phone" / "Photo";
    const std::string stored = Pattern(200 * 1024, 4);
    const std::string newer = Pattern(300 * 1024, 5);
    CDeviceTestClient phone;
    ASSERT_EQ(0, Pair(phone, m_server.Port(), L"Phone", kPhoneMac, m_server.Pin()));
    ASSERT_EQ(0, Upload(phone, "IMG_1.JPG", kPhotoFile, stored, Digest(stored)));

    const auto storedVersionKept = [&](CDeviceTestClient& device) {
        EXPECT_EQ(Digest(stored), Digest(ReadFile(photos / "IMG_1.JPG")));
        EXPECT_FALSE(fs::exists(photos / "IMG_1 - 20240131_123456.JPG"));
        DeviceMessage reply;
        ASSERT_TRUE(
            device.Request(eCheckMediaFilesList, FileListBody("IMG_1.JPG", kPhotoFile), &reply));
        EXPECT_EQ(0, reply.code);
        EXPECT_EQ("",
                  CDeviceTestClient::ReadAttribute(reply.body, "FileList.File", "relativepath"));
    };
    EXPECT_EQ(result::kChecksumMismatch,
              Upload(phone, "IMG_1.JPG", kPhotoFile, newer, std::string(64, 'e'), 0, kNewerDate));
    storedVersionKept(phone);

    // Half of the newer version, then the phone is gone.
    ASSERT_TRUE(phone.Send(eRecvMediaFile,
                           TransferBody("IMG_1.JPG", kPhotoFile, std::to_string(newer.size()),
                                        Digest(newer), 0, kNewerDate)));
    ASSERT_TRUE(phone.SendRaw(newer.data(), newer.size() / 2));
    ASSERT_TRUE(Eventually(
        [&] {
            boost::system::error_code error;
            return fs::file_size(test_support::UploadTmpOf(photos / "IMG_1.JPG"), error) == newer.size() / 2 && !error;
        },
        10000));
    phone.Close();
    CDeviceTestClient again;
    ASSERT_EQ(0, PairAgain(again, m_server.Port(), L"Phone", kPhoneMac, m_server.Pin()));
    storedVersionKept(again);

    // The rest arrives: the newer version takes the name, the stored one
    // moves aside under its own date.
    DeviceMessage reply;
    ASSERT_TRUE(again.Request(eCheckMediaFilesList,
                              FileListBody("IMG_1.JPG", kPhotoFile, kNewerDate), &reply));
    const std::string offset =
        CDeviceTestClient::ReadAttribute(reply.body, "FileList.File", "lastreceivedbyte");
    ASSERT_EQ(std::to_string(newer.size() / 2), offset);
    ASSERT_EQ(0, Upload(again, "IMG_1.JPG", kPhotoFile, newer.substr(newer.size() / 2),
                        Digest(newer), newer.size() / 2, kNewerDate));
    EXPECT_EQ(Digest(newer), Digest(ReadFile(photos / "IMG_1.JPG")));
    EXPECT_EQ(Digest(stored), Digest(ReadFile(photos / "IMG_1 - 20240131_123456.JPG")));
}

// Every route to a new storage folder (the web site, an administration
// client's preferences) refuses a folder with a control character with
// 1001, and nothing changes: a line break would be shown without it and
// move the storage elsewhere, a NUL would reach the file system cut short
// at an existing folder, which a failed move then deleted.
TEST_F(StorageFolderExecutableTest, ControlCharacterFoldersAreRefusedOnEveryRoute) {
    const std::string home = MakeHome("control characters");
    ASSERT_TRUE(m_server.Start(home, FreeLoopbackPort()));
    const std::string password = m_server.WaitForLine("Web administration login: admin / ", 5000);
    const std::string address = m_server.WaitForLine("Web site: ", 5000);
    ASSERT_FALSE(password.empty());
    ASSERT_EQ(0u, address.find("http://127.0.0.1:")) << address;
    const uint16_t webPort = static_cast<uint16_t>(std::stoi(address.substr(17)));
    const std::string photo = Pattern(64 * 1024, 6);
    {
        CDeviceTestClient phone;
        ASSERT_EQ(0, Pair(phone, m_server.Port(), L"Phone", kPhoneMac, m_server.Pin()));
        ASSERT_EQ(0, Upload(phone, "IMG_1.JPG", kPhotoFile, photo, Digest(photo)));
    }
    // A relocation is refused while a device syncs; wait until none does.
    ASSERT_TRUE(Eventually([&] { return ServerStatus(m_server.Port()) == eServerReady; }, 10000));

    CDeviceTestClient admin;
    DeviceMessage reply;
    ASSERT_TRUE(admin.Connect(m_server.Port()));
    ASSERT_TRUE(admin.Handshake(eConnGui, &reply));
    ASSERT_TRUE(admin.Request(eGetPreferences, "", &reply));
    const std::string name = CDeviceTestClient::ReadAttribute(reply.body, "Preferences", "name");
    const std::string storage =
        CDeviceTestClient::ReadAttribute(reply.body, "Preferences", "storage");
    const std::string existing = home + "Empty";

    struct Case {
        const char* name;
        std::string folder;  // as the user gave it
        const char* inXml;   // the same in an XML attribute; null: XML cannot carry it
    };
    const Case kCases[] = {
        {"line break", home + "New\nLine", "New&#10;Line"},
        {"carriage return after an existing folder", existing + "\r", "Empty&#13;"},
        {"tab", home + "A\tB", "A&#9;B"},
        {"delete", home + "Del\x7f", "Del\x7f"},
        {"escape", home + "Esc\x1b", nullptr},
        {"NUL after an existing folder", existing + std::string(1, '\0') + "rest", nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(existing);
        const test_support::HttpReply page = test_support::HttpGet(
            webPort, "/ajax_change_mainfolder?MainFolder=" + QueryValue(c.folder),
            {test_support::BasicAuthorization("admin", password),
             "X-Requested-With: XMLHttpRequest"});
        EXPECT_EQ(200, page.status);
        EXPECT_EQ(std::to_string(result::kChangePathFailed), page.body);
        if (c.inXml != nullptr) {
            ASSERT_TRUE(admin.Request(eSetPreferences,
                                      std::string(kDeclaration) + "<Root><Preferences name=\"" +
                                          name + "\" storage=\"" + home + c.inXml +
                                          "\" lang=\"en\" status=\"0\"/></Root>",
                                      &reply));
            EXPECT_EQ(result::kChangePathFailed, reply.code);
        }
        // Nothing moved, nothing was made or deleted.
        ASSERT_TRUE(admin.Request(eGetPreferences, "", &reply));
        EXPECT_EQ(storage, CDeviceTestClient::ReadAttribute(reply.body, "Preferences", "storage"));
        EXPECT_EQ(Digest(photo), Digest(ReadFile(Storage(home) / "Phone" / "Photo" / "IMG_1.JPG")));
        EXPECT_TRUE(fs::is_directory(existing));
        EXPECT_TRUE(fs::is_empty(existing));
        if (c.folder.compare(0, existing.size(), existing) != 0) {
            EXPECT_FALSE(fs::exists(c.folder));
        }
    }
}

}  // namespace storage_folder_executable
