// Listing a real storage folder for browsing (types, owners, digests, new
// flags, order, counts) and sending stored files, Sync Folder files and
// renditions to a connection made of memory.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "BrowseTestSupport.h"
#include "SurveyorTestSupport.h"
#include "foundation/AppPaths.h"
#include "foundation/CVRSettings.h"
#include "foundation/ResultCodes.h"
#include "foundation/Sha256.h"
#include "foundation/TextHelpers.h"
#include "store/CFileHashes.h"
#include "store/CFileListBrowsed.h"
#include "store/CFileSurveyor.h"
#include "store/CMediaFileExt.h"
#include "store/CMediaFileListExt.h"
#include "store/CSettingsManager.h"
#include "store/MessageRecords.h"
#include "store/UploadTmpName.h"
#include "support/StorageFolder.h"

using browse_test::CRecordingConnection;
using surveyor_test::WriteFile;
namespace fs = boost::filesystem;

namespace {

// Deterministic test content: byte i is seed + (i * 13 % 251). With seed 'a', byte 1 is 'a' + 13
// and byte 20 is 'a' + 9, because 260 % 251 = 9.
std::string Bytes(size_t count, char seed) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>(seed + static_cast<char>(i * 13 % 251));
    }
    return bytes;
}

// Sha256Hex gives 64 hex characters, the length the listing checks on every entry's hash.
std::string Digest(const std::string& bytes) { return Sha256Hex(bytes.data(), bytes.size()); }

// The hash cache lives for the whole process and is keyed by MAC and path,
// so every test gets MACs of its own.
std::string NextMac() {
    // The counter's two low bytes become the last two MAC fields, so 258 gives
    // "02:b0:00:00:01:02". This allows 65536 distinct MACs per process.
    static int counter = 0;
    char text[32];
    std::snprintf(text, sizeof(text), "02:b0:00:00:%02x:%02x", (counter >> 8) & 0xff,
                  counter & 0xff);
    ++counter;
    return text;
}

fs::path RegistryFile(const std::string& mac) {
    // The same path the registry composes for a MAC, so tests can check whether it exists and when
    // it was rewritten.
    return fs::path(utf16_to_utf8(std::wstring(GetAllUsersApplicationPath()) +
                                  CFileListBrowsed::ComposePathByMAC(mac)));
}

class BrowseTest : public surveyor_test::ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        // Each test gets a fresh config with the Devices namespace cleared, so devices from
        // earlier tests are gone before Anna and Ben are authorised.
        ASSERT_TRUE(CVRSettings::Initialize(utf8_to_utf16(GenerateLocalFileFullName("config.cfg"))));
        (void)CVRSettings::RemoveNameSpace("Devices", true);
        m_store = m_root / "Store";
        ASSERT_TRUE(test_support::UseNewStorageFolder(m_store));
        m_anna = Register(L"Anna");
        m_ben = Register(L"Ben");
    }

    std::string Register(const std::wstring& name) {
        const std::string mac = NextMac();
        CSyncDevice device(name, mac);
        AuthorizationResponse response;
        EXPECT_EQ(result::kOk, CSettingsManager::AuthoriseDevice(device, response, true));
        // Deleting the device's registry makes its first listing report every file as new.
        fs::remove(RegistryFile(mac));
        return mac;
    }

    // Writes a stored file with a given last-write time.
    fs::path Place(const std::string& relative, const std::string& bytes, std::time_t time) {
        const fs::path file = m_store / relative;
        WriteFile(file, bytes);
        fs::last_write_time(file, time);
        return file;
    }

    // An empty MAC lists every owner's files. The mask selects the file types, and the result code
    // is handed back only when asked for.
    static CMediaFileListExt List(const std::string& mac, int mask, int* code = nullptr) {
        CRequestMediaFileList request;
        request.mac = mac;
        request.fileTypes = mask;
        CMediaFileListExt out;
        const int c = CFileSurveyor::Instance()->GetMediaFileListExt(out, request, false);
        if (code != nullptr) {
            *code = c;
        }
        return out;
    }

    // Path (as text) to entry, for look-ups.
    static std::map<std::string, CMediaFileExt> ByPath(const CMediaFileListExt& list) {
        std::map<std::string, CMediaFileExt> entries;
        for (const auto& entry : list) {
            entries[entry.second.ownerMac + "|" + entry.second.file.filePath.string()] =
                entry.second;
        }
        return entries;
    }

    fs::path m_store;
    std::string m_anna;
    std::string m_ben;
};

}  // namespace

