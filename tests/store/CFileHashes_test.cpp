/*
 * Tests the hash cache in two layers. The streaming XML writer and reader are checked against a
 * tree-based reference: the same bytes written, the same verdict on whether a text is well-formed,
 * and the same entries read, including on thousands of randomly damaged texts. The process-wide
 * CFileHashes store keeps one digest per device MAC and path. Its tests share one cache file and
 * drive it through AddFile, AddWholeDigest, Commit, LoadConfiguration, GetHashForFile and
 * FindWholeDigest, checking what reaches the disk, the file mode, log lines and concurrent adds.
 */
#include "store/CFileHashes.h"

#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include "foundation/AppPaths.h"
#include "foundation/Sha256.h"
#include "foundation/TextHelpers.h"
#include "store/HashCacheReference.h"
#include "store/IndexTestSupport.h"
#include "store/DigestTable.h"
#include "store/HashCacheFile.h"

namespace {

namespace fs = boost::filesystem;
using hash_cache_reference::Devices;
using hash_cache_reference::Entries;
using index_test::kDeclaration;

// Every entry of a document text, read as the tree reader read it.
Entries ParseCache(const std::string& text) {
    Entries entries;
    // A refusal is only recorded as a test failure; the caller still gets whatever the map holds,
    // so its own comparisons go on and report too.
    EXPECT_TRUE(hash_cache_reference::Read(text, &entries));
    return entries;
}

// What the streaming reader takes from `text`, in the reference's form;
// false when it refuses the text.
bool ReadStreaming(const std::string& text, Entries* entries) {
    // The callback only adds, so a map reused between cases would otherwise mix their entries.
    entries->clear();
    std::string error;
    // Entries are keyed by ComparablePath, so a later entry at an equivalent path (such as "a//b"
    // after "a/b") replaces the earlier one, matching the reference's map.
    return hash_cache::ReadHashCacheText(
        text,
        [entries](const std::string& mac, std::string_view path, std::string_view digest) {
            (*entries)[{mac, hash_cache::ComparablePath(path)}] = std::string(digest);
        },
        &error);
}

std::string WriteStreaming(const hash_cache::CDigestCache& cache) {
    std::string text;
    // The sink appends every piece in order and never reports a failed write, so a false result
    // can only come from the writer itself.
    EXPECT_TRUE(hash_cache::WriteHashCacheText(cache, [&text](const char* bytes, size_t length) {
        text.append(bytes, length);
        return true;
    }));
    return text;
}

hash_cache::CDigestCache CacheOf(const Devices& devices) {
    hash_cache::CDigestCache cache;
    for (const auto& device : devices) {
        // Device is reached for every MAC, even one with no files.
        hash_cache::CDeviceDigests& digests = cache.Device(device.first);
        for (const auto& file : device.second) {
            // Every Set must succeed, even for values with NULs, control characters or bytes that
            // are not UTF-8; whatever is left out of the text is left out by the writer.
            EXPECT_TRUE(digests.Set(file.first, file.second));
        }
    }
    return cache;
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
        // Removing the file first makes the suite start with nothing on disk; Initialize is
        // asserted once, for every test that follows.
        fs::remove(CachePath());
        ASSERT_TRUE(CFileHashes::Initialize(utf8_to_utf16(CachePath())));
    }
};

