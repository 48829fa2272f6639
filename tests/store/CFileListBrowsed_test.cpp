/*
 * Tests the per-device registry of browsed files, which is loaded from one XML file per MAC,
 * queried and marked during a listing, and written back. IsNew and IsAlreadyBrowsed both add a
 * missing entry and mark it seen, and Save writes only the entries seen by the current listing.
 * The fixture gives every test a fixed registry file that is absent at the start and removed at
 * the end. Two helpers rebuild what the property-tree writer and reader would make of the same
 * registry, so the tests can compare exact bytes and read-back entries.
 */
#include "store/CFileListBrowsed.h"

#include <map>
#include <string>

#include <boost/filesystem.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include "foundation/AppPaths.h"
#include "foundation/TextHelpers.h"
#include "store/IndexTestSupport.h"
#include "store/IndexFileXml.h"

namespace {

namespace fs = boost::filesystem;
using index_test::kDeclaration;

// Builds a browsed record whose only set field is the last-modified date, parsed from
// registry-style text. All other fields keep their defaults.
CFileListBrowsed::CFileBrowsed At(const char* date) {
    CFileListBrowsed::CFileBrowsed browsed;
    browsed.lmd = CSyncDate(std::string(date));
    return browsed;
}

class CFileListBrowsedTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The name equals ComposePathByMAC("AA:BB:CC:DD:EE:FF"). Removing it first means each test
        // starts with no registry, which MissingFileIsEmptyWithoutALogLine depends on.
        m_file = GenerateLocalFileFullName("AA-BB-CC-DD-EE-FF.dat");
        fs::remove(m_file);
    }
    void TearDown() override { fs::remove(m_file); }

    // Initialize takes a wide path, so the stored UTF-8 name is converted on each call.
    std::wstring File() const { return utf8_to_utf16(m_file); }

    std::string m_file;
};

// The registry as the property-tree writer wrote it before the registry
// was written without a tree: every device in the map's order, its seen
// files with their dates in the registry's form.
std::string TreeWriterBytes(const CFileListBrowsed& registry) {
    boost::property_tree::ptree document;
    boost::property_tree::ptree& root = document.add_child("Root", boost::property_tree::ptree());
    for (const auto& device : registry.GetEntries()) {
        // A device whose MAC cannot be stored as text is dropped whole, with none of its files
        // written.
        if (!index_files::IsStorableText(device.first)) {
            continue;
        }
        boost::property_tree::ptree& node = root.add_child("Device", boost::property_tree::ptree());
        node.put("<xmlattr>.mac", device.first);
        for (const auto& file : device.second) {
            const std::string path = file.first.generic_string();
            // Unseen files and unstorable paths are skipped, but the Device element written above
            // stays. That is why a device with no seen files comes out as an empty element.
            if (!file.second.seen || !index_files::IsStorableText(path)) {
                continue;
            }
            boost::property_tree::ptree& entry = node.add_child("File", boost::property_tree::ptree());
            entry.put("<xmlattr>.path", path);
            // The %F appended to the general mask is what keeps a fraction such as 04:05:06.25 in
            // the written date.
            entry.put("<xmlattr>.lmd",
                      file.second.lmd.ToStr(std::string(CSyncDate::GeneralMask) + "%F", false));
        }
    }
    return index_files::FormatIndexTree(document);
}

// The registry file as the tree reading read it: every entry once, in file
// order, its date parsed from "lmd".
std::map<std::string, std::string> TreeReaderEntries(const std::string& bytes) {
    boost::property_tree::ptree document;
    std::map<std::string, std::string> entries;
    // Any result other than kRead yields an empty map. The size check in
    // WritesAndReadsTheBytesOfTheTreeWriter stops an empty map from matching an empty registry.
    if (index_files::ParseIndexText(bytes, "test: ", document) != index_files::EIndexRead::kRead) {
        return entries;
    }
    index_files::ForEachFileEntry(
        document, "test",
        [&](const std::string& mac, const boost::filesystem::path& path,
            const boost::property_tree::ptree& file) {
            // The key is "mac|path". The date goes through CSyncDate into one fixed format, so a
            // missing lmd and a written date compare the same way on both sides.
            entries.emplace(mac + "|" + path.string(),
                            CSyncDate(file.get<std::string>("<xmlattr>.lmd", "")).ToStr("%Y%m%d %H%M%S%F"));
        });
    return entries;
}