// Only types 1, 2, 4 and 256 to 8192 are listable. For example, 255 keeps 1, 2 and 4 and drops 8
// to 128, and a bit above 8192 is ignored.
TEST(ParseFileTypes, KeepsOnlyListableBitsInAscendingOrder) {
    struct Case {
        int mask;
        std::vector<int> types;
    };
    const Case kCases[] = {
        {-1, {1, 2, 4, 256, 512, 1024, 2048, 4096, 8192}},
        {255, {1, 2, 4}},
        {256, {256}},
        {64, {}},
        {128, {}},
        {8 | 16 | 32, {}},
        {0, {}},
        {16384, {}},  // above the largest type
        {4 | 1, {1, 4}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(c.types, CFileSurveyor::ParseFileTypes(c.mask));
    }
}

// Only Photo (type 1), Screenshot (2) and Video (4) files are listed. Hidden files, upload
// temporary names, and Custom and Sync Folder files are left out. Paths are relative to the type
// folder, as in "trip/b.jpg".
TEST_F(BrowseTest, ListsEveryOwnersMediaNewestFirstWithDigestsAndNewFlags) {
    const std::string photo = Bytes(1000, 'a');
    Place("Anna/Photo/a.jpg", photo, 1700000300);
    Place("Anna/Photo/trip/b.jpg", Bytes(10, 'b'), 1700000100);
    Place("Anna/Video/v.mp4", Bytes(20, 'v'), 1700000200);
    Place("Anna/Photo/.hidden.jpg", "x", 1700000400);
    Place("Anna/Photo/" + storage::UploadTmpName("c.jpg"), "x", 1700000400);
    Place("Anna/Custom/c.txt", "x", 1700000400);
    Place("Anna/Sync Folder/s.txt", "x", 1700000400);
    Place("Ben/Screenshot/s.png", Bytes(30, 's'), 1700000250);

    int code = -1;
    const CMediaFileListExt first = List("", -1, &code);
    ASSERT_EQ(result::kOk, code);
    std::vector<std::string> order;
    // The list iterates oldest first, so walking it backwards gives newest first: 1700000300, 250,
    // 200, then 100.
    for (auto it = first.rbegin(); it != first.rend(); ++it) {
        order.push_back(it->second.file.filePath.string());
    }
    EXPECT_EQ((std::vector<std::string>{"a.jpg", "s.png", "v.mp4", "trip/b.jpg"}), order);

    const auto entries = ByPath(first);
    struct Expect {
        std::string key;
        int type;
        unsigned long long size;
    };
    const Expect kExpected[] = {
        {m_anna + "|a.jpg", 1, 1000},
        {m_anna + "|trip/b.jpg", 1, 10},
        {m_anna + "|v.mp4", 4, 20},
        {m_ben + "|s.png", 2, 30},
    };
    for (const Expect& e : kExpected) {
        SCOPED_TRACE(e.key);
        ASSERT_EQ(1u, entries.count(e.key));
        const CMediaFileExt& item = entries.at(e.key);
        EXPECT_EQ(e.type, item.file.fileType);
        EXPECT_EQ(e.size, item.fileSize);
        EXPECT_TRUE(item.isNew);
        EXPECT_EQ(64u, item.hash.size());
        EXPECT_EQ(0u, item.file.lastReceivedByte);
    }
    EXPECT_EQ(Digest(photo), entries.at(m_anna + "|a.jpg").hash);
    // The listed date is the file's last-write time.
    EXPECT_EQ(1700000300, entries.at(m_anna + "|a.jpg").file.lastModDate.ToTimeT());

    // The first listing saved every file as seen, so an unchanged second listing flags none as
    // new.
    for (const auto& entry : List("", -1)) {
        SCOPED_TRACE(entry.second.file.filePath.string());
        EXPECT_FALSE(entry.second.isNew);
    }

    // Changing only v.mp4's time makes it alone new again.
    fs::last_write_time(m_store / "Anna/Video/v.mp4", 1700000900);
    for (const auto& entry : List("", -1)) {
        SCOPED_TRACE(entry.second.file.filePath.string());
        EXPECT_EQ(entry.second.file.filePath == "v.mp4", entry.second.isNew);
    }
}

TEST_F(BrowseTest, MaskAndOwnerNarrowTheListing) {
    Place("Anna/Photo/a.jpg", "a", 1700000000);
    Place("Anna/Video/v.mp4", "v", 1700000001);
    Place("Ben/Photo/b.jpg", "b", 1700000002);

    struct Case {
        const char* name;
        std::string mac;
        int mask;
        std::vector<std::string> keys;  // owner|path|type, sorted
    };
    // Asking for type 256 walks Photo. Asking for 1 and 256 together walks Photo once, and the
    // file is reported as type 1. A mask of 64 walks nothing. A MAC that was never registered
    // still succeeds, with no files.
    const Case kCases[] = {
        {"one owner", m_ben, -1, {m_ben + "|b.jpg|1"}},
        {"videos only", "", 4, {m_anna + "|v.mp4|4"}},
        {"type 256 walks Photo", m_anna, 256, {m_anna + "|a.jpg|256"}},
        {"Photo walked once for 1 and 256", m_anna, 1 | 256, {m_anna + "|a.jpg|1"}},
        {"custom alone walks nothing", "", 64, {}},
        {"unknown MAC", "02:ff:ff:ff:ff:ff", -1, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        int code = -1;
        const CMediaFileListExt list = List(c.mac, c.mask, &code);
        EXPECT_EQ(result::kOk, code);
        std::vector<std::string> keys;
        for (const auto& entry : list) {
            keys.push_back(entry.second.ownerMac + "|" + entry.second.file.filePath.string() + "|" +
                           std::to_string(entry.second.file.fileType));
        }
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(c.keys, keys);
    }
    // A listing for a device nobody registered leaves no registry behind.
    EXPECT_FALSE(fs::exists(RegistryFile("02:ff:ff:ff:ff:ff")));
}

// A listing with no listable types walks nothing, so a.jpg is unseen and drops out of the saved
// registry, and the next Photo listing flags it as new again.
TEST_F(BrowseTest, ListingWithoutListableTypesForgetsWhatWasSeen) {
    Place("Anna/Photo/a.jpg", "a", 1700000000);
    (void)List(m_anna, 1);
    EXPECT_FALSE(List(m_anna, 1).begin()->second.isNew);
    EXPECT_TRUE(List(m_anna, 64).empty());
    EXPECT_TRUE(List(m_anna, 1).begin()->second.isNew);
}

// The registry file's identity: a write replaces it whole, so a new inode,
// or the old one reused with other times.
std::string RegistryStamp(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return "none";
    }
    return std::to_string(info.st_ino) + "/" + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec) + "/" + std::to_string(info.st_ctim.tv_nsec);
}

