// The device registry: admission rules and codes, renames that follow the
// device's folder, concurrent registrations, properties, dates, saves with
// names the file cannot carry as they are, and unlinking.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SettingsManagerTestSupport.h"
#include "foundation/SettingsTestSupport.h"
#include "foundation/ResultCodes.h"
#include "store/CSyncDate.h"
#include "store/SyncDefaults.h"
#include "support/FileContents.h"

namespace fs = boost::filesystem;
using settings_manager_test::ConfigPath;
using settings_manager_test::SettingsManagerTest;

namespace {

using test_support::ReadWholeFile;

// Reads the value `name` under `key` as text. An absent value gives "<missing>", which no expected
// date or number in these tests equals, so a missing value fails the check instead of passing as
// an empty string.
std::string Stored(const std::string& key, const char* name) {
    return CVRSettings::GetStdString(name, key, "<missing>", true);
}

}  // namespace

// Each test starts with Anna registered: a stored 1080x1920 display, past sync and auth dates, a
// "Sync Folder" in her device folder, and a photo.jpg. That photo shows where her folder ended up
// after a rename.
class AuthoriseDeviceTest : public SettingsManagerTest {
protected:
    void SetUp() override {
        SettingsManagerTest::SetUp();
        // Anna is registered with a display of her own and a past sync.
        m_annaKey = Register(L"Anna", "mac-anna");
        // Every case below expects Anna at Device0, so a device admitted later in these tests
        // takes Device1.
        ASSERT_EQ("Devices/Device0", m_annaKey);
        ASSERT_TRUE(CVRSettings::SetInt("DisplWidth", m_annaKey, 1080, true));
        ASSERT_TRUE(CVRSettings::SetInt("DisplHeight", m_annaKey, 1920, true));
        ASSERT_TRUE(CVRSettings::SetStdString("SyncDate", m_annaKey, "2023-05-06 07:08:09", true));
        ASSERT_TRUE(CVRSettings::SetStdString("AuthDate", m_annaKey, "2023-05-06 07:00:00", true));
        ASSERT_TRUE(fs::is_directory(DeviceFolder(L"Anna") / "Sync Folder"));
        // The single byte "x" is read back after a rename to show the file moved with its content
        // intact.
        std::ofstream(DeviceFolder(L"Anna") / "photo.jpg") << "x";
    }

    // Key that Register returned for Anna. The tests read and change her stored values through it.
    std::string m_annaKey;
};

// Each row sends one admission request and then checks the code returned, the registry entry for
// the MAC, the stored name, and the settings file.
TEST_F(AuthoriseDeviceTest, AdmissionRules) {
    struct Case {
        const char* label;
        std::wstring name;
        std::string mac;
        bool pinCorrect;
        // 0 means admitted. Any other code is a refusal and must leave the file byte for byte as
        // it was.
        int expectedCode;
        // Registry afterwards: the key of `mac` ("" none) and its stored name.
        const char* expectedKey;
        std::wstring expectedStoredName;
    };
    const Case kCases[] = {
        {"new device, right PIN", L"Ben", "mac-ben", true, 0, "Devices/Device1", L"Ben"},
        {"new device, wrong PIN", L"Ben", "mac-ben", false, result::kBadPin, "", L""},
        {"known MAC, PIN plays no part", L"Anna", "mac-anna", false, 0, "Devices/Device0", L"Anna"},
        {"placeholder name, known MAC", L"unknownDevice", "mac-anna", true,
         result::kPlaceholderDevice, "Devices/Device0", L"Anna"},
        {"placeholder MAC", L"Ben", "unknownMac", true, result::kPlaceholderDevice, "", L""},
        {"name of another MAC", L"Anna", "mac-ben", true, result::kDuplicateDeviceName, "", L""},
        // The name is checked before the PIN.
        {"name of another MAC, wrong PIN", L"Anna", "mac-ben", false, result::kDuplicateDeviceName,
         "", L""},
        {"empty name", L"", "mac-ben", true, result::kDuplicateDeviceName, "", L""},
        {"name differing only in case is free", L"anna", "mac-ben", true, 0, "Devices/Device1",
         L"anna"},
    };
    // Each case rebuilds the fixture and tears it down at the end. A device admitted by an earlier
    // row, such as Ben at Device1, then cannot make a later row's name a duplicate or change which
    // slot is free.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        SetUp();
        // Raw bytes of the settings file before the call, compared afterwards to prove a refusal
        // wrote nothing.
        const std::string before = ReadWholeFile(ConfigPath());
        CSyncDevice device(c.name, c.mac);
        AuthorizationResponse response;
        EXPECT_EQ(c.expectedCode, CSettingsManager::AuthoriseDevice(device, response, c.pinCorrect));
        // The lookup is by MAC and gives "" when no entry holds it, as after a wrong PIN or a
        // refused name.
        const std::string key = CSettingsManager::GetKeyForDeviceMAC(c.mac);
        EXPECT_EQ(c.expectedKey, key);
        // The name is compared only when the MAC has an entry. In the placeholder-name row Anna's
        // key stays and her name is still "Anna", so the placeholder renamed nothing.
        if (!key.empty()) {
            EXPECT_EQ(c.expectedStoredName, CVRSettings::GetWString("DeviceName", key, L"?", true));
        }
        if (c.expectedCode != 0) {
            EXPECT_EQ(before, ReadWholeFile(ConfigPath())) << "a refusal writes nothing";
        } else {
            // `device.name` is read after the call, so this checks the folder of the name the
            // device ended up with.
            EXPECT_TRUE(fs::is_directory(DeviceFolder(device.name) / "Sync Folder"));
            // An auth date other than the epoch shows that admission stamped the current time.
            EXPECT_NE("1970-01-01 00:00:00", Stored(key, "AuthDate"));
        }
        TearDown();
    }
}

