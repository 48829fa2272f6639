// The facade's two composite operations, whose order matters: the hash
// cache is written only after the sync date was stored, and a device's
// registration goes only after its folder did.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "SurveyorTestSupport.h"
#include "foundation/AppPaths.h"
#include "foundation/CVRSettings.h"
#include "foundation/ResultCodes.h"
#include "foundation/TextHelpers.h"
#include "store/CFileHashes.h"
#include "store/CFileSurveyor.h"
#include "store/CMediaSyncFacade.h"
#include "store/CSettingsManager.h"
#include "support/StorageFolder.h"

using surveyor_test::ReadFile;
using surveyor_test::WriteFile;
namespace fs = boost::filesystem;

namespace {

std::string CachePath() { return GenerateLocalFileFullName("hashes.cfg"); }

// Each test starts with a fresh settings file, no registered devices and a new storage folder
// under the scratch root. m_store keeps that folder so tests can plant device folders in it and
// check what the facade moves or deletes.
class MediaSyncFacadeTest : public surveyor_test::ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        // The settings must be initialised before the "Devices" namespace is cleared and before
        // any Register call, since both go through CVRSettings.
        ASSERT_TRUE(CVRSettings::Initialize(utf8_to_utf16(GenerateLocalFileFullName("config.cfg"))));
        // Devices other tests registered could hold this test's names.
        (void)CVRSettings::RemoveNameSpace("Devices", true);
        // Bound once per process; the cache tests use the same file.
        ASSERT_TRUE(CFileHashes::Initialize(utf8_to_utf16(CachePath())));
        m_store = m_root / "Store";
        ASSERT_TRUE(test_support::UseNewStorageFolder(m_store));
    }

    // Registers a device through the authorisation path and expects kOk. EXPECT is used rather
    // than ASSERT, so a refusal is reported but the test still goes on with the returned device.
    static CSyncDevice Register(const std::wstring& name, const std::string& mac) {
        CSyncDevice device(name, mac);
        AuthorizationResponse response;
        EXPECT_EQ(result::kOk, CSettingsManager::AuthoriseDevice(device, response, true));
        return device;
    }

    fs::path m_store;
};

TEST_F(MediaSyncFacadeTest, SyncDateWritesTheHashCacheOnlyWhenStored) {
    const CSyncDate date(std::string("2024-05-06 07:08:09"));
    struct Case {
        const char* name;
        bool registered;
        int code;
    };
    // The two cases use different MACs and digests ('b' or 'c' repeated 64 times), so the cache
    // check can tell which device's entry reached the file.
    const Case kCases[] = {
        {"unknown device: settings refuse, cache untouched", false, result::kSettingsNotSaved},
        {"registered device: date stored, cache written", true, result::kOk},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string mac = c.registered ? "02:aa:00:00:00:01" : "02:aa:00:00:00:02";
        const CSyncDevice device =
            c.registered ? Register(L"Facade", mac) : CSyncDevice(L"Nobody", mac);
        const std::string digest(64, c.registered ? 'b' : 'c');
        (void)CFileHashes::AddFile(mac, "Photo/f.JPG", digest);
        // The cache file is deleted after AddFile. It can then exist afterwards only if
        // SetLastSyncDateForDevice itself wrote it.
        fs::remove(CachePath());

        // For the unknown device the call returns kSettingsNotSaved and the cache file stays
        // absent: when storing the date fails, the cache write is skipped.
        EXPECT_EQ(c.code, CMediaSyncFacade::Instance()->SetLastSyncDateForDevice(device, date));
        EXPECT_EQ(c.registered, fs::exists(CachePath()));
        if (c.registered) {
            EXPECT_NE(std::string::npos, ReadFile(CachePath()).find(digest));
            // Reading the date back by MAC shows it was stored in the settings, not only accepted
            // by the facade.
            EXPECT_EQ(date, CSettingsManager::GetDeviceByMAC(mac).lastSync);
        }
    }
}