TEST(HashCacheFormat, WritesTheBytesTheTreeWriterWrote) {
    // Sixty-four characters, the length of a SHA-256 digest in hex.
    const std::string digest(64, 'a');
    struct Case {
        const char* name;
        Devices devices;
    };
    // The values go well past real MACs and paths (markup, spaces alone, control bytes, invalid
    // UTF-8, NULs), since the writer must match the reference byte for byte whatever the store
    // holds.
    const Case kCases[] = {
        {"no devices", {}},
        {"device without files", {{"AA:BB", {}}}},
        {"one file", {{"AA:BB", {{"Photo/IMG_1.JPG", digest}}}}},
        {"two devices in their order",
         {{"ZZ:01", {{"Photo/B.JPG", digest}, {"Photo/A.JPG", std::string(64, '0')}}},
          {"AA:02", {{"Video/C.MOV", std::string(64, '9')}}}}},
        {"markup characters", {{"a&\"<b>", {{"Custom/\xc3\x89t\xc3\xa9 'x'.jpg", ""}}}}},
        {"only spaces", {{" ", {{"   ", "  "}}}}},
        {"spaces around text", {{" m ", {{" Photo/a b.jpg ", " h "}}}}},
        {"digest that is not plain hex",
         {{"m", {{"a", std::string(64, 'A')}, {"b", "0"}, {"c", std::string(63, 'f')}}}}},
        {"control characters and line ends",
         {{"m\x01", {{"tab\there\nline\rend\x7f", "\x1f"}}}}},
        {"bytes that are not UTF-8", {{"\xff\xfe", {{"Photo/\xc3(.jpg", "\xef\xbf\xbf"}}}}},
        {"a NUL leaves its entry out",
         {{std::string("nul\0mac", 7), {{"Photo/X.JPG", digest}}},
          {"m", {{std::string("a\0b", 3), digest}, {"kept", digest}, {"c", std::string("\0", 1)}}},
          {"only NULs", {{std::string("\0", 1), digest}}}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The expected bytes come from the reference writer, so any change to escaping, spacing or
        // order on either side shows up as a byte difference.
        const std::string expected = hash_cache_reference::Write(c.devices);
        const std::string written = WriteStreaming(CacheOf(c.devices));
        EXPECT_EQ(expected, written);
        // Both readers take the same entries back.
        Entries streamed;
        // The round trip compares the streaming reader on the streamed text with the reference
        // reader on the reference text.
        ASSERT_TRUE(ReadStreaming(written, &streamed));
        EXPECT_EQ(ParseCache(expected), streamed);
    }
}

TEST(HashCacheFormat, ReadsWhatTheTreeReaderRead) {
    const std::string head = kDeclaration;
    std::string deep;
    // Forty nested foreign elements, opened and then closed, must still be accepted; the store
    // test below refuses a far deeper nest.
    for (int i = 0; i < 40; ++i) {
        deep += "<x>";
    }
    for (int i = 0; i < 40; ++i) {
        deep += "</x>";
    }
    // Each text is read by both readers; they must agree on whether it is
    // well-formed and on every entry it holds. `entries` pins a few.
    struct Case {
        const char* name;
        std::string text;
        bool wellFormed;
    };
    // Cases pin both leniencies (missing attributes, foreign or misnamed elements, a second Root,
    // unchecked closing names) and refusals (broken syntax, NULs, bad references, unclosed
    // constructs).
    const Case kCases[] = {
        {"missing hash is empty",
         head + "<Root><Device mac=\"m\"><File path=\"p\"/></Device></Root>", true},
        {"missing path", head + "<Root><Device mac=\"m\"><File hash=\"h\"/></Device></Root>",
         true},
        {"missing mac", head + "<Root><Device><File path=\"p\" hash=\"h\"/></Device></Root>",
         true},
        {"foreign elements",
         head +
             "<Root><Other mac=\"x\"><File path=\"q\" hash=\"h\"/></Other>"
             "<Device mac=\"m\"><Note path=\"r\"/><File path=\"p\" hash=\"h\">text<File/></File>"
             "</Device></Root>",
         true},
        {"no Root", head + "<Cache><Device mac=\"m\"><File path=\"p\" hash=\"h\"/></Device></Cache>",
         true},
        {"only the first Root",
         head + "<Root><Device mac=\"a\"><File path=\"p\" hash=\"1\"/></Device></Root>"
                "<Root><Device mac=\"b\"><File path=\"p\" hash=\"2\"/></Device></Root>",
         true},
        {"path not UTF-8 skipped",
         head + "<Root><Device mac=\"m\"><File path=\"\xff\" hash=\"h\"/><File path=\"ok\" "
                "hash=\"g\"/></Device></Root>",
         true},
        {"empty document", "", true},
        {"only white space", " \n\t\r ", true},
        {"byte order mark", "\xEF\xBB\xBF" + head + "<Root/>", true},
        {"comments, instructions, CDATA and a DOCTYPE",
         "<!-- a -->" + head + "<?pi x?><!DOCTYPE Root [<!ELEMENT Root ANY>]><Root><!-- b -->"
         "<Device mac=\"m\"><![CDATA[<File path=\"no\"/>]]><File path=\"p\" hash=\"h\"/>"
         "</Device><!other></Root>",
         true},
        {"single quotes, spaces and no spaces between attributes",
         head + "<Root ><Device  mac = 'm' ><File path='p'hash=\"h\" /></Device ></Root >", true},
        {"first of a repeated attribute",
         head + "<Root><Device mac=\"a\" mac=\"b\"><File path=\"p\" path=\"q\" hash=\"1\" "
                "hash=\"2\"/></Device></Root>",
         true},
        {"references",
         head + "<Root><Device mac=\"&lt;&gt;&amp;&quot;&apos;&unknown;&amp\"><File "
                "path=\"&#80;&#x68;&#1a;o&#xE9;&#x1F600;\" hash=\"&#32;\"/></Device>&amp; t&#9;</Root>",
         true},
        {"later entry replaces an earlier one, as paths compare",
         head + "<Root><Device mac=\"m\"><File path=\"a//b\" hash=\"1\"/><File path=\"a/b\" "
                "hash=\"2\"/><File path=\"c/\" hash=\"3\"/><File path=\"c/.\" hash=\"4\"/>"
                "</Device></Root>",
         true},
        {"closing names are not checked",
         head + "<Root><Device mac=\"m\"><File path=\"p\" hash=\"h\"></x></y></z>", true},
        {"deep foreign elements", head + "<Root>" + deep + "</Root>", true},
        {"element names take '=' and '<'",
         head + "<Root><Device=x mac=\"m\"><File path=\"p\"/></Device=x><Dev<ice/></Root>", true},
        {"not XML", "hash cache\n<Root/>", false},
        {"cut short", head + "<Root><Device mac=\"m\"><File path=\"p\" hash=\"h\"/></Device>", false},
        {"NUL inside", head + "<Root>" + std::string(1, '\0') + "</Root>", false},
        {"unquoted attribute", head + "<Root><Device mac=bad/></Root>", false},
        {"attribute without =", head + "<Root><Device mac/></Root>", false},
        {"attribute value not closed", head + "<Root><Device mac=\"m/></Root>", false},
        {"stray end tag", head + "</Root>", false},
        {"reference without ;", head + "<Root><Device mac=\"&#65\"/></Root>", false},
        {"reference beyond Unicode", head + "<Root><Device mac=\"&#x110000;\"/></Root>", false},
        {"broken reference in text", head + "<Root>&#12</Root>", false},
        {"'/' without '>'", head + "<Root><Device mac=\"m\" / ></Root>", false},
        {"'!' in an attribute's place", head + "<Root><Device !/></Root>", false},
        {"comment not closed", head + "<Root><!-- x</Root>", false},
        {"<!--> does not close itself", head + "<Root><!--></Root>", false},
        {"instruction not closed", head + "<Root><?x </Root>", false},
        {"DOCTYPE not closed", head + "<!DOCTYPE Root [ <Root/>", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Entries reference;
        // Both readers must reach the verdict written in the case, not merely agree with each
        // other.
        EXPECT_EQ(c.wellFormed, hash_cache_reference::Read(c.text, &reference));
        Entries streamed;
        EXPECT_EQ(c.wellFormed, ReadStreaming(c.text, &streamed));
        // Entries are compared only for accepted texts, since a refused text promises nothing
        // about what was read.
        if (c.wellFormed) {
            EXPECT_EQ(reference, streamed);
        }
    }
    Entries streamed;
    // Index 13 is the "references" case, so adding a case before it changes which text this
    // checks. Known entities decode, unknown or unterminated ones stay as written, numeric
    // references become UTF-8 bytes, and "&#32;" gives the digest a single space.
    ASSERT_TRUE(ReadStreaming(kCases[13].text, &streamed));
    EXPECT_EQ((Entries{{{"<>&\"'&unknown;&amp", "Ph\x14o\xc3\xa9\xf0\x9f\x98\x80"}, " "}}),
              streamed);
}

TEST(HashCacheFormat, AgreesWithTheTreeReaderOnDamagedFiles) {
    // A file with every kind of value, then copies of it with bytes
    // replaced, inserted or dropped: whatever the damage, both readers
    // accept the same files and take the same entries from them.
    const Devices devices = {
        {"AA:BB:CC", {{"Photo/IMG_1.JPG", std::string(64, 'a')}, {"Sync Folder/x & <y>", ""}}},
        {"'q'", {{"  ", "h"}, {"Custom/\xc3\xa9\t.jpg", std::string(64, '0')}}},
    };
    // The trailing comment, instruction and CDATA give the edits those constructs to damage as
    // well.
    const std::string original =
        hash_cache_reference::Write(devices) + "<!-- c --><?p q?><![CDATA[x]]>";
    // The replacement bytes are mostly markup and the format's own names, so edits tend to change
    // the structure rather than plain text.
    const std::string alphabet = "<>/=?!\"' \n&#;x1aRootDeviceFilepathhashmac[]-";
    // A fixed seed yields the same 4000 mutants on every run, so a failure reproduces, and
    // SCOPED_TRACE prints the text that caused it.
    unsigned long long state = 0x2545F4914F6CDD1DULL;
    // A xorshift step: three shift-and-xor rounds that change the shared state and return it.
    const auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    int accepted = 0;
    constexpr int kMutants = 4000;
    for (int i = 0; i < kMutants; ++i) {
        std::string text = original;
        // Each mutant gets one to three edits.
        const int edits = 1 + static_cast<int>(next() % 3);
        // The empty check keeps the modulo below from dividing by zero once erasures have used up
        // the text.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const size_t at = next() % text.size();
            const char byte = alphabet[next() % alphabet.size()];
            // The edit is chosen evenly: replace the byte at `at`, insert before it, or erase it.
            switch (next() % 3) {
                case 0: text[at] = byte; break;
                case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte); break;
                default: text.erase(at, 1); break;
            }
        }
        SCOPED_TRACE(text);
        Entries reference;
        Entries streamed;
        const bool referenceRead = hash_cache_reference::Read(text, &reference);
        // ASSERT stops at the first disagreement, so the trace names a single text.
        ASSERT_EQ(referenceRead, ReadStreaming(text, &streamed));
        if (referenceRead) {
            ++accepted;
            ASSERT_EQ(reference, streamed);
        }
    }
    // Both kinds of verdict were met.
    EXPECT_GT(accepted, kMutants / 10);
    EXPECT_LT(accepted, kMutants);
}

TEST_F(CFileHashesTest, LoadsEveryEntryOfTheFile) {
    const std::string a(64, '1');
    const std::string b(64, '2');
    const std::string c(64, '3');
    // The same path sits under both MACs with different digests, showing that entries are keyed by
    // MAC and path together; N.JPG has no hash attribute.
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
    // B.MOV is recorded only under load:1, and Nowhere has no file to hash, so load:2 has nothing
    // to give.
    EXPECT_EQ("", CFileHashes::GetHashForFile("load:2", "Video/B.MOV", Nowhere()));
}

TEST_F(CFileHashesTest, MissingFileLoadsAsNothingWithoutALogLine) {
    fs::remove(CachePath());
    // Counting log lines that mention the file name before and after the load shows that no line
    // was written.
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
        // Each damaged text puts a valid device ahead of the damage, so a reader that kept entries
        // parsed before the error would leave bad:n findable.
        return "<Device mac=\"bad:" + std::to_string(n) + "\"><File path=\"p\" hash=\"h\"/></Device>";
    };
    std::string deep;
    // Fifty thousand unclosed nested elements make the "too deep" case.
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
        // Each failed load must add exactly one such log line.
        const int before = index_test::CountInLog("Hash XML is incorrect!");
        EXPECT_FALSE(CFileHashes::LoadConfiguration());
        EXPECT_EQ(before + 1, index_test::CountInLog("Hash XML is incorrect!"));
        // n counts up in case order, matching the number each case gave entry().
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
        // The multiply and shift give bytes that vary along the file, so a digest taken over the
        // wrong number of bytes comes out different.
        std::string bytes(c.size, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>((i * 7919u) >> 5);
        }
        const fs::path full = fs::path(ApplicationFolder()) / "quick.bin";
        index_test::WriteWholeFile(full.string(), bytes);
        // Only the first c.hashed bytes count: for the 2,000,000-byte file, the first 983,040.
        const std::string expected = Sha256Hex(bytes.data(), c.hashed);
        // The case name serves as the path, so each case has its own record under quick:1.
        EXPECT_EQ(expected, CFileHashes::GetHashForFile("quick:1", c.name, full));
        // Recorded: the file is not read again.
        fs::remove(full);
        // The file is gone, so this answer can only come from the digest recorded by the first
        // call.
        EXPECT_EQ(expected, CFileHashes::GetHashForFile("quick:1", c.name, full));
    }
}