// A new device is stored with its MAC, type, OS and display as sent, and with default values for
// priority, notification, browsing and dates. The record passed in is left as the request built
// it.
TEST_F(AuthoriseDeviceTest, NewDeviceIsStoredWithDefaultsButKeepsItsRequest) {
    CSyncDevice device(L"Ben", "mac-ben");
    device.SetDeviceDisplay(640, 480);
    // Type 7 and OS 3 must come back as "7" and "3", so they are stored as plain numbers from the
    // request.
    device.type = static_cast<DeviceType>(7);
    device.os = static_cast<DeviceOS>(3);
    // Priority 0 is sent so that the stored "1" can only be the default.
    device.priority = static_cast<SyncPriority>(0);
    AuthorizationResponse response;
    ASSERT_EQ(0, CSettingsManager::AuthoriseDevice(device, response, true));

    // Reload reads the settings file from disk, so these checks see what was saved, not only what
    // is held in memory.
    const auto reloaded = Reload();
    const std::string key = "Devices/Device1";
    EXPECT_EQ("mac-ben", reloaded->GetStdString("DeviceMAC", key, ""));
    EXPECT_EQ("7", reloaded->GetStdString("DeviceType", key, ""));
    EXPECT_EQ("3", reloaded->GetStdString("DeviceOS", key, ""));
    EXPECT_EQ("640", reloaded->GetStdString("DisplWidth", key, ""));
    EXPECT_EQ("480", reloaded->GetStdString("DisplHeight", key, ""));
    EXPECT_EQ("1", reloaded->GetStdString("SyncPriority", key, ""));  // not the request's 0
    EXPECT_EQ("1", reloaded->GetStdString("ShouldBeNotified", key, ""));
    EXPECT_EQ("1", reloaded->GetStdString("AllowBrowsing", key, ""));
    // The epoch text marks a sync and a transfer that never happened, while the auth date below
    // was just set.
    EXPECT_EQ("1970-01-01 00:00:00", reloaded->GetStdString("SyncDate", key, ""));
    EXPECT_EQ("1970-01-01 00:00:00", reloaded->GetStdString("TransferDate", key, ""));
    EXPECT_NE("1970-01-01 00:00:00", reloaded->GetStdString("AuthDate", key, ""));
    // The record itself keeps what the request carried.
    EXPECT_EQ(0, device.priority);
    // The request record's last sync was never filled in from the stored defaults, so it is still
    // not a date.
    EXPECT_FALSE(device.lastSync.IsValid());
}

// For a known MAC only the name and priority come from the request. The display, type and dates go
// the other way, from the stored entry into the record.
TEST_F(AuthoriseDeviceTest, KnownDeviceTakesStoredValuesAndOnlyItsPriorityAndName) {
    CSyncDevice device(L"Anna 2", "mac-anna");
    // Display 1x2 and type 9 are sent only to show that they are replaced by the stored 1080x1920
    // and type 1.
    device.SetDeviceDisplay(1, 2);
    device.type = static_cast<DeviceType>(9);
    device.priority = static_cast<SyncPriority>(0);
    AuthorizationResponse response;
    // The PIN is wrong, but a known MAC is admitted without it.
    ASSERT_EQ(0, CSettingsManager::AuthoriseDevice(device, response, false));

    // The folder moved with its files and the name followed.
    EXPECT_FALSE(fs::exists(DeviceFolder(L"Anna")));
    EXPECT_TRUE(fs::exists(DeviceFolder(L"Anna 2") / "photo.jpg"));
    EXPECT_EQ(L"Anna 2", CVRSettings::GetWString("DeviceName", m_annaKey, L"", true));
    EXPECT_EQ(L"Anna 2", device.name);

    EXPECT_EQ(1080, device.displayWidth);
    EXPECT_EQ(1920, device.displayHeight);
    // The type stored at registration, 1, replaces the request's 9.
    EXPECT_EQ(1, device.type);
    EXPECT_EQ("2023-05-06 07:08:09", device.lastSync.ToStr(CSyncDate::GeneralMask));
    // The record's auth date is the previous one; the settings have now.
    EXPECT_EQ("2023-05-06 07:00:00", device.lastAuth.ToStr(CSyncDate::GeneralMask));
    EXPECT_NE("2023-05-06 07:00:00", Stored(m_annaKey, "AuthDate"));
    // Priority is the one request field besides the name that overwrites the stored value: 0 here
    // replaces the earlier value.
    EXPECT_EQ("0", Stored(m_annaKey, "SyncPriority"));
    EXPECT_EQ("1080", Stored(m_annaKey, "DisplWidth"));
    EXPECT_EQ("1", Stored(m_annaKey, "DeviceType"));
}

