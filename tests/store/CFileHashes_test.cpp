#include "store/CFileHashes.h"

#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "foundation/AppPaths.h"
#include "foundation/Sha256.h"
#include "foundation/TextHelpers.h"
#include "store/detail/HashCacheTree.h"
#include "store/detail/IndexFileXml.h"
#include "store/IndexTestSupport.h"

namespace {

namespace fs = boost::filesystem;
using index_test::kDeclaration;

using Entries = std::map<std::pair<std::string, std::string>, std::string>;

// Every entry of a document text, read as loading would.
Entries ParseCache(const std::string& text) {
    boost::property_tree::ptree document;
    EXPECT_EQ(index_files::EIndexRead::kRead, index_files::ParseIndexText(text, "test: ", document));
    Entries entries;
    index_files::ReadHashCacheTree(document, [&](const std::string& mac, const fs::path& path,
                                                 const std::string& digest) {
        entries[{mac, path.generic_string()}] = digest;
    });
    return entries;
}

std::string CachePath() { return GenerateLocalFileFullName("hashes.cfg"); }

// A path where nothing lies: GetHashForFile then gives only what is recorded.
// (A function: the application folder is settled only once main has run.)
fs::path Nowhere() { return fs::path(ApplicationFolder()) / "no such file"; }

// The cache is process-wide and Initialize works once, so every test binds
// it to the same file and keeps to MACs of its own.
class CFileHashesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fs::remove(CachePath());
        ASSERT_TRUE(CFileHashes::Initialize(utf8_to_utf16(CachePath())));
    }
};