TEST_F(CFileHashesTest, UnreadableFileGivesEmptyAndRecordsNothing) {
    const fs::path full = fs::path(ApplicationFolder()) / "later.bin";
    fs::remove(full);
    // A missing file yields an empty digest and nothing is recorded, which is why the next call
    // reads the newly written file instead of returning "".
    EXPECT_EQ("", CFileHashes::GetHashForFile("unread:1", "Photo/L.JPG", full));
    index_test::WriteWholeFile(full.string(), "abc");
    EXPECT_EQ(Sha256Hex("abc", 3), CFileHashes::GetHashForFile("unread:1", "Photo/L.JPG", full));
}

TEST_F(CFileHashesTest, AddFileReplacesTheDigestAtThatPath) {
    ASSERT_TRUE(CFileHashes::AddFile("replace:1", "Photo/R.JPG", "old"));
    // The second add at the same MAC and path replaces the first rather than being refused.
    ASSERT_TRUE(CFileHashes::AddFile("replace:1", "Photo/R.JPG", "new"));
    EXPECT_EQ("new", CFileHashes::GetHashForFile("replace:1", "Photo/R.JPG", Nowhere()));
    // Paths compare element by element; another device is another entry.
    EXPECT_EQ("", CFileHashes::GetHashForFile("replace:2", "Photo/R.JPG", Nowhere()));
}