// When the folder cannot be moved, the device is still admitted with code 0. Its record and stored
// name fall back to "Anna", and the photo stays where it was.
TEST_F(AuthoriseDeviceTest, FailedFolderMoveKeepsTheStoredName) {
    // A non-empty folder already holds the new name: the move must fail.
    fs::create_directories(DeviceFolder(L"Anna 2"));
    std::ofstream(DeviceFolder(L"Anna 2") / "other.jpg") << "y";

    CSyncDevice device(L"Anna 2", "mac-anna");
    AuthorizationResponse response;
    EXPECT_EQ(0, CSettingsManager::AuthoriseDevice(device, response, true));
    EXPECT_EQ(L"Anna", device.name);
    EXPECT_EQ(L"Anna", CVRSettings::GetWString("DeviceName", m_annaKey, L"", true));
    EXPECT_TRUE(fs::exists(DeviceFolder(L"Anna") / "photo.jpg"));
}

// An empty folder already holding the new name does not block the move. The folder is renamed and
// the photo keeps its content.
TEST_F(AuthoriseDeviceTest, AnEmptyFolderOfTheNewNameGivesWay) {
    // Left behind by hand or by an earlier device of that name: nothing in
    // it to lose, so the rename goes ahead.
    fs::create_directories(DeviceFolder(L"Anna 2"));

    CSyncDevice device(L"Anna 2", "mac-anna");
    AuthorizationResponse response;
    EXPECT_EQ(0, CSettingsManager::AuthoriseDevice(device, response, true));
    EXPECT_EQ(L"Anna 2", device.name);
    EXPECT_EQ(L"Anna 2", CVRSettings::GetWString("DeviceName", m_annaKey, L"", true));
    EXPECT_EQ("x", ReadWholeFile((DeviceFolder(L"Anna 2") / "photo.jpg").string()));
    EXPECT_FALSE(fs::exists(DeviceFolder(L"Anna")));
}

// Each row prepares a fault, then checks the refusal code, an unchanged settings file, no entry
// for Ben, and no "Anna 2" folder left behind.
TEST_F(AuthoriseDeviceTest, RefusedAuthorisationLeavesTheSettingsFileAsItWas) {
    struct Case {
        const char* what;
        std::wstring name;
        std::string mac;
        std::function<void()> prepare;
        int code;
    };
    // A copy of the storage path for the lambdas, which run later inside the loop after SetUp has
    // rebuilt that folder.
    const fs::path storage = m_storage;
    const Case kCases[] = {
        {"new device, storage folder missing", L"Ben", "mac-ben",
         [storage] { fs::remove_all(storage); }, result::kStorageNotFound},
        {"known device, storage folder missing", L"Anna", "mac-anna",
         [storage] { fs::remove_all(storage); }, result::kStorageNotFound},
        {"new device named with U+0001", L"Be\x01n", "mac-ben", [] {}, result::kFilesystemError},
        {"new device named with a line break", L"Ben\n", "mac-ben", [] {},
         result::kFilesystemError},
        {"new device whose MAC holds a control character", L"Ben", "mac\x1b-ben", [] {},
         result::kFilesystemError},
        {"new device whose MAC holds a slash", L"Ben", "mac/../ben", [] {},
         result::kFilesystemError},
        // The folder follows the new name, then its "Sync Folder" cannot be
        // made (a file holds the name): the move is undone.
        {"known device renamed, folders cannot be made", L"Anna 2", "mac-anna",
         [this] {
             // Replaces Anna's "Sync Folder" directory with a plain file of the same name, so that
             // making the folder after the move fails.
             fs::remove_all(DeviceFolder(L"Anna") / "Sync Folder");
             std::ofstream(DeviceFolder(L"Anna") / "Sync Folder") << "a file";
         },
         result::kFilesystemError},
    };
    // TearDown and then SetUp restore the storage folder and Anna's files that an earlier row
    // removed or damaged.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        // The fault is applied only after the fresh SetUp and before the snapshot, so the snapshot
        // already holds the prepared state.
        c.prepare();
        const std::string before = ReadWholeFile(ConfigPath());
        CSyncDevice device(c.name, c.mac);
        AuthorizationResponse response;
        EXPECT_EQ(c.code, CSettingsManager::AuthoriseDevice(device, response, true));
        EXPECT_EQ(before, ReadWholeFile(ConfigPath()));
        EXPECT_EQ("", CSettingsManager::GetKeyForDeviceMAC("mac-ben"));
        // For the rename row this shows the folder that had moved to "Anna 2" did not stay there.
        EXPECT_FALSE(fs::exists(DeviceFolder(L"Anna 2")));
    }
    // The rename row runs last, so this checks that its move was undone and Anna's folder is back
    // with its photo.
    EXPECT_TRUE(fs::exists(DeviceFolder(L"Anna") / "photo.jpg"));  // moved back
    // A known device that once got a bad name can still take a good one.
    ASSERT_TRUE(CVRSettings::SetWString("DeviceName", m_annaKey, L"An\x01na", true));
    CSyncDevice renamed(L"Anna 3", "mac-anna");
    AuthorizationResponse response;
    // A wrong PIN, admitted as a known MAC. The bad stored name does not stop the rename to "Anna
    // 3".
    EXPECT_EQ(0, CSettingsManager::AuthoriseDevice(renamed, response, false));
    EXPECT_EQ(L"Anna 3", CVRSettings::GetWString("DeviceName", m_annaKey, L"", true));
}