// The registry is rewritten only when an entry is added, dropped or changes date. Mask 4 walks
// only Video, so Anna's Photo entries drop out once, after which nothing is left to record.
TEST_F(BrowseTest, TheRegistryIsWrittenOnlyWhenTheListingChangedIt) {
    Place("Anna/Photo/a.jpg", "a", 1700000000);
    Place("Anna/Photo/trip/b.jpg", "b", 1700000001);
    struct Step {
        const char* what;
        std::function<void()> change;
        int mask;
        bool written;
    };
    const Step kSteps[] = {
        {"first listing", [] {}, 1, true},
        {"nothing changed", [] {}, 1, false},
        {"nothing changed, with the unlisted types asked too", [] {}, -1, false},
        {"a date changed", [this] { fs::last_write_time(m_store / "Anna/Photo/a.jpg", 1700000500); },
         1, true},
        {"nothing changed again", [] {}, 1, false},
        {"a file deleted", [this] { fs::remove(m_store / "Anna/Photo/trip/b.jpg"); }, 1, true},
        {"a file added", [this] { Place("Anna/Photo/c.jpg", "c", 1700000002); }, 1, true},
        {"its folder not walked: its files drop out", [] {}, 4, true},
        {"no files left to record", [] {}, 4, false},
    };
    const fs::path registry = RegistryFile(m_anna);
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.what);
        step.change();
        // The stamp is taken after the step's change and before the listing, so only the listing's
        // own write can alter it.
        const std::string before = RegistryStamp(registry);
        int code = -1;
        (void)List(m_anna, step.mask, &code);
        EXPECT_EQ(result::kOk, code);
        EXPECT_EQ(step.written, RegistryStamp(registry) != before);
    }
}