TEST_F(CFileHashesTest, CommitWritesEveryEntryAddedConcurrently) {
    constexpr int kThreads = 8;
    // Eight threads of 250 files, two threads per MAC: four MACs of 500 entries each, 2000 in all.
    // No two threads share a path, so every entry must survive.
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
    // Commit runs only after every thread has joined, so all 2000 adds must be in the file.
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
    // The path holds multi-byte UTF-8, an ampersand, angle brackets and double quotes, all of
    // which the writer must escape and the reader must decode.
    const std::string path = "Sync Folder/\xc3\xa9t\xc3\xa9 & <co>/IMG \"1\".jpg";
    ASSERT_TRUE(CFileHashes::AddFile("trip:1", path, std::string(64, 'f')));
    // A NUL in a MAC would cut the file short for the reader: that entry is
    // left out and the rest stays loadable.
    ASSERT_TRUE(CFileHashes::AddFile(std::string("nul\0mac", 7), "Photo/X.JPG", "h"));
    ASSERT_TRUE(CFileHashes::Commit());
    // Commit leaves the cache readable and writable by its owner only.
    EXPECT_EQ(0600u, fs::status(CachePath()).permissions() & 0777u);

    const Entries saved = ParseCache(index_test::ReadWholeFile(CachePath()));
    EXPECT_EQ(std::string(64, 'f'), saved.at({"trip:1", path}));
    // The MAC with a NUL must not appear in any form, not even cut short at the NUL.
    for (const auto& entry : saved) {
        EXPECT_EQ(std::string::npos, entry.first.first.find('\0'));
    }
    // The file still loads whole, so leaving out the NUL entry did not damage the rest.
    EXPECT_TRUE(CFileHashes::LoadConfiguration());
}