// Ten threads authorise ten different devices at the same moment. Every one must be admitted with
// its own entry, both in memory and in the saved file.
TEST_F(SettingsManagerTest, ConcurrentNewDevicesGetDistinctEntries) {
    constexpr int kDevices = 10;
    // The race is narrow, so a few rounds give it more chances to show.
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        (void)CVRSettings::RemoveNameSpace("Devices", true);
        // -1 is no result code these calls return with success, so a thread whose result never got
        // stored shows up as a failure.
        std::vector<int> codes(kDevices, -1);
        std::vector<std::thread> threads;
        // All threads start their authorisation together, so that without
        // serialisation several would see the same free number.
        std::atomic<int> ready{0};
        for (int i = 0; i < kDevices; ++i) {
            // Each thread counts itself in and then spins until all ten have arrived. The
            // authorisations therefore begin as close together as the scheduler allows.
            threads.emplace_back([i, &codes, &ready] {
                ready.fetch_add(1);
                while (ready.load() < kDevices) {
                    std::this_thread::yield();
                }
                CSyncDevice device(L"Phone " + std::to_wstring(i), "mac-" + std::to_string(i));
                AuthorizationResponse response;
                // Each thread writes only its own element, and the elements are read only after
                // every join.
                codes[i] = CSettingsManager::AuthoriseDevice(device, response, true);
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        // Two devices given the same key would collapse into one set element, so a size of ten
        // proves the keys are distinct.
        std::set<std::string> keys;
        for (int i = 0; i < kDevices; ++i) {
            EXPECT_EQ(0, codes[i]) << i;
            const std::string key =
                CSettingsManager::GetKeyForDeviceMAC("mac-" + std::to_string(i));
            EXPECT_FALSE(key.empty()) << i;
            keys.insert(key);
            EXPECT_EQ(L"Phone " + std::to_wstring(i),
                      CVRSettings::GetWString("DeviceName", key, L"", true));
        }
        EXPECT_EQ(static_cast<size_t>(kDevices), keys.size());
        EXPECT_EQ(static_cast<size_t>(kDevices), CSettingsManager::GetDevicesInfo().size());
        // Reload counts the entries in the file on disk, so none of the concurrent writes was lost
        // when the file was saved.
        EXPECT_EQ(static_cast<size_t>(kDevices), Reload()->GetSubNameSpaces("Devices").size());
    }
}

// Entries are found by the MAC they store, not by their slot number. The first unused number is
// the one handed out next.
TEST_F(SettingsManagerTest, LookupIsByStoredMacNotSlotNumber) {
    // Slots out of order, with a gap: the first free number is used and
    // every device is found by its MAC.
    ASSERT_TRUE(CVRSettings::SetStdString("DeviceMAC", "Devices/Device1", "mac-one", true));
    ASSERT_TRUE(CVRSettings::SetWString("DeviceName", "Devices/Device1", L"One", true));
    ASSERT_TRUE(CVRSettings::SetStdString("DeviceMAC", "Devices/Device0", "mac-zero", true));
    EXPECT_EQ("Devices/Device1", CSettingsManager::GetKeyForDeviceMAC("mac-one"));
    EXPECT_EQ("Devices/Device0", CSettingsManager::GetKeyForDeviceMAC("mac-zero"));
    // MACs match only with exactly the same case.
    EXPECT_EQ("", CSettingsManager::GetKeyForDeviceMAC("MAC-ONE"));
    // Device0 and Device1 are taken, so the first free number is 2. Register then gets the same
    // key.
    EXPECT_EQ("Devices/Device2", CSettingsManager::GenerateNSKey("Device", "Devices/"));
    EXPECT_EQ("Devices/Device2", Register(L"Two", "mac-two"));

    // The list here is Device1, Device0, Device2: the order the entries were written, not their
    // numbers.
    const std::vector<CSyncDevice> devices = CSettingsManager::GetDevicesInfo();
    ASSERT_EQ(3u, devices.size());
    EXPECT_EQ("mac-one", devices[0].mac);
    EXPECT_EQ(L"One", devices[0].name);
    EXPECT_EQ(L"unknownDevice", devices[1].name);  // Device0 has no name stored
    EXPECT_EQ("mac-two", devices[2].mac);
    EXPECT_FALSE(devices[2].lastAuth.IsValid());  // the list leaves auth date unread
}

// Sets Ben's flags through property names, then his dates, then checks that calls for an
// unregistered MAC change nothing.
TEST_F(SettingsManagerTest, DevicePropertiesAndDates) {
    const std::string key = Register(L"Ben", "mac-ben");
    struct Case {
        const char* property;
        int value;
        const char* changedName;
        const char* expected;
    };
    // The rows run in order and each changes the file. Values 5 and -1 are stored as "1", so any
    // nonzero value is true. Any name other than the exact "Notify", including "" and "notify",
    // sets browsing.
    const Case kCases[] = {
        {"Notify", 0, "ShouldBeNotified", "0"},
        {"Notify", 5, "ShouldBeNotified", "1"},
        {"notify", 0, "AllowBrowsing", "0"},  // only the exact name means notify
        {"Browse", -1, "AllowBrowsing", "1"},
        {"", 0, "AllowBrowsing", "0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.property) + "=" + std::to_string(c.value));
        EXPECT_EQ(0, CSettingsManager::SetDeviceProperty("mac-ben", c.property, c.value));
        EXPECT_EQ(c.expected, Reload()->GetStdString(c.changedName, key, "?"));
    }

    // A resume entry is planted so that saving the sync date can be shown to clear every
    // sub-namespace under ResumeDownload.
    ASSERT_TRUE(CVRSettings::SetStdString("Offset", key + "/ResumeDownload/File1", "12", true));
    EXPECT_EQ(0, CSettingsManager::SaveLastSyncDateForDevice("mac-ben", "2024-01-31 12:34:56"));
    EXPECT_TRUE(CVRSettings::GetSubNameSpaces(key + "/ResumeDownload", true).empty());
    EXPECT_EQ(0, CSettingsManager::SaveLastTransferDateForDevice("mac-ben", "2024-02-01 00:00:01"));
    // The device is read back by MAC, so both dates and the name must come from the same entry.
    const CSyncDevice ben = CSettingsManager::GetDeviceByMAC("mac-ben");
    EXPECT_EQ("2024-01-31 12:34:56", ben.lastSync.ToStr(CSyncDate::GeneralMask));
    EXPECT_EQ("2024-02-01 00:00:01", ben.lastTransfer.ToStr(CSyncDate::GeneralMask));
    EXPECT_EQ(L"Ben", ben.name);

    // Operations on a MAC nobody has write nothing.
    const std::string before = ReadWholeFile(ConfigPath());
    // An unknown MAC gives kFailed here, but kSettingsNotSaved from the date and saves calls
    // below.
    EXPECT_EQ(result::kFailed, CSettingsManager::SetDeviceProperty("mac-x", "Notify", 1));
    EXPECT_EQ(result::kSettingsNotSaved,
              CSettingsManager::SaveLastSyncDateForDevice("mac-x", "2024-01-01 00:00:00"));
    EXPECT_EQ(result::kSettingsNotSaved,
              CSettingsManager::SaveLastTransferDateForDevice("mac-x", "2024-01-01 00:00:00"));
    CRequestSaves save{"n", "v"};
    EXPECT_EQ(result::kSettingsNotSaved, CSettingsManager::SetSaves(save, "mac-x"));
    // With no device to read from, the request's value "v" is left untouched.
    EXPECT_EQ(result::kSettingsNotSaved, CSettingsManager::GetSaves(save, "mac-x"));
    EXPECT_EQ("v", save.value);
    EXPECT_EQ(before, ReadWholeFile(ConfigPath()));
    // Ben's is still the only entry, so no call for the unknown MAC created one.
    EXPECT_EQ(1u, CVRSettings::GetSubNameSpaces("Devices", true).size());
}

// Saves whose names hold a prefix, an empty string, blanks, line breaks, text shaped like the
// file's own syntax, non-ASCII bytes or hex-looking digits must each come back as their own value.
TEST_F(SettingsManagerTest, SavesWithOddNamesAndValuesRoundTrip) {
    const std::string key = Register(L"Ben", "mac-ben");
    const CRequestSaves kSaves[] = {
        {"plain_Name1", "simple"},
        {"x_plain", "prefixed name"},
        {"x_", "just the prefix"},
        {"", "empty name"},
        {"X_upper", "other case of the prefix"},
        {"with space", "value with \"quotes\""},
        {"line\nbreak", "two\nlines\n"},
        {"{injected} = \"1\"\n[/Root]", "brackets"},
        {"\xC3\xBC" "nicode", "\xF0\x9F\x98\x80"},
        {"plain", std::string("nul\0byte\r\n", 11)},
        {"78", "hex-looking plain name"},
        {"empty value", ""},
    };
    for (const CRequestSaves& s : kSaves) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(0, CSettingsManager::SetSaves(s, "mac-ben"));
    }
    const auto reloaded = Reload();
    // Only Device0 exists after the reload, so the bracketed name did not open a namespace of its
    // own in the file.
    EXPECT_EQ(std::vector<std::string>({"Device0"}), reloaded->GetSubNameSpaces("Devices"));
    // One stored name per save: no two of these names collapsed into the same entry.
    EXPECT_EQ(std::size(kSaves), reloaded->GetValuesNames(key + "/Saves").size());
    for (const CRequestSaves& s : kSaves) {
        SCOPED_TRACE(s.name);
        // Starting from "stale" proves that GetSaves overwrote the value.
        CRequestSaves read{s.name, "stale"};
        EXPECT_EQ(0, CSettingsManager::GetSaves(read, "mac-ben"));
        EXPECT_EQ(s.value, read.value);
    }
    // A name never saved under a known device gives 0 and an empty value. An unknown MAC, by
    // contrast, leaves the value as it was.
    CRequestSaves never{"never saved", "stale"};
    EXPECT_EQ(0, CSettingsManager::GetSaves(never, "mac-ben"));
    EXPECT_EQ("", never.value);
}

// The rows run in order against one file. Accepted rows change it, and each refused row must leave
// it byte for byte as before.
TEST_F(SettingsManagerTest, SavesAreBoundedAndARefusedOneWritesNothing) {
    const std::string key = Register(L"Ben", "mac-ben");
    Register(L"Carl", "mac-carl");
    // 1024 * 1024 = 1,048,576 bytes, the largest value the first row shows is accepted.
    const std::string megabyte(1024 * 1024, 'v');
    struct Case {
        const char* what;
        const char* mac;
        CRequestSaves save;
        int code;
    };
    const Case kCases[] = {
        {"value of exactly 1 MiB", "mac-ben", {"big", megabyte}, result::kOk},
        {"value one byte over", "mac-ben", {"bigger", megabyte + "v"}, result::kSettingsNotSaved},
        {"replacing it by an oversized one", "mac-ben", {"big", megabyte + "v"},
         result::kSettingsNotSaved},
        {"name of 2 KiB", "mac-ben", {std::string(2048, 'n'), "v"}, result::kSettingsNotSaved},
        {"a small one beside it", "mac-ben", {"level", "3"}, result::kOk},
        {"a second one of 8 KiB passes the device's total", "mac-ben",
         {"big2", std::string(8 * 1024, 'v')}, result::kSettingsNotSaved},
        {"replacing the big one keeps the total", "mac-ben", {"big", megabyte}, result::kOk},
        // 50,000 bytes, but each line feed is a line of its own in the file.
        {"line feeds count as the file holds them", "mac-carl",
         {"lines", std::string(50000, '\n')}, result::kSettingsNotSaved},
        {"another device has its own total", "mac-carl", {"big", megabyte}, result::kOk},
    };
    // Row by row: "big" at 1 MiB plus "level" fits, but 8 KiB more passes Ben's total. Writing
    // "big" again at the same size is accepted because its old size is counted out.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string before = ReadWholeFile(ConfigPath());
        EXPECT_EQ(c.code, CSettingsManager::SetSaves(c.save, c.mac));
        // Only refusals are compared, since an accepted save rewrites the file.
        if (c.code != result::kOk) {
            EXPECT_EQ(before, ReadWholeFile(ConfigPath()));
        }
    }
    CRequestSaves read{"big", ""};
    ASSERT_EQ(0, CSettingsManager::GetSaves(read, "mac-ben"));
    // "big" still holds the accepted 1 MiB value, because the refused replacements changed
    // nothing.
    EXPECT_EQ(megabyte, read.value);  // the refused replacement left it
    // Two devices at their bound: the file holds little more than their
    // saves.
    EXPECT_LT(ReadWholeFile(ConfigPath()).size(), 2u * (1024 * 1024 + 4 * 1024) + 4096);
}

// Saves already past the total are kept. Afterwards a write is accepted only if it does not make
// the device's total larger.
TEST_F(SettingsManagerTest, SavesBeyondTheTotalFromBeforeAreKeptAndMayShrink) {
    const std::string key = Register(L"Ben", "mac-ben");
    const std::string megabyte(1024 * 1024, 'o');
    // Stored by an older version, beyond today's total.
    CVRSettings::StartTransaction();
    for (const char* name : {"old1", "old2", "old3"}) {
        ASSERT_TRUE(CVRSettings::SetStdString(name, key + "/Saves", megabyte, true));
    }
    ASSERT_TRUE(CVRSettings::Commit());
    struct Case {
        const char* what;
        CRequestSaves save;
        int code;
    };
    // "new" adds bytes and a longer "old1" adds one byte, so both are refused. An equal or shorter
    // value does not grow the total.
    const Case kCases[] = {
        {"a new one would grow the total", {"new", "v"}, result::kSettingsNotSaved},
        {"replacing one by a longer one grows it", {"old1", megabyte + "o"},
         result::kSettingsNotSaved},
        {"replacing one by one of its size", {"old1", std::string(1024 * 1024, 'n')},
         result::kOk},
        {"replacing one by a shorter one", {"old2", "short"}, result::kOk},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.code, CSettingsManager::SetSaves(c.save, "mac-ben"));
    }
    // The untouched "old3" is still whole, so refused writes discarded nothing.
    CRequestSaves read{"old3", ""};
    ASSERT_EQ(0, CSettingsManager::GetSaves(read, "mac-ben"));
    EXPECT_EQ(megabyte, read.value);
    read = {"old2", ""};
    ASSERT_EQ(0, CSettingsManager::GetSaves(read, "mac-ben"));
    EXPECT_EQ("short", read.value);
}