TEST_F(BrowseTest, NewFileCountCoversEveryDeviceAndChangesNoRegistry) {
    Place("Anna/Photo/a.jpg", "a", 1700000000);
    Place("Ben/Video/v.mp4", "v", 1700000000);
    Place("Ben/Photo/p.jpg", "p", 1700000000);
    Place("Anna/Custom/c.txt", "c", 1700000000);

    struct Step {
        const char* what;
        std::function<void()> action;
        unsigned long long expected;
    };
    const Step kSteps[] = {
        {"nothing listed yet", [] {}, 3},
        {"counting again changes nothing", [] {}, 3},
        {"after a full listing", [this] { (void)List("", -1); }, 0},
        {"after an upload", [this] { Place("Ben/Photo/new.jpg", "n", 1700000500); }, 1},
    };
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.what);
        step.action();
        CNewFilesInfo info;
        // Preset to 99 to prove CountNewFiles overwrites the quantity rather than adding to it.
        info.quantity = 99;
        // The asking device's own files count too.
        EXPECT_EQ(result::kOk, CFileSurveyor::Instance()->CountNewFiles(m_ben, info));
        EXPECT_EQ(step.expected, info.quantity);
    }
}

TEST_F(BrowseTest, SendsTheRestOfAFileFromAnOffset) {
    // Pieces are 2 MiB (2097152 bytes), so 5 MiB + 123 bytes from offset 0 goes as 2, 2 and 1 MiB
    // + 123. An offset of 1000 shrinks only the last piece. An offset equal to the size sends a
    // header of size 0 and no pieces.
    const unsigned long long kSize = 5 * 1024 * 1024 + 123;
    const std::string bytes = Bytes(kSize, 'q');
    Place("Anna/Photo/big.jpg", bytes, 1700000000);

    struct Case {
        unsigned long long offset;
        std::vector<size_t> pieces;
    };
    const Case kCases[] = {
        {0, {2097152, 2097152, 1048576 + 123}},
        {1000, {2097152, 2097152, 1048576 + 123 - 1000}},
        {kSize - 1, {1}},
        {kSize, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.offset);
        CRecordingConnection connection;
        CMediaFileExt request(fs::path("big.jpg"), "2023-11-14 22:13:20", kPhotoFile, m_anna,
                              c.offset, 0, "", false);
        EXPECT_TRUE(CFileSurveyor::Instance()->SendMediaFile(request, connection, kScaleOriginal));
        ASSERT_EQ(1u, connection.headers.size());
        EXPECT_EQ(kSize - c.offset, connection.headers[0].packetSize);
        // The header announces the whole file's digest whatever the offset.
        EXPECT_EQ(Digest(bytes), connection.headers[0].hash);
        EXPECT_EQ(0, connection.headerCodes[0]);
        EXPECT_EQ(c.pieces, connection.pieces);
        EXPECT_TRUE(connection.raw == bytes.substr(c.offset));
        EXPECT_TRUE(connection.codes.empty());
    }
}

