/*
 * Checks how CMediaFile cleans and stores paths and parses dates, how CTransferMediaFileInfo
 * clamps its size, and which category folder each MediaFileType maps to. It also checks the key
 * ordering, duplicate handling and assignment rules of CMediaFileList, CMediaFileListExt and
 * CBalancedFileList.
 */
#include "store/CMediaFile.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/CBalancedFileList.h"
#include "store/CMediaFileList.h"
#include "store/CMediaFileListExt.h"
#include "store/CTransferMediaFileInfo.h"
#include "store/MediaFileType.h"

namespace {

TEST(CMediaFile, RawPathIsCleanedButKeptAsSent) {
    struct Case {
        const wchar_t* raw;
        const char* clean;
    };
    // Every ":nopm:" is removed from the wide path, and the result is stored as UTF-8, as the
    // emoji case shows, while rawPath keeps the input unchanged.
    const Case kCases[] = {
        {L"DCIM/:nopm:100/IMG_1.JPG", "DCIM/100/IMG_1.JPG"},
        {L"DCIM/100/IMG_1.JPG", "DCIM/100/IMG_1.JPG"},
        {L":nopm:a/:nopm:b:nopm:/c.jpg", "a/b/c.jpg"},
        // The search resumes after each removal, so a marker that forms only
        // once an inner one is gone stays.
        {L":no:nopm:pm:x", ":nopm:x"},
        {L":nopm", ":nopm"},
        // Nothing else is rewritten here.
        {L"../a//b/./c", "../a//b/./c"},
        {L"Фото/снимок 1.jpg", "Фото/снимок 1.jpg"},
        {L"emoji/\U0001F600.png", "emoji/\xF0\x9F\x98\x80.png"},
        {L"", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.clean);
        const CMediaFile file(std::wstring(c.raw), "2024-01-31 12:34:56", kPhotoFile, 7);
        EXPECT_EQ(c.clean, file.filePath.string());
        EXPECT_EQ(c.raw, file.rawPath);
        EXPECT_EQ("2024-01-31 12:34:56", file.lastModDate.ToStr(CSyncDate::GeneralMask));
        EXPECT_EQ(kPhotoFile, file.fileType);
        EXPECT_EQ(7u, file.lastReceivedByte);
    }
}

TEST(CMediaFile, PathConstructorTakesPathUncleaned) {
    // This constructor removes no markers, and rawPath is the wide form of the same path.
    const CMediaFile file(boost::filesystem::path("a/:nopm:b/\xC3\xA9.jpg"), "2024-01-31 12:34:56",
                          kVideoFile, 0);
    EXPECT_EQ("a/:nopm:b/\xC3\xA9.jpg", file.filePath.string());
    EXPECT_EQ(L"a/:nopm:b/\u00E9.jpg", file.rawPath);
}

TEST(CMediaFile, NotUnicodeRawPathGivesEmptyPathNotACrash) {
    std::wstring raw = L"a/";
    // The lone surrogate cannot be converted, so filePath becomes empty while rawPath still holds
    // the input.
    raw.push_back(static_cast<wchar_t>(0xD800));  // a lone surrogate
    CMediaFile file;
    file.SetFilePath(raw);
    EXPECT_TRUE(file.filePath.empty());
    EXPECT_EQ(raw, file.rawPath);
}

TEST(CMediaFile, DateWithoutTimeLeavesNotADateTime) {
    // A date alone, an empty string, free text and the impossible 30 February all leave the date
    // invalid.
    const char* const kDates[] = {"2024-01-31", "", "not a date", "2024-02-30 00:00:00"};
    for (const char* date : kDates) {
        SCOPED_TRACE(date);
        EXPECT_FALSE(CMediaFile(std::wstring(L"x.jpg"), date, kPhotoFile, 0).lastModDate.IsValid());
    }
}

TEST(CTransferMediaFileInfo, NegativeSizeTakesZero) {
    struct Case {
        int size;
        unsigned long long expected;
    };
    // Negative sizes become 0 and the largest int is kept. The minimum is written as -2147483647 -
    // 1 because 2147483648 does not fit in an int literal.
    const Case kCases[] = {{0, 0}, {1, 1}, {2147483647, 2147483647ULL}, {-1, 0}, {-2147483647 - 1, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.size);
        const CTransferMediaFileInfo info(c.size, "a.jpg", "2024-01-31 12:34:56", "0", kPhotoFile, 0);
        EXPECT_EQ(c.expected, info.info.packetSize);
    }
}

TEST(MediaFileType, CategoryFolders) {
    struct Case {
        MediaFileType type;
        const char* folder;
        bool keepsSubFolders;
    };
    // Only the exact values 1, 2, 4, 64 and 128 have their own folder; everything else, including
    // 64 | 128, falls back to "Photo". Only 64 and 128 keep subfolders.
    const Case kCases[] = {
        {1, "Photo", false},       {2, "Screenshot", false}, {4, "Video", false},
        {64, "Custom", true},      {128, "Sync Folder", true}, {8, "Photo", false},
        {16, "Photo", false},      {32, "Photo", false},     {0, "Photo", false},
        {3, "Photo", false},       {-1, "Photo", false},     {256, "Photo", false},
        {64 | 128, "Photo", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(c.folder, CategoryFolderName(c.type));
        EXPECT_EQ(c.keepsSubFolders, KeepsSubFolders(c.type));
    }
}

CMediaFile FileAt(const wchar_t* raw, int type) {
    return CMediaFile(std::wstring(raw), "2024-01-31 12:34:56", type, 0);
}

TEST(CMediaFileList, FirstInsertUnderAKeyWins) {
    CMediaFileList list;
    list.AddFileToList(L"/b", FileAt(L"b-first", kPhotoFile));
    list.AddFileToList(L"/a", FileAt(L"a", kVideoFile));
    list.AddFileToList(L"/b", FileAt(L"b-second", kVideoFile));
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ(L"b-first", list.at(L"/b").rawPath);
    EXPECT_EQ(kPhotoFile, list.at(L"/b").fileType);
    EXPECT_EQ(L"/a", list.begin()->first);  // ordered by key

    CMediaFileList copy;
    copy.AddFileToList(L"/z", FileAt(L"z", kPhotoFile));
    // Assignment replaces the contents, so the earlier "/z" entry is gone.
    copy = list;
    EXPECT_EQ(2u, copy.size());
    EXPECT_EQ(0u, copy.count(L"/z"));
}

TEST(CMediaFileListExt, NewestFirstAndEqualTimesKeepAdditionOrder) {
    struct Entry {
        unsigned long long time;
        const char* name;
    };
    // Three entries share 43200, and the walk must keep them in the order added. 4294967296 is 2
    // to the 32nd, one past the largest 32-bit unsigned value.
    const Entry kAdded[] = {
        {36000, "10:00"}, {43200, "12:00-a"}, {39600, "11:00"}, {43200, "12:00-b"},
        {4294967296ULL, "2106"},  // beyond a 32-bit count
        {43200, "12:00-c"},
    };
    CMediaFileListExt list;
    for (const Entry& e : kAdded) {
        list.AddFileToList(e.time, CMediaFileExt(e.name, "2024-01-31 12:34:56", kPhotoFile, "m", 0,
                                                 1, "h", true));
    }
    std::vector<std::string> forward;
    for (const auto& entry : list) {
        forward.push_back(entry.second.file.filePath.string());
    }
    EXPECT_EQ((std::vector<std::string>{"10:00", "11:00", "12:00-a", "12:00-b", "12:00-c", "2106"}),
              forward);
    // The reply writer walks from the greatest key down.
    std::vector<std::string> newestFirst;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        newestFirst.push_back(it->second.file.filePath.string());
    }
    EXPECT_EQ((std::vector<std::string>{"2106", "12:00-c", "12:00-b", "12:00-a", "11:00", "10:00"}),
              newestFirst);
}

TEST(CBalancedFileList, FromMediaFileListInKeyOrderWithoutStoredFacts) {
    CMediaFileList files;
    files.AddFileToList(L"b", FileAt(L"sync/b.txt", kSyncFolderFile));
    files.AddFileToList(L"a", FileAt(L"sync/a.txt", kSyncFolderFile));

    CBalancedFileList list;
    // This entry's size, hash and stored path must not survive the assignment below.
    list.AddFileToList(CBalancedFile("old", "2024-01-31 12:34:56", kSyncFolderFile, 0, 5, "hash",
                                     "/stored/old"));
    list = files;
    ASSERT_EQ(2u, list.size());
    const std::vector<std::wstring> kOrder = {L"sync/a.txt", L"sync/b.txt"};
    size_t i = 0;
    // Entries come out ordered by their source keys, "a" before "b", and each has a zero size and
    // an empty hash and full path.
    for (const CBalancedFile& entry : list) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kOrder[i], entry.file.rawPath);
        EXPECT_EQ(0u, entry.fileSize);
        EXPECT_TRUE(entry.hash.empty());
        EXPECT_TRUE(entry.fullPath.empty());
        ++i;
    }
}

}  // namespace