// A whole file's digest keeps the size and modification time it was made
// for across a restart, so the first fetch after one need not read the file.
TEST_F(CFileHashesTest, WholeDigestsKeepTheirFileStampThroughTheFile) {
    const std::string digest(64, 'e');
    // Both numbers exceed 32 bits, so the stamp must survive as 64-bit values in memory and in the
    // text.
    ASSERT_TRUE(CFileHashes::AddWholeDigest("stamp:1", "Video/V.MOV", digest, 5368709120ULL,
                                            1700000000123456789LL));
    ASSERT_TRUE(CFileHashes::Commit());
    const std::string text = index_test::ReadWholeFile(CachePath());
    // The stamp is written as size and modified attributes after hash, in that order, as decimal
    // text.
    EXPECT_NE(std::string::npos,
              text.find("path=\"Video/V.MOV\" hash=\"" + digest +
                        "\" size=\"5368709120\" modified=\"1700000000123456789\"/>"));
    // The property-tree reader of earlier versions still reads the file.
    boost::property_tree::ptree tree;
    // The extra attributes must not stop the property-tree reader from parsing the file.
    EXPECT_NO_THROW(boost::property_tree::read_xml(CachePath(), tree));

    // Forgotten in memory (a plain digest carries no stamp), read back from
    // the file.
    ASSERT_TRUE(CFileHashes::AddFile("stamp:1", "Video/V.MOV", digest));
    EXPECT_FALSE(CFileHashes::FindWholeDigest("stamp:1", "Video/V.MOV", 5368709120ULL,
                                              1700000000123456789LL));
    // Loading the file restores the stamped entry that Commit wrote.
    ASSERT_TRUE(CFileHashes::LoadConfiguration());
    EXPECT_EQ(digest, CFileHashes::FindWholeDigest("stamp:1", "Video/V.MOV", 5368709120ULL,
                                                   1700000000123456789LL)
                          .value_or("none"));

    // Attributes that are not both numbers make no stamp.
    struct Case {
        const char* attributes;
        bool stamped;
    };
    // A stamp is made only when both attributes hold a decimal that fits: the size must not be
    // negative, while the modification time may be, as in the first case.
    const Case kCases[] = {
        {" size=\"10\" modified=\"-5\"", true},
        {" size=\"10\"", false},
        {" modified=\"20\"", false},
        {" size=\"1x\" modified=\"20\"", false},
        {" size=\"-10\" modified=\"20\"", false},
        {" size=\"99999999999999999999\" modified=\"20\"", false},
        {" size=\"10\" modified=\"\"", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.attributes);
        index_test::WriteWholeFile(CachePath(),
                                   std::string(kDeclaration) +
                                       "<Root><Device mac=\"stamp:2\"><File path=\"Photo/S.JPG\" "
                                       "hash=\"" + digest + "\"" + c.attributes +
                                       "/></Device></Root>");
        // Clearing the entry in memory first means each case's answer can only come from the load
        // that follows.
        ASSERT_TRUE(CFileHashes::AddFile("stamp:2", "Photo/S.JPG", ""));
        ASSERT_TRUE(CFileHashes::LoadConfiguration());
        const std::string expected = c.stamped ? digest : "none";
        // The lookup asks for size 10 and time -5, which only the first case's stamp matches.
        EXPECT_EQ(expected,
                  CFileHashes::FindWholeDigest("stamp:2", "Photo/S.JPG", 10, -5).value_or("none"));
        // The digest loads in every case; only the stamp depends on the attributes.
        EXPECT_EQ(digest, CFileHashes::GetHashForFile("stamp:2", "Photo/S.JPG", Nowhere()));
    }
}

TEST_F(CFileHashesTest, CommitThatCannotWriteFailsAndLeavesThePathAlone) {
    // A folder with contents in the file's place cannot be renamed over,
    // whatever rights the test runs with.
    fs::remove(CachePath());
    // A folder with a file inside sits where the cache file should be.
    fs::create_directory(CachePath());
    index_test::WriteWholeFile(CachePath() + "/inside", "kept");
    ASSERT_TRUE(CFileHashes::AddFile("fail:1", "Photo/F.JPG", "h"));
    // Commit must report the failure rather than replace or empty the folder.
    EXPECT_FALSE(CFileHashes::Commit());
    EXPECT_EQ("kept", index_test::ReadWholeFile(CachePath() + "/inside"));
    fs::remove_all(CachePath());
    // The entry stays in memory and reaches the next commit that can write.
    ASSERT_TRUE(CFileHashes::Commit());
    EXPECT_EQ("h", ParseCache(index_test::ReadWholeFile(CachePath())).at({"fail:1", "Photo/F.JPG"}));
}

}  // namespace
