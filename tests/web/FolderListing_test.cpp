// The folder picker's listings over a real folder tree: which entries are
// listed, in which order, with which flag, and which folder texts are
// refused before anything is opened.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <fstream>

#include "foundation/AppPaths.h"
#include "web/FolderListing.h"

namespace {

namespace fs = boost::filesystem;

// Each test gets a fresh listing folder under the application folder, which is removed again
// afterwards.
class FolderListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = fs::path(ApplicationFolder()) / "listing";
        // Removing first keeps leftovers of an earlier aborted run out of the listings.
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }
    void TearDown() override {
        // A folder made unreadable must be readable again to be removed.
        ::chmod((m_root / "locked").c_str(), 0755);
        fs::remove_all(m_root);
    }
    // The temporary stream writes one byte and closes at the end of the statement.
    void File(const std::string& name) { std::ofstream(m_root / name) << "x"; }
    void Folder(const std::string& name) { fs::create_directories(m_root / name); }

    fs::path m_root;
};

// Only real folders are listed, so the file and the link to a folder are left out; the order
// ignores case, with '.' before letters; only gamma, which holds inner, gets '1'; the apostrophe
// is escaped.
TEST_F(FolderListingTest, SubfoldersSortedWithTheirFlagAndNothingElse) {
    for (const char* name : {"beta", "Alpha", "gamma", ".hidden", "gamma/inner", "it's"}) {
        Folder(name);
    }
    File("file.txt");
    fs::create_symlink(m_root / "beta", m_root / "link");
    EXPECT_EQ(
        "[{DirectoryName:'.hidden',HasSubDirs:'0'},{DirectoryName:'Alpha',HasSubDirs:'0'},"
        "{DirectoryName:'beta',HasSubDirs:'0'},{DirectoryName:'gamma',HasSubDirs:'1'},"
        "{DirectoryName:'it\\'s',HasSubDirs:'0'}]",
        GetSubfolderJSONLnx(m_root.string()));
}

TEST_F(FolderListingTest, UnopenableSubfolderStaysWithFlagZero) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root opens every folder";
    }
    Folder("locked/inner");
    // Mode 0 keeps the listing from opening it, so its flag falls back to '0' but the entry stays.
    ASSERT_EQ(0, ::chmod((m_root / "locked").c_str(), 0));
    EXPECT_EQ("[{DirectoryName:'locked',HasSubDirs:'0'}]", GetSubfolderJSONLnx(m_root.string()));
}

TEST_F(FolderListingTest, FilesSortedLinksAndFoldersLeftOut) {
    for (const char* name : {"b.jpg", "A.png", ".dot", "<b>.txt"}) {
        File(name);
    }
    Folder("folder");
    fs::create_symlink(m_root / "b.jpg", m_root / "link.jpg");
    EXPECT_EQ("[{FileName:'.dot'},{FileName:'\\u003cb\\u003e.txt'},{FileName:'A.png'},"
              "{FileName:'b.jpg'}]",
              getFileListJSONLnx(m_root.string()));
}

// An empty folder gives "[]" but a missing one an empty text, so callers can tell them apart; a
// plain file is reported as no folder.
TEST_F(FolderListingTest, EmptyFolderGivesEmptyListMissingOneEmptyText) {
    EXPECT_EQ("[]", GetSubfolderJSONLnx(m_root.string()));
    EXPECT_EQ("[]", getFileListJSONLnx(m_root.string()));
    EXPECT_EQ("", GetSubfolderJSONLnx((m_root / "missing").string()));
    EXPECT_EQ("", getFileListJSONLnx((m_root / "missing").string()));
    bool notADirectory = false;
    File("plain");
    EXPECT_FALSE(IsDirHasSubDirsLnx((m_root / "plain").string(), notADirectory));
    EXPECT_TRUE(notADirectory);
}

TEST_F(FolderListingTest, ResolveRefusesRelativeControlAndMissingFolders) {
    Folder("real");
    fs::create_symlink(m_root / "real", m_root / "alias");
    // Expected paths are canonical because resolving follows links, and the root itself may lie
    // behind one.
    const std::string root = fs::canonical(m_root).string();
    struct Case {
        std::string folder;
        std::string resolved;  // empty: refused
    };
    // The last case is ten bytes with a NUL after "/real", kept whole by the constructor that
    // takes a length.
    const Case kCases[] = {
        {root + "/real", root + "/real"},
        {root + "/alias", root + "/real"},
        {root + "/real/../real/", root + "/real"},
        {"/", "/"},
        {"real", ""},
        {"", ""},
        {root + "/missing", ""},
        {root + "/re\nal", ""},
        {root + std::string("/real\0/etc", 10), ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.folder);
        const std::optional<std::string> resolved = ResolveListingFolder(c.folder);
        EXPECT_EQ(c.resolved, resolved.value_or(""));
    }
}

// Bytes are lowered and compared as signed chars, so 0xc3 is negative and sorts before 'a'; equal
// texts are not less either way, and a prefix sorts first.
TEST(StrNoCaseLessThan, SignedLowerCasedBytesShorterFirst) {
    EXPECT_TRUE(strNoCaseLessThan(".x", "a"));
    EXPECT_TRUE(strNoCaseLessThan("Alpha", "beta"));
    EXPECT_FALSE(strNoCaseLessThan("beta", "Alpha"));
    EXPECT_TRUE(strNoCaseLessThan("ab", "abc"));
    EXPECT_FALSE(strNoCaseLessThan("ABC", "abc"));
    EXPECT_FALSE(strNoCaseLessThan("abc", "ABC"));
    // The bytes of a non-ASCII character sort before every ASCII one.
    EXPECT_TRUE(strNoCaseLessThan("\xc3\xa9", "a"));
    // Here the only fixed drive is the root folder.
    EXPECT_EQ(std::list<std::string>{"/"}, GetListOfFixedDrives());
}

}  // namespace