// 1200 names are stored directly. New names are refused while the count is at or above 1000, but
// existing names can still be rewritten.
TEST_F(SettingsManagerTest, AThousandSavesAtMostAndOlderOnesAreKept) {
    const std::string key = Register(L"Ben", "mac-ben");
    // Stored by an older version, beyond today's count.
    CVRSettings::StartTransaction();
    for (int i = 0; i < 1200; ++i) {
        ASSERT_TRUE(CVRSettings::SetStdString("old" + std::to_string(i), key + "/Saves", "v", true));
    }
    ASSERT_TRUE(CVRSettings::Commit());
    EXPECT_EQ(result::kSettingsNotSaved, CSettingsManager::SetSaves({"new", "v"}, "mac-ben"));
    // Rewriting an existing name adds no name, so it is accepted even at 1200.
    EXPECT_EQ(0, CSettingsManager::SetSaves({"old7", "changed"}, "mac-ben"));  // not a new one
    CRequestSaves read{"old1199", ""};
    ASSERT_EQ(0, CSettingsManager::GetSaves(read, "mac-ben"));
    EXPECT_EQ("v", read.value);

    // Below the count a new name is taken up to the thousandth.
    CVRSettings::StartTransaction();
    // 1200 - 201 = 999 names remain, room for exactly one more.
    for (int i = 0; i < 201; ++i) {
        (void)CVRSettings::RemoveValue("old" + std::to_string(i), key + "/Saves", true);
    }
    ASSERT_TRUE(CVRSettings::Commit());
    EXPECT_EQ(0, CSettingsManager::SetSaves({"new", "v"}, "mac-ben"));  // the 1000th
    EXPECT_EQ(result::kSettingsNotSaved, CSettingsManager::SetSaves({"newer", "v"}, "mac-ben"));
}