// A fetch from an offset announces the whole file's digest: the one the
// cache holds for the file as it is now, without reading the file (no
// keep-alive, the recorded digest even when it is not the bytes'), else
// the file's own, which the cache then keeps for the next fetch.
TEST_F(BrowseTest, AFetchTakesTheDigestFromTheCacheWhileTheFileIsUnchanged) {
    // One byte above the 20000000 bytes that KeepAliveCoversTheDigestOfLargeFilesOnly shows can be
    // hashed without keep-alive.
    const unsigned long long kSize = 20000001;  // hashed under keep-alive
    const std::string bytes = Bytes(kSize, 'h');
    const std::string truth = Digest(bytes);
    const std::string recorded(64, 'c');  // tells the cache's answer from the file's
    const fs::path file = Place("Anna/Video/long.mov", bytes, 1700000000);
    struct stat info {};
    ASSERT_EQ(0, ::stat(file.c_str(), &info));
    // The modification time in the form the cache compares when matching a whole-file digest.
    const long long modified = CFileHashes::ModifiedNs(info);

    struct Case {
        const char* name;
        std::function<void()> record;  // what the cache holds before the fetch
        bool fromCache;
    };
    const Case kCases[] = {
        {"whole digest of this size and time",
         [&] { CFileHashes::AddWholeDigest(m_anna, "Video/long.mov", recorded, kSize, modified); },
         true},
        {"another modification time",
         [&] {
             CFileHashes::AddWholeDigest(m_anna, "Video/long.mov", recorded, kSize, modified - 1);
         },
         false},
        {"another size",
         [&] {
             CFileHashes::AddWholeDigest(m_anna, "Video/long.mov", recorded, kSize + 1, modified);
         },
         false},
        {"another device's entry",
         [&] { CFileHashes::AddWholeDigest(m_ben, "Video/long.mov", recorded, kSize, modified); },
         false},
        // A listing's digest covers the first 983,040 bytes only.
        {"a digest without size and time",
         [&] { CFileHashes::AddFile(m_anna, "Video/long.mov", recorded); }, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Both devices' entries are overwritten with empty digests, so only this case's record
        // decides what the cache holds.
        CFileHashes::AddFile(m_anna, "Video/long.mov", "");
        CFileHashes::AddFile(m_ben, "Video/long.mov", "");
        c.record();
        const unsigned long long offset = kSize - 10;
        CMediaFileExt request(fs::path("long.mov"), "2023-11-14 22:13:20", kVideoFile, m_anna,
                              offset, 0, "", false);
        {
            CRecordingConnection connection;
            EXPECT_TRUE(
                CFileSurveyor::Instance()->SendMediaFile(request, connection, kScaleOriginal));
            ASSERT_EQ(1u, connection.headers.size());
            EXPECT_EQ(c.fromCache ? recorded : truth, connection.headers[0].hash);
            EXPECT_EQ(10u, connection.headers[0].packetSize);
            EXPECT_TRUE(connection.raw == bytes.substr(offset));
            ASSERT_FALSE(connection.events.empty());
            // "header" first means the digest came from the cache and the file was not read.
            // "start" is the keep-alive sent while the file is hashed.
            EXPECT_EQ(c.fromCache ? "header" : "start", connection.events[0]);
        }
        // Read once, kept: the next fetch of the unchanged file reads nothing.
        CRecordingConnection again;
        EXPECT_TRUE(CFileSurveyor::Instance()->SendMediaFile(request, again, kScaleOriginal));
        ASSERT_EQ(1u, again.headers.size());
        EXPECT_EQ(c.fromCache ? recorded : truth, again.headers[0].hash);
        ASSERT_FALSE(again.events.empty());
        EXPECT_EQ("header", again.events[0]);
    }
}

TEST_F(BrowseTest, RefusalsAreCodeOnlyReplies) {
    Place("Anna/Photo/a.jpg", "abc", 1700000000);
    Place("Anna/Sync Folder/docs/s.txt", "sync", 1700000000);
    Place("Ben/Custom/secret.txt", "secret", 1700000000);
    Place("Anna/Custom/readme.txt", "readme", 1700000000);

    struct Case {
        const char* name;
        std::string owner;
        std::string path;
        int type;
        unsigned long long offset;
        int scale;
        int code;
    };
    // For the 3-byte a.jpg, offset 4 is past the end. Custom paths that leave the device folder,
    // or are absolute, are reported as not found. A folder gives a filesystem error. Thumbnails
    // are refused for text and for a photo that is not an image.
    const Case kCases[] = {
        {"missing file", m_anna, "nope.jpg", kPhotoFile, 0, kScaleOriginal, result::kFileNotFound},
        {"offset past the end", m_anna, "a.jpg", kPhotoFile, 4, kScaleOriginal,
         result::kResumeOffsetMismatch},
        {"custom path leaving the device folder", m_anna, "../../Ben/Custom/secret.txt", kCustomFile,
         0, kScaleOriginal, result::kFileNotFound},
        {"absolute custom path", m_anna, "/etc/passwd", kCustomFile, 0, kScaleOriginal,
         result::kFileNotFound},
        {"a folder, not a file", m_anna, "docs", kSyncFolderFile, 0, kScaleOriginal,
         result::kFilesystemError},
        {"thumbnail of a text", m_anna, "readme.txt", kCustomFile, 0, kScaleThumbnail,
         result::kThumbnailUnsupported},
        {"thumbnail of a photo that is no image", m_anna, "a.jpg", kPhotoFile, 0, kScaleThumbnail,
         result::kThumbnailUnsupported},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CRecordingConnection connection;
        CMediaFileExt request;
        request.file.filePath = c.path;
        request.file.fileType = c.type;
        request.file.lastReceivedByte = c.offset;
        request.ownerMac = c.owner;
        // A refusal still returns true: the reply carries one code, with no header and no bytes.
        EXPECT_TRUE(CFileSurveyor::Instance()->SendMediaFile(request, connection, c.scale));
        EXPECT_EQ(std::vector<int>{c.code}, connection.codes);
        EXPECT_TRUE(connection.headers.empty());
        EXPECT_TRUE(connection.raw.empty());
    }
}

TEST_F(BrowseTest, SyncFolderFilesAreSentFromTheAskingDevicesFolderOnly) {
    Place("Anna/Sync Folder/docs/s.txt", "sync folder file", 1700000000);
    Place("Ben/Sync Folder/b.txt", "bens", 1700000000);

    struct Case {
        const char* name;
        std::wstring relPath;
        unsigned long long offset;
        int code;  // -1: the file is sent
        std::string bytes;
    };
    // Paths are resolved inside the asking device's Sync Folder. The 16-byte "sync folder file"
    // from offset 5 is "folder file", and offset 17 is past its end. Paths that climb to another
    // device or out of the Sync Folder, and an empty path, are not found.
    const Case kCases[] = {
        {"whole file", L"docs/s.txt", 0, -1, "sync folder file"},
        {"from an offset", L"docs/s.txt", 5, -1, "folder file"},
        {"missing", L"docs/none.txt", 0, result::kFileNotFound, ""},
        {"another device's file", L"../../Ben/Sync Folder/b.txt", 0, result::kFileNotFound, ""},
        {"leaving the Sync Folder", L"../Photo/x.jpg", 0, result::kFileNotFound, ""},
        {"empty path", L"", 0, result::kFileNotFound, ""},
        {"offset past the end", L"docs/s.txt", 17, result::kResumeOffsetMismatch, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CRecordingConnection connection;
        CBalancedFileInfo info;
        info.relPath = c.relPath;
        info.startOffset = c.offset;
        info.ownerMac = m_anna;
        EXPECT_TRUE(CFileSurveyor::Instance()->SendBalancedFile(info, connection));
        if (c.code < 0) {
            ASSERT_EQ(1u, connection.headers.size());
            EXPECT_EQ(c.bytes.size(), connection.headers[0].packetSize);
            // The header announces the whole file's digest even for a send from an offset.
            EXPECT_EQ(Digest("sync folder file"), connection.headers[0].hash);
            EXPECT_EQ(c.bytes, connection.raw);
        } else {
            EXPECT_EQ(std::vector<int>{c.code}, connection.codes);
            EXPECT_TRUE(connection.raw.empty());
        }
    }
}

TEST_F(BrowseTest, KeepAliveCoversTheDigestOfLargeFilesOnly) {
    struct Case {
        unsigned long long size;
        std::vector<std::string> firstEvents;
    };
    // A file larger than 20000000 bytes is hashed inside a start and stop keep-alive before its
    // header. Smaller files, including an empty one, send the header first.
    const Case kCases[] = {
        {20000001, {"start", "stop", "header"}},
        {20000000, {"header"}},
        {0, {"header"}},  // an empty file sends its header alone
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.size);
        const fs::path file = m_store / "Anna/Video/long.mp4";
        fs::create_directories(file.parent_path());
        {
            std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
        }
        // Sparse: the size without writing the bytes.
        ASSERT_EQ(0, ::truncate(file.c_str(), static_cast<off_t>(c.size)));
        CRecordingConnection connection;
        EXPECT_TRUE(CFileSurveyor::SendFileToSocket(connection, file, 0, false));
        ASSERT_GE(connection.events.size(), c.firstEvents.size());
        EXPECT_EQ(c.firstEvents, std::vector<std::string>(connection.events.begin(),
                                                          connection.events.begin() +
                                                              static_cast<long>(c.firstEvents.size())));
        EXPECT_EQ(c.size, connection.raw.size());
    }
}

// Sending returns false and stops at the first failed write. A failed header sends no piece, and a
// failed second piece keeps the 5 MiB file from delivering all three of its 2 MiB pieces.
TEST_F(BrowseTest, SendingStopsAtTheFirstFailure) {
    const std::string bytes = Bytes(5 * 1024 * 1024, 'f');
    const fs::path file = Place("Anna/Photo/f.jpg", bytes, 1700000000);

    struct Case {
        const char* name;
        bool failHeader;
        size_t failRawAt;
        size_t piecesSent;
    };
    const Case kCases[] = {
        {"header", true, 0, 0},
        {"second piece", false, 2, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CRecordingConnection connection;
        connection.failHeader = c.failHeader;
        connection.failRawAt = c.failRawAt;
        EXPECT_FALSE(CFileSurveyor::SendFileToSocket(connection, file, 0, false));
        EXPECT_EQ(c.piecesSent, connection.pieces.size());
    }
}

// The size and digest are fixed when the header is sent. A file that grows afterwards still sends
// exactly the announced bytes, while one that shrinks fails with fewer bytes sent.
TEST_F(BrowseTest, SendsExactlyTheAnnouncedBytesWhenTheFileChangesMeanwhile) {
    const std::string bytes = Bytes(3 * 1024 * 1024, 'g');
    const fs::path file = Place("Anna/Photo/g.jpg", bytes, 1700000000);

    {
        SCOPED_TRACE("grows after the header");
        CRecordingConnection connection;
        connection.onHeader = [&] {
            std::ofstream out(file.string(), std::ios::binary | std::ios::app);
            out << "appended";
        };
        EXPECT_TRUE(CFileSurveyor::SendFileToSocket(connection, file, 0, false));
        EXPECT_EQ(bytes.size(), connection.headers.at(0).packetSize);
        EXPECT_EQ(Digest(bytes), connection.headers.at(0).hash);
        EXPECT_TRUE(connection.raw == bytes);
    }
    {
        SCOPED_TRACE("shrinks after the header");
        WriteFile(file, bytes);
        CRecordingConnection connection;
        connection.onHeader = [&] { ASSERT_EQ(0, ::truncate(file.c_str(), 1024 * 1024)); };
        EXPECT_FALSE(CFileSurveyor::SendFileToSocket(connection, file, 0, false));
        EXPECT_LT(connection.raw.size(), bytes.size());
    }
}

// A file outside the device folders goes out with a pending header that carries its file name, not
// the usual header. A missing file returns false without sending anything at all.
TEST_F(BrowseTest, PendingPushAnnouncesTheFileNameAndFailsSilently) {
    const std::string bytes = Bytes(4000, 'p');
    const fs::path file = Place("pending/Holiday.mov", bytes, 1700000000);

    CRecordingConnection sent;
    EXPECT_TRUE(CFileSurveyor::Instance()->SendFileToSocket(sent, file));
    ASSERT_EQ(1u, sent.pendingHeaders.size());
    EXPECT_EQ(L"Holiday.mov", sent.pendingHeaders[0].fileName);
    EXPECT_EQ(bytes.size(), sent.pendingHeaders[0].info.packetSize);
    EXPECT_EQ(Digest(bytes), sent.pendingHeaders[0].info.hash);
    EXPECT_TRUE(sent.raw == bytes);
    EXPECT_TRUE(sent.headers.empty());

    CRecordingConnection missing;
    EXPECT_FALSE(CFileSurveyor::Instance()->SendFileToSocket(missing, m_store / "pending/none"));
    EXPECT_TRUE(missing.events.empty());
}

TEST_F(BrowseTest, RenditionsGoOutAsHeaderAndOnePiece) {
    cv::Mat picture(300, 400, CV_8UC3, cv::Scalar(10, 120, 200));
    std::vector<uchar> encoded;
    ASSERT_TRUE(cv::imencode(".jpg", picture, encoded));
    Place("Anna/Photo/p.jpg", std::string(encoded.begin(), encoded.end()), 1700000000);

    struct Case {
        int scale;
        int width, height;
    };
    // The viewer's display is 300 x 500.
    const Case kCases[] = {{kScaleThumbnail, 200, 200}, {1, 500, 375}, {7, 500, 375}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.scale);
        CRecordingConnection connection;
        CMediaFileExt request;
        request.file.filePath = "p.jpg";
        request.file.fileType = kPhotoFile;
        request.ownerMac = m_anna;
        EXPECT_TRUE(CFileSurveyor::Instance()->SendMediaFile(request, connection, c.scale));
        ASSERT_EQ(1u, connection.headers.size());
        ASSERT_EQ(1u, connection.pieces.size());
        // A rendition goes as one piece, and its header announces the rendition's own size and
        // digest, not the stored file's.
        EXPECT_EQ(connection.raw.size(), connection.headers[0].packetSize);
        EXPECT_EQ(Digest(connection.raw), connection.headers[0].hash);
        const cv::Mat decoded = cv::imdecode(
            std::vector<uchar>(connection.raw.begin(), connection.raw.end()), cv::IMREAD_COLOR);
        EXPECT_EQ(c.width, decoded.cols);
        EXPECT_EQ(c.height, decoded.rows);
    }
}