TEST_F(MediaSyncFacadeTest, UnlinkKeepsTheRegistrationWhenTheFolderStays) {
    // The 0555 mode blocks the move only for a non-root user, so under root the first half of the
    // test could not hold.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root ignores the folder's mode";
    }
    const std::string mac = "02:aa:00:00:00:03";
    (void)Register(L"Stuck", mac);
    WriteFile(m_store / "Stuck" / "Photo" / "a.JPG", "a");
    // A read-only storage folder: the device folder cannot be moved aside.
    fs::permissions(m_store, fs::perms(0555));
    // With deleteFiles false the facade tries to move the folder aside. Here that fails, and the
    // registration key must survive the failure.
    const int code = CMediaSyncFacade::Instance()->UnlinkDevice(mac, false);
    // The mode is restored right after the call, before any expectation. A failing check then
    // cannot leave the tree read-only for the second call or for cleanup.
    fs::permissions(m_store, fs::perms(0777));
    EXPECT_NE(result::kOk, code);
    EXPECT_FALSE(CSettingsManager::GetKeyForDeviceMAC(mac).empty());
    EXPECT_TRUE(fs::exists(m_store / "Stuck" / "Photo" / "a.JPG"));

    // Once the folder is writable again, unlinking with deleteFiles true succeeds, drops the key
    // and removes the whole "Stuck" folder.
    EXPECT_EQ(result::kOk, CMediaSyncFacade::Instance()->UnlinkDevice(mac, true));
    EXPECT_TRUE(CSettingsManager::GetKeyForDeviceMAC(mac).empty());
    EXPECT_FALSE(fs::exists(m_store / "Stuck"));
}

TEST_F(MediaSyncFacadeTest, UnlinkOfAMacNoDeviceHasTouchesNoFolder) {
    struct Case {
        const char* name;
        std::string mac;
        bool deleteFiles;
        int code;
    };
    // An unregistered MAC gives kFailed whether deleting or moving aside, and the literal
    // "unknownMac" gives kPlaceholderDevice. The same unregistered MAC is used twice, so the
    // second case also sees anything the first left behind.
    const Case kCases[] = {
        {"unregistered, delete", "02:aa:00:00:00:04", true, result::kFailed},
        {"unregistered, move aside", "02:aa:00:00:00:04", false, result::kFailed},
        {"placeholder MAC", "unknownMac", true, result::kPlaceholderDevice},
    };
    // The user's own folder of the placeholder name, and a device that is
    // registered, both left alone.
    WriteFile(m_store / "unknownDevice" / "mine.txt", "mine");
    const CSyncDevice other = Register(L"Other", "02:aa:00:00:00:05");
    WriteFile(m_store / "Other" / "Photo" / "o.JPG", "o");
    // After every case, the user's "unknownDevice" file, the other device's photo and its
    // registration must all be as they were.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.code, CMediaSyncFacade::Instance()->UnlinkDevice(c.mac, c.deleteFiles));
        EXPECT_EQ("mine", ReadFile(m_store / "unknownDevice" / "mine.txt"));
        // No "unknownDevice (unlinked)" folder may appear, so a placeholder-named folder is not
        // moved aside either.
        EXPECT_FALSE(fs::exists(m_store / "unknownDevice (unlinked)"));
        EXPECT_EQ("o", ReadFile(m_store / "Other" / "Photo" / "o.JPG"));
        EXPECT_FALSE(CSettingsManager::GetKeyForDeviceMAC(other.mac).empty());
    }
}

TEST_F(MediaSyncFacadeTest, UnlinkOfARegistrationWithoutANameTouchesNoFolder) {
    const std::string mac = "02:aa:00:00:00:06";
    (void)Register(L"Named", mac);
    const std::string key = CSettingsManager::GetKeyForDeviceMAC(mac);
    // Only the DeviceName value under the device's key is removed. The key stays, so
    // GetKeyForDeviceMAC still finds the registration.
    ASSERT_TRUE(CVRSettings::RemoveValue("DeviceName", key, true));
    WriteFile(m_store / "unknownDevice" / "mine.txt", "mine");

    // An unknown MAC reads back with the name "unknownDevice". This unlink still succeeds and
    // drops the key, yet the user's folder of that name is left alone.
    EXPECT_EQ(result::kOk, CMediaSyncFacade::Instance()->UnlinkDevice(mac, true));
    EXPECT_TRUE(CSettingsManager::GetKeyForDeviceMAC(mac).empty());
    EXPECT_EQ("mine", ReadFile(m_store / "unknownDevice" / "mine.txt"));
}

}  // namespace