TEST(HashCacheFormat, WritesExactBytes) {
    struct Case {
        const char* name;
        CFileHashes::DeviceDigests cache;
        std::string body;
    };
    const std::string digest(64, 'a');
    const Case kCases[] = {
        {"no devices", {}, "<Root/>"},
        {"device without files", {{"AA:BB", {}}}, "<Root><Device mac=\"AA:BB\"/></Root>"},
        {"one file",
         {{"AA:BB", {{fs::path("Photo/IMG_1.JPG"), digest}}}},
         "<Root><Device mac=\"AA:BB\"><File path=\"Photo/IMG_1.JPG\" hash=\"" + digest +
             "\"/></Device></Root>"},
        {"escaped and non-ASCII text",
         {{"a&\"<b>", {{fs::path("Custom/\xc3\x89t\xc3\xa9 'x'.jpg"), ""}}}},
         "<Root><Device mac=\"a&amp;&quot;&lt;b&gt;\"><File path=\"Custom/\xc3\x89t\xc3\xa9 "
         "&apos;x&apos;.jpg\" hash=\"\"/></Device></Root>"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string text = index_files::FormatIndexTree(index_files::BuildHashCacheTree(c.cache));
        EXPECT_EQ(kDeclaration + c.body, text);
        // What is written reads back as the same entries.
        Entries expected;
        for (const auto& device : c.cache) {
            for (const auto& file : device.second) {
                expected[{device.first, file.first.generic_string()}] = file.second;
            }
        }
        EXPECT_EQ(expected, ParseCache(text));
    }
}

TEST(HashCacheFormat, ReadsDefaultsAndIgnoresForeignElements) {
    struct Case {
        const char* name;
        std::string body;
        Entries entries;
    };
    const Case kCases[] = {
        {"missing hash is empty", "<Root><Device mac=\"m\"><File path=\"p\"/></Device></Root>",
         {{{"m", "p"}, ""}}},
        {"missing path", "<Root><Device mac=\"m\"><File hash=\"h\"/></Device></Root>",
         {{{"m", "unknownFilename"}, "h"}}},
        {"missing mac", "<Root><Device><File path=\"p\" hash=\"h\"/></Device></Root>",
         {{{"", "p"}, "h"}}},
        {"foreign elements",
         "<Root><Other mac=\"x\"><File path=\"q\" hash=\"h\"/></Other>"
         "<Device mac=\"m\"><Note path=\"r\"/><File path=\"p\" hash=\"h\">text<File/></File>"
         "</Device></Root>",
         {{{"m", "p"}, "h"}}},
        {"no Root", "<Cache><Device mac=\"m\"><File path=\"p\" hash=\"h\"/></Device></Cache>", {}},
        {"path not UTF-8 skipped",
         "<Root><Device mac=\"m\"><File path=\"\xff\" hash=\"h\"/><File path=\"ok\" hash=\"g\"/>"
         "</Device></Root>",
         {{{"m", "ok"}, "g"}}},
        {"empty document", "", {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.entries, ParseCache(c.body.empty() ? "" : kDeclaration + c.body));
    }
}

TEST_F(CFileHashesTest, LoadsEveryEntryOfTheFile) {
    const std::string a(64, '1');
    const std::string b(64, '2');
    const std::string c(64, '3');
    index_test::WriteWholeFile(
        CachePath(), std::string(kDeclaration) +
                         "<Root><Device mac=\"load:1\"><File path=\"Photo/A.JPG\" hash=\"" + a +
                         "\"/><File path=\"Video/B.MOV\" hash=\"" + b +
                         "\"/></Device><Device mac=\"load:2\"><File path=\"Photo/A.JPG\" hash=\"" +
                         c + "\"/><File path=\"Photo/N.JPG\"/></Device></Root>");
    ASSERT_TRUE(CFileHashes::LoadConfiguration());
    EXPECT_EQ(a, CFileHashes::GetHashForFile("load:1", "Photo/A.JPG", Nowhere()));
    EXPECT_EQ(b, CFileHashes::GetHashForFile("load:1", "Video/B.MOV", Nowhere()));
    EXPECT_EQ(c, CFileHashes::GetHashForFile("load:2", "Photo/A.JPG", Nowhere()));
    // A recorded empty digest is returned as it is, not recomputed.
    EXPECT_EQ("", CFileHashes::GetHashForFile("load:2", "Photo/N.JPG", Nowhere()));
    EXPECT_EQ("", CFileHashes::GetHashForFile("load:2", "Video/B.MOV", Nowhere()));
}

TEST_F(CFileHashesTest, MissingFileLoadsAsNothingWithoutALogLine) {
    fs::remove(CachePath());
    const int before = index_test::CountInLog("hashes.cfg");
    EXPECT_TRUE(CFileHashes::LoadConfiguration());
    EXPECT_EQ(before, index_test::CountInLog("hashes.cfg"));
}

TEST_F(CFileHashesTest, MalformedFilesAddNothingAndSayWhy) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each case names its own device, so an entry that slipped through one
    // case cannot hide behind another.
    auto entry = [](int n) {
        return "<Device mac=\"bad:" + std::to_string(n) + "\"><File path=\"p\" hash=\"h\"/></Device>";
    };
    std::string deep;
    for (int i = 0; i < 50000; ++i) {
        deep += "<x>";
    }
    const std::string head = kDeclaration;
    const Case kCases[] = {
        {"not XML", "hash cache\n" + entry(0)},
        {"cut short", head + "<Root>" + entry(1)},
        {"NUL inside", head + "<Root>" + std::string(1, '\0') + entry(2) + "</Root>"},
        {"too deep", head + "<Root>" + entry(3) + deep},
        {"unquoted attribute", head + "<Root>" + entry(4) + "<Device mac=bad:4/></Root>"},
    };
    int n = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        index_test::WriteWholeFile(CachePath(), c.bytes);
        const int before = index_test::CountInLog("Hash XML is incorrect!");
        EXPECT_FALSE(CFileHashes::LoadConfiguration());
        EXPECT_EQ(before + 1, index_test::CountInLog("Hash XML is incorrect!"));
        EXPECT_EQ("", CFileHashes::GetHashForFile("bad:" + std::to_string(n++), "p", Nowhere()));
    }
}

TEST_F(CFileHashesTest, QuickDigestCoversAtMostTheFirst983040Bytes) {
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t hashed;
    };
    const Case kCases[] = {
        {"empty file", 0, 0},
        {"shorter than the quick limit", 500000, 500000},
        {"exactly the limit", 983040, 983040},
        {"longer than the limit", 2000000, 983040},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string bytes(c.size, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>((i * 7919u) >> 5);
        }
        const fs::path full = fs::path(ApplicationFolder()) / "quick.bin";
        index_test::WriteWholeFile(full.string(), bytes);
        const std::string expected = Sha256Hex(bytes.data(), c.hashed);
        EXPECT_EQ(expected, CFileHashes::GetHashForFile("quick:1", c.name, full));
        // Recorded: the file is not read again.
        fs::remove(full);
        EXPECT_EQ(expected, CFileHashes::GetHashForFile("quick:1", c.name, full));
    }
}