// Unlinking removes the entry and its saves. The next new device then reuses both the name and the
// lowest free number.
TEST_F(SettingsManagerTest, UnlinkRemovesEntryAndFreesItsNumber) {
    ASSERT_EQ("Devices/Device0", Register(L"Anna", "mac-anna"));
    ASSERT_EQ("Devices/Device1", Register(L"Ben", "mac-ben"));
    ASSERT_EQ(0, CSettingsManager::SetSaves({"game", "level 3"}, "mac-anna"));

    // The placeholder MAC gets a code of its own, different from kFailed for a MAC that is simply
    // not registered.
    EXPECT_EQ(result::kPlaceholderDevice, CSettingsManager::UnlinkDevice("unknownMac"));
    EXPECT_EQ(result::kFailed, CSettingsManager::UnlinkDevice("mac-nobody"));
    EXPECT_EQ(0, CSettingsManager::UnlinkDevice("mac-anna"));
    EXPECT_EQ("", CSettingsManager::GetKeyForDeviceMAC("mac-anna"));
    // Anna's save value no longer appears anywhere in the file.
    EXPECT_EQ(std::string::npos, ReadWholeFile(ConfigPath()).find("level 3"));
    EXPECT_EQ(result::kFailed, CSettingsManager::UnlinkDevice("mac-anna"));

    // The name is free again and the next new device takes slot 0.
    EXPECT_TRUE(CSettingsManager::IsDeviceNameAvailable(L"Anna", "mac-carl"));
    // Device0 is the lowest free number again, while Ben stays at Device1.
    EXPECT_EQ("Devices/Device0", Register(L"Carl", "mac-carl"));
    CRequestSaves save{"game", "stale"};
    // Carl reuses Anna's slot but none of her saves: "game" reads as empty.
    EXPECT_EQ(0, CSettingsManager::GetSaves(save, "mac-carl"));
    EXPECT_EQ("", save.value);
    EXPECT_EQ("Devices/Device1", CSettingsManager::GetKeyForDeviceMAC("mac-ben"));
}