// Uses the same key and date format as TreeReaderEntries so the two maps can be compared with ==.
// Unseen entries are included, which after Initialize means everything loaded.
std::map<std::string, std::string> RegistryEntries(const CFileListBrowsed& registry) {
    std::map<std::string, std::string> entries;
    for (const auto& device : registry.GetEntries()) {
        for (const auto& file : device.second) {
            entries.emplace(device.first + "|" + file.first.string(),
                            file.second.lmd.ToStr("%Y%m%d %H%M%S%F"));
        }
    }
    return entries;
}

// Colons become dashes and ".dat" is appended, with letter case and UTF-8 kept. ".", "..", a
// slash, an embedded NUL or bytes that are not UTF-8 give an empty name.
TEST(ComposePathByMAC, MapsColonsAndRefusesNamesThatLeaveTheFolder) {
    struct Case {
        std::string mac;
        std::wstring name;
    };
    const Case kCases[] = {
        {"AA:BB:CC:DD:EE:FF", L"AA-BB-CC-DD-EE-FF.dat"},
        {"00:1a:2B:3c:4D:5e", L"00-1a-2B-3c-4D-5e.dat"},  // letter case kept
        {"\xc3\xa9:1", L"\u00e9-1.dat"},
        {".", L""},
        {"..", L""},
        {"../../etc/passwd", L""},
        {"AA/BB", L""},
        {std::string("AA\0BB", 5), L""},
        {"\xff\xfe", L""},  // not UTF-8
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.mac);
        EXPECT_EQ(c.name, CFileListBrowsed::ComposePathByMAC(c.mac));
    }
}

// An empty composed name leaves just the application folder path. Initialize, IsAlreadyBrowsed and
// Save must all refuse it, as well as the same path with ".." appended and an empty path.
TEST(CFileListBrowsedPaths, RefusedNameNeverReachesTheFileSystem) {
    // What a listing builds for a refused MAC: the application folder itself.
    const std::wstring path = GetAllUsersApplicationPath() + CFileListBrowsed::ComposePathByMAC("..");
    const std::wstring kPaths[] = {path, path + L"..", L""};
    for (const std::wstring& p : kPaths) {
        SCOPED_TRACE(utf16_to_utf8(p));
        CFileListBrowsed registry;
        EXPECT_FALSE(registry.Initialize(p));
        EXPECT_FALSE(registry.IsAlreadyBrowsed("..", "Photo/A.JPG", At("2024-01-01 00:00:00")));
        EXPECT_FALSE(registry.Save());
    }
    // Proves that none of the refused calls removed or replaced the application folder.
    EXPECT_TRUE(fs::is_directory(ApplicationFolder()));
}

// IMG_1 is recorded as seen by IsAlreadyBrowsed, while OLD is added unseen, so only IMG_1 is
// written. The file must be readable and writable by its owner only.
TEST_F(CFileListBrowsedTest, WritesExactBytesOfSeenFilesOnly) {
    CFileListBrowsed registry;
    ASSERT_TRUE(registry.Initialize(File()));
    EXPECT_FALSE(registry.IsAlreadyBrowsed("AA:BB", "Photo/IMG_1.JPG", At("2024-01-31 12:34:56")));
    ASSERT_TRUE(registry.AddOldFile("AA:BB", "Photo/OLD.JPG", "2020-01-01 00:00:00", false));
    ASSERT_TRUE(registry.Save());
    EXPECT_EQ(std::string(kDeclaration) +
                  "<Root><Device mac=\"AA:BB\"><File path=\"Photo/IMG_1.JPG\" "
                  "lmd=\"2024-01-31 12:34:56\"/></Device></Root>",
              index_test::ReadWholeFile(m_file));
    EXPECT_EQ(0600u, fs::status(m_file).permissions() & 0777u);

    // A device none of whose files was seen keeps its element, empty.
    CFileListBrowsed unseen;
    // Loads the file just written. Every loaded entry starts unseen, so this save keeps AA:BB with
    // no File children.
    ASSERT_TRUE(unseen.Initialize(File()));
    ASSERT_TRUE(unseen.Save());
    EXPECT_EQ(std::string(kDeclaration) + "<Root><Device mac=\"AA:BB\"/></Root>",
              index_test::ReadWholeFile(m_file));

    CFileListBrowsed empty;
    fs::remove(m_file);
    // With no file on disk the registry starts empty, and saving it writes a bare root.
    ASSERT_TRUE(empty.Initialize(File()));
    ASSERT_TRUE(empty.Save());
    EXPECT_EQ(std::string(kDeclaration) + "<Root/>", index_test::ReadWholeFile(m_file));
}