TEST_F(CFileHashesTest, UnreadableFileGivesEmptyAndRecordsNothing) {
    const fs::path full = fs::path(ApplicationFolder()) / "later.bin";
    fs::remove(full);
    EXPECT_EQ("", CFileHashes::GetHashForFile("unread:1", "Photo/L.JPG", full));
    index_test::WriteWholeFile(full.string(), "abc");
    EXPECT_EQ(Sha256Hex("abc", 3), CFileHashes::GetHashForFile("unread:1", "Photo/L.JPG", full));
}

TEST_F(CFileHashesTest, AddFileReplacesTheDigestAtThatPath) {
    ASSERT_TRUE(CFileHashes::AddFile("replace:1", "Photo/R.JPG", "old"));
    ASSERT_TRUE(CFileHashes::AddFile("replace:1", "Photo/R.JPG", "new"));
    EXPECT_EQ("new", CFileHashes::GetHashForFile("replace:1", "Photo/R.JPG", Nowhere()));
    // Paths compare element by element; another device is another entry.
    EXPECT_EQ("", CFileHashes::GetHashForFile("replace:2", "Photo/R.JPG", Nowhere()));
}

TEST_F(CFileHashesTest, CommitWritesEveryEntryAddedConcurrently) {
    constexpr int kThreads = 8;
    constexpr int kFilesEach = 250;
    auto digestOf = [](int thread, int file) {
        return "d" + std::to_string(thread) + "_" + std::to_string(file);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &digestOf] {
            for (int f = 0; f < kFilesEach; ++f) {
                // Two threads share each MAC, so they write into one map.
                const std::string mac = "conc:" + std::to_string(t / 2);
                (void)CFileHashes::AddFile(mac, "Photo/" + std::to_string(t) + "_" + std::to_string(f),
                                           digestOf(t, f));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(CFileHashes::Commit());

    const Entries saved = ParseCache(index_test::ReadWholeFile(CachePath()));
    for (int t = 0; t < kThreads; ++t) {
        for (int f = 0; f < kFilesEach; ++f) {
            const auto found = saved.find(
                {"conc:" + std::to_string(t / 2), "Photo/" + std::to_string(t) + "_" + std::to_string(f)});
            ASSERT_NE(saved.end(), found) << t << "/" << f;
            EXPECT_EQ(digestOf(t, f), found->second);
        }
    }
}

TEST_F(CFileHashesTest, CommittedFileLoadsBackAndKeepsMode) {
    const std::string path = "Sync Folder/\xc3\xa9t\xc3\xa9 & <co>/IMG \"1\".jpg";
    ASSERT_TRUE(CFileHashes::AddFile("trip:1", path, std::string(64, 'f')));
    // A NUL in a MAC would cut the file short for the reader: that entry is
    // left out and the rest stays loadable.
    ASSERT_TRUE(CFileHashes::AddFile(std::string("nul\0mac", 7), "Photo/X.JPG", "h"));
    ASSERT_TRUE(CFileHashes::Commit());
    EXPECT_EQ(0600u, fs::status(CachePath()).permissions() & 0777u);

    const Entries saved = ParseCache(index_test::ReadWholeFile(CachePath()));
    EXPECT_EQ(std::string(64, 'f'), saved.at({"trip:1", path}));
    for (const auto& entry : saved) {
        EXPECT_EQ(std::string::npos, entry.first.first.find('\0'));
    }
    EXPECT_TRUE(CFileHashes::LoadConfiguration());
}

TEST_F(CFileHashesTest, CommitThatCannotWriteFailsAndLeavesThePathAlone) {
    // A folder with contents in the file's place cannot be renamed over,
    // whatever rights the test runs with.
    fs::remove(CachePath());
    fs::create_directory(CachePath());
    index_test::WriteWholeFile(CachePath() + "/inside", "kept");
    ASSERT_TRUE(CFileHashes::AddFile("fail:1", "Photo/F.JPG", "h"));
    EXPECT_FALSE(CFileHashes::Commit());
    EXPECT_EQ("kept", index_test::ReadWholeFile(CachePath() + "/inside"));
    fs::remove_all(CachePath());
    // The entry stays in memory and reaches the next commit that can write.
    ASSERT_TRUE(CFileHashes::Commit());
    EXPECT_EQ("h", ParseCache(index_test::ReadWholeFile(CachePath())).at({"fail:1", "Photo/F.JPG"}));
}

}  // namespace