// Under a size limit every rewrite of the settings fails. Each change the file refused must then
// be undone in memory and must not reach the file with a later save.
TEST_F(SettingsManagerTest, ChangesTheFileRefusedAreUndoneAndNeverSavedLater) {
    ASSERT_EQ("Devices/Device0", Register(L"Anna", "mac-anna"));
    ASSERT_EQ(0, CSettingsManager::SetSaves({"game", "level 1"}, "mac-anna"));
    // The admin login is set and saved before the limit, so there is a known value that the
    // refused change must not replace.
    CDataHttpOptions login = CSettingsManager::GetHttpOptions();
    login.adminName = L"owner";
    login.adminPassword = L"first";
    ASSERT_EQ(0, CSettingsManager::SetHttpOptions(login));
    // The file as it stands before any refused change, compared once the limit is lifted.
    const std::string before = ReadWholeFile(ConfigPath());
    {
        // No file of this process may grow past a few bytes: every rewrite
        // of the settings fails like a full disk.
        settings_test::CFileSizeLimit limit(8);
        EXPECT_EQ(result::kSettingsNotSaved, CSettingsManager::UnlinkDevice("mac-anna"));
        EXPECT_EQ(result::kSettingsNotSaved,
                  CSettingsManager::SetDeviceProperty("mac-anna", "Notify", 0));
        EXPECT_EQ(result::kSettingsNotSaved,
                  CSettingsManager::SetSaves({"game", "level 2"}, "mac-anna"));
        EXPECT_EQ(result::kSettingsNotSaved,
                  CSettingsManager::SaveLastSyncDateForDevice("mac-anna", "2024-01-31 12:00:00"));
        CDataHttpOptions changed = login;
        changed.adminName = L"intruder";
        changed.adminPassword = L"second";
        EXPECT_EQ(result::kSettingsNotSaved, CSettingsManager::SetHttpOptions(changed));
        // A new device whose registration cannot be saved is refused.
        CSyncDevice ben(L"Ben", "mac-ben");
        AuthorizationResponse response;
        EXPECT_EQ(result::kSettingsNotSaved, CSettingsManager::AuthoriseDevice(ben, response, true));
    }
    // Memory agrees with the file again.
    EXPECT_EQ(before, ReadWholeFile(ConfigPath()));
    EXPECT_EQ("Devices/Device0", CSettingsManager::GetKeyForDeviceMAC("mac-anna"));
    const CSyncDevice anna = CSettingsManager::GetDeviceByMAC("mac-anna");
    EXPECT_TRUE(anna.shouldBeNotified);
    EXPECT_EQ(strUnknownDate, anna.lastSync.ToStr(CSyncDate::GeneralMask));
    CRequestSaves read{"game", ""};
    ASSERT_EQ(0, CSettingsManager::GetSaves(read, "mac-anna"));
    EXPECT_EQ("level 1", read.value);
    EXPECT_EQ(L"owner", CSettingsManager::GetHttpOptions().adminName);
    EXPECT_EQ(L"first", CSettingsManager::GetHttpOptions().adminPassword);
    EXPECT_EQ("", CSettingsManager::GetKeyForDeviceMAC("mac-ben"));

    // The next write that succeeds carries none of them.
    ASSERT_EQ(0, CSettingsManager::SetSaves({"other", "x"}, "mac-anna"));
    const auto reloaded = Reload();
    EXPECT_EQ((std::vector<std::string>{"Device0"}), reloaded->GetSubNameSpaces("Devices"));
    EXPECT_EQ("mac-anna", reloaded->GetStdString("DeviceMAC", "Devices/Device0", ""));
    EXPECT_EQ("1", reloaded->GetStdString("ShouldBeNotified", "Devices/Device0", ""));
    // The sync date refused under the limit is still the never-synced value.
    EXPECT_EQ(strUnknownDate, reloaded->GetStdString("SyncDate", "Devices/Device0", ""));
    EXPECT_EQ("level 1", reloaded->GetStdString("game", "Devices/Device0/Saves", ""));
    EXPECT_EQ(L"owner", reloaded->GetWString("AdminName", "HttpServer", L""));
}