// The first listing records A and B on AA:BB. Each row then loads the previous save, queries one
// file and saves again. B is touched only by the first listing, so the "same date" save already
// drops it.
TEST_F(CFileListBrowsedTest, ReportsNewAndChangedFilesAcrossListings) {
    const char* const d = "2024-05-06 07:08:09";
    const char* const later = "2024-05-06 07:08:10";
    {
        CFileListBrowsed first;
        ASSERT_TRUE(first.Initialize(File()));
        // The first IsNew call records A, which is why IsAlreadyBrowsed then compares dates and
        // the second IsNew says false.
        EXPECT_TRUE(first.IsNew("AA:BB", "Photo/A.JPG", At(d)));
        EXPECT_FALSE(first.IsAlreadyBrowsed("AA:BB", "Photo/A.JPG", At(d)));
        EXPECT_FALSE(first.IsAlreadyBrowsed("AA:BB", "Photo/B.JPG", At(d)));
        EXPECT_FALSE(first.IsNew("AA:BB", "Photo/A.JPG", At(d)));
        ASSERT_TRUE(first.Save());
    }
    struct Case {
        const char* name;
        const char* path;
        const char* date;
        bool recorded;
        bool alreadyBrowsed;
    };
    // Each row is a fresh listing that loads what the previous one saved.
    const Case kCases[] = {
        {"same date", "Photo/A.JPG", d, true, true},
        {"changed date", "Photo/A.JPG", later, true, false},
        {"changed date was saved", "Photo/A.JPG", later, true, true},
        // B was not seen by the last two listings, so it dropped out.
        {"unseen file forgotten", "Photo/B.JPG", d, false, false},
        {"other device", "Photo/A.JPG", later, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CFileListBrowsed listing;
        ASSERT_TRUE(listing.Initialize(File()));
        // The MAC is chosen by the row's name, so only the "other device" row queries CC:DD.
        const std::string mac = std::string(c.name) == "other device" ? "CC:DD" : "AA:BB";
        // IsNew ignores the date: a recorded file is not new whatever its date.
        EXPECT_EQ(!c.recorded, listing.IsNew(mac, c.path, At("1999-01-01 00:00:00")));
        EXPECT_EQ(c.alreadyBrowsed, listing.IsAlreadyBrowsed(mac, c.path, At(c.date)));
        // True for every row, including the ones that were not recorded: the IsAlreadyBrowsed call
        // just above has added the entry.
        EXPECT_FALSE(listing.IsNew(mac, c.path, At(c.date)));
        ASSERT_TRUE(listing.Save());
    }
}

TEST_F(CFileListBrowsedTest, RoundTripKeepsEveryAttribute) {
    // The MAC and the path hold characters XML must escape, plus a two-byte UTF-8 letter, to prove
    // escaping round-trips.
    const std::string path = "Sync Folder/\xc3\xa9 & <x> \"q\" 'a'/IMG.JPG";
    {
        CFileListBrowsed registry;
        ASSERT_TRUE(registry.Initialize(File()));
        registry.IsAlreadyBrowsed("a&b\"c", path, At("2001-02-03 04:05:06"));
        registry.IsAlreadyBrowsed("a&b\"c", "Video/V.MOV", At("2030-12-31 23:59:59"));
        // A device's fraction of a second reads back too, or the file would
        // be flagged as new at the next listing.
        registry.IsAlreadyBrowsed("a&b\"c", "Photo/F.JPG", At("2001-02-03 04:05:06.25"));
        // Not storable: the rest must stay loadable.
        registry.IsAlreadyBrowsed(std::string("n\0l", 3), "Photo/N.JPG", At("2001-02-03 04:05:06"));
        ASSERT_TRUE(registry.Save());
    }
    CFileListBrowsed loaded;
    ASSERT_TRUE(loaded.Initialize(File()));
    // One device and three files: the device with the NUL in its MAC was dropped on save without
    // spoiling the rest.
    ASSERT_EQ(1u, loaded.GetEntries().size());
    const CFileListBrowsed::FileEntries& files = loaded.GetEntries().at("a&b\"c");
    ASSERT_EQ(3u, files.size());
    EXPECT_EQ(CSyncDate(std::string("2001-02-03 04:05:06")), files.at(path).lmd);
    EXPECT_EQ(CSyncDate(std::string("2001-02-03 04:05:06.25")), files.at("Photo/F.JPG").lmd);
    EXPECT_EQ(CSyncDate(std::string("2030-12-31 23:59:59")), files.at("Video/V.MOV").lmd);
    EXPECT_FALSE(files.at(path).seen);  // loaded entries start unseen
}

TEST_F(CFileListBrowsedTest, WritesAndReadsTheBytesOfTheTreeWriter) {
    CFileListBrowsed registry;
    ASSERT_TRUE(registry.Initialize(File()));
    // 2000 seen files: i % 3 == 0 goes to AA:BB (667), the others to CC:DD (1333). Every seventh i
    // also adds an unseen, unwritten AA:BB file. For example, i = 14 gives CC:DD with "2024-01-15
    // 04:00:24", plus AA:BB "Video/unseen14".
    for (int i = 0; i < 2000; ++i) {
        const std::string date = "2024-01-" + std::to_string(1 + i % 28) + " 0" +
                                 std::to_string(i % 10) + ":00:" + std::to_string(10 + i % 50);
        registry.IsAlreadyBrowsed(i % 3 == 0 ? "AA:BB" : "CC:DD",
                                  "Photo/DCIM/" + std::to_string(i) + ".JPG", At(date.c_str()));
        if (i % 7 == 0) {
            registry.AddOldFile("AA:BB", "Video/unseen" + std::to_string(i), date, false);
        }
    }
    // Escapes, a fraction, an unparsable date, control characters, a blank path, invalid UTF-8, a
    // noncharacter, and a control or NUL in a MAC or path. Whatever the tree writer skips as
    // unstorable, the registry must skip too.
    const struct {
        std::string mac;
        std::string path;
        const char* date;
    } kOdd[] = {
        {"AA:BB", "Sync Folder/\xc3\xa9 & <x> \"q\" 'a'/IMG.JPG", "2001-02-03 04:05:06"},
        {"AA:BB", "Photo/fraction.JPG", "2001-02-03 04:05:06.25"},
        {"AA:BB", "Photo/no date.JPG", "never"},
        {"AA:BB", "Photo/tab\there\nand\rthere.JPG", "1400-01-01 00:00:00"},
        {"AA:BB", "   ", "9999-12-31 23:59:59"},
        {"AA:BB", "Photo/not utf-8 \xff\xfe.JPG", "1969-12-31 23:59:59"},
        {"AA:BB", "Photo/\xef\xbf\xbe.JPG", "1970-01-01 00:00:00"},
        {"mac with \x01 control", "Photo/A.JPG", "2038-01-19 03:14:08"},
        {std::string("n\0l", 3), "Photo/N.JPG", "2001-02-03 04:05:06"},
        {"AA:BB", std::string("Photo/n\0l.JPG", 14), "2001-02-03 04:05:06"},
    };
    for (const auto& odd : kOdd) {
        registry.IsAlreadyBrowsed(odd.mac, odd.path, At(odd.date));
    }
    // A device none of whose files was seen keeps its element.
    registry.AddOldFile("EE:FF", "Photo/gone.JPG", "2020-01-01 00:00:00", false);
    // Save's bytes must equal the tree writer's for the same registry, including the empty EE:FF
    // element.
    ASSERT_TRUE(registry.Save());
    const std::string expected = TreeWriterBytes(registry);
    const std::string written = index_test::ReadWholeFile(m_file);
    EXPECT_EQ(expected, written);

    // Read back, it holds what the tree reading made of the same bytes.
    CFileListBrowsed loaded;
    ASSERT_TRUE(loaded.Initialize(File()));
    const std::map<std::string, std::string> byTree = TreeReaderEntries(expected);
    // More than 1300 entries shows the bytes parsed and held the files, so the equality below is
    // not between two empty maps.
    EXPECT_GT(byTree.size(), 1300u);
    EXPECT_EQ(byTree, RegistryEntries(loaded));
}

TEST_F(CFileListBrowsedTest, ReadsDefaultsOfMissingAttributes) {
    // A Device without mac, a File without lmd, a File without path, and an unknown Junk element.
    index_test::WriteWholeFile(m_file, std::string(kDeclaration) +
                                           "<Root><Device><File path=\"p\"/><File lmd=\"2024-01-01 "
                                           "00:00:00\"/></Device><Junk/></Root>");
    CFileListBrowsed registry;
    ASSERT_TRUE(registry.Initialize(File()));
    // The device without a mac attribute is loaded under the empty string.
    const CFileListBrowsed::FileEntries& files = registry.GetEntries().at("");
    EXPECT_FALSE(files.at("p").lmd.IsValid());
    // A File without path is stored as "unknownFilename" with the date it does carry. A File
    // without lmd gets an invalid date.
    EXPECT_EQ(CSyncDate(std::string("2024-01-01 00:00:00")), files.at("unknownFilename").lmd);
}

// Each malformed file (plain text, an unclosed root, 100000 nested elements, a broken start tag,
// content after a NUL) makes Initialize fail and log exactly once. The registry is left empty but
// usable, and its next save overwrites the bad file.
TEST_F(CFileListBrowsedTest, MalformedFileStartsEmptyAndIsRewritten) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) {
        deep += "<File>";
    }
    const std::string entry =
        "<Device mac=\"AA:BB\"><File path=\"Photo/A.JPG\" lmd=\"2024-01-01 00:00:00\"/></Device>";
    const std::string kFiles[] = {
        "registry",
        std::string(kDeclaration) + "<Root>" + entry,
        std::string(kDeclaration) + "<Root>" + entry + deep,
        std::string(kDeclaration) + "<Root " + entry + "</Root>",
        // The reader would stop at the NUL and drop the entry after it.
        std::string(kDeclaration) + "<Root/>" + std::string(1, '\0') + "<Root>" + entry + "</Root>",
    };
    for (const std::string& bytes : kFiles) {
        SCOPED_TRACE(bytes.substr(0, 60));
        index_test::WriteWholeFile(m_file, bytes);
        const int before = index_test::CountInLog("FileBrowsed XML is incorrect!");
        CFileListBrowsed registry;
        EXPECT_FALSE(registry.Initialize(File()));
        // Exactly one log line per failed load, counted against the total before it.
        EXPECT_EQ(before + 1, index_test::CountInLog("FileBrowsed XML is incorrect!"));
        EXPECT_TRUE(registry.GetEntries().empty());
        EXPECT_TRUE(registry.IsNew("AA:BB", "Photo/A.JPG", At("2024-01-01 00:00:00")));
        // The file is still the registry's: the next save replaces it whole.
        EXPECT_FALSE(registry.IsAlreadyBrowsed("AA:BB", "Photo/A.JPG", At("2024-01-01 00:00:00")));
        ASSERT_TRUE(registry.Save());
        CFileListBrowsed reloaded;
        EXPECT_TRUE(reloaded.Initialize(File()));
        EXPECT_FALSE(reloaded.IsNew("AA:BB", "Photo/A.JPG", At("2024-01-01 00:00:00")));
    }
}

// A registry file that does not exist loads as empty with success, and no log line names the file.
TEST_F(CFileListBrowsedTest, MissingFileIsEmptyWithoutALogLine) {
    const int before = index_test::CountInLog("AA-BB-CC-DD-EE-FF.dat");
    CFileListBrowsed registry;
    EXPECT_TRUE(registry.Initialize(File()));
    EXPECT_TRUE(registry.GetEntries().empty());
    EXPECT_EQ(before, index_test::CountInLog("AA-BB-CC-DD-EE-FF.dat"));
}

}  // namespace