// The file refuses the rename of a known device. It is still admitted with code 0, and the folder
// and name go back to "Anna".
TEST_F(SettingsManagerTest, ANewNameTheFileRefusedTakesTheFolderBack) {
    ASSERT_EQ("Devices/Device0", Register(L"Anna", "mac-anna"));
    ASSERT_TRUE(fs::is_directory(DeviceFolder(L"Anna")));
    CSyncDevice renamed(L"Annie", "mac-anna");
    AuthorizationResponse response;
    {
        settings_test::CFileSizeLimit limit(8);
        // Admitted, as when its folder could not follow the new name.
        EXPECT_EQ(0, CSettingsManager::AuthoriseDevice(renamed, response, false));
    }
    EXPECT_EQ(L"Anna", renamed.name);
    EXPECT_TRUE(fs::is_directory(DeviceFolder(L"Anna")));
    EXPECT_FALSE(fs::exists(DeviceFolder(L"Annie")));
    EXPECT_EQ(L"Anna", CSettingsManager::GetDeviceByMAC("mac-anna").name);
    EXPECT_EQ(L"Anna", Reload()->GetWString("DeviceName", "Devices/Device0", L""));
}

TEST_F(SettingsManagerTest, TransferDatesWaitInMemoryForTheNextWrite) {
    ASSERT_EQ("Devices/Device0", Register(L"Anna", "mac-anna"));
    // Reads the transfer date from the file on disk, not from memory.
    const auto storedDate = [] {
        return Reload()->GetStdString("TransferDate", "Devices/Device0", "");
    };
    {
        // Every received file sets it: it is held in memory, so not even a
        // full disk refuses it.
        settings_test::CFileSizeLimit limit(8);
        // The transfer date is only held in memory here, so the size limit does not cause a
        // refusal.
        EXPECT_EQ(0, CSettingsManager::SaveLastTransferDateForDevice("mac-anna",
                                                                     "2024-05-06 07:08:09"));
    }
    EXPECT_EQ(result::kSettingsNotSaved,
              CSettingsManager::SaveLastTransferDateForDevice("mac-nobody", "2024-05-06 07:08:09"));
    // Memory already returns the held date even though the file does not have it yet.
    EXPECT_EQ("2024-05-06 07:08:09", CSettingsManager::GetDeviceByMAC("mac-anna")
                                         .GetLastTransferDate()
                                         .ToStr(CSyncDate::GeneralMask));
    // The end of the sync writes it with its own date...
    ASSERT_EQ(0, CSettingsManager::SaveLastSyncDateForDevice("mac-anna", "2024-05-06 07:09:00"));
    // Saving the sync date also wrote the held transfer date, 07:08:09, to the file.
    EXPECT_EQ("2024-05-06 07:08:09", storedDate());
    // ... and so does a stop.
    ASSERT_EQ(0, CSettingsManager::SaveLastTransferDateForDevice("mac-anna", "2024-05-06 07:10:00"));
    // The 07:10:00 date was only held in memory until SaveHeldTransferDates wrote it to the file.
    EXPECT_TRUE(CSettingsManager::SaveHeldTransferDates());
    EXPECT_EQ("2024-05-06 07:10:00", storedDate());
}
