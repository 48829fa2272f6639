// The settings store's encodings, path rules, ordering, name checks,
// transactions, removals, failing writes and concurrent use.

#include "foundation/CVRSettingsStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <climits>
#include <cstring>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SettingsTestSupport.h"
#include "foundation/CVRLog.h"
#include "support/FileAccessOverride.h"
#include "support/SmallDisk.h"

using settings_test::CFileSizeLimit;
using settings_test::CScratchFolder;
using settings_test::Exists;
using settings_test::InodeOf;
using settings_test::ReadWholeFile;
using settings_test::WriteWholeFile;

namespace {

// A scoped enum with an unsigned char underlying type and an unscoped enum with a negative value
// check that SetInt writes enums as their numeric values, 3 and -7.
enum class Colour : unsigned char { eRed = 0, eBlue = 3 };
enum Legacy { eLegacyMinus = -7 };

// What the file at `path` holds for the value, read by a store of its own.
std::string StoredText(const std::string& path, const std::string& name,
                       const std::string& nameSpace) {
    CVRSettingsStore loaded(path);
    EXPECT_TRUE(loaded.LoadConfiguration());
    return loaded.GetStdString(name, nameSpace, "missing");
}

class SettingsStoreTest : public ::testing::Test {
protected:
    // m_folder is declared before m_store, so it is constructed first and File can be called here;
    // swapping the two declarations would use the folder before it exists.
    SettingsStoreTest() : m_store(m_folder.File("config.cfg")) {}

    std::string Path() const { return m_store.FilePath(); }

    CScratchFolder m_folder;
    CVRSettingsStore m_store;
};

}  // namespace

// Every SetInt overload must write plain decimal text: a signed char writes "1", not the byte 1,
// and a bool true writes "1".
TEST_F(SettingsStoreTest, SetIntWritesDecimalText) {
    ASSERT_TRUE(m_store.SetInt("SignedChar", "N", static_cast<signed char>(1)));
    ASSERT_TRUE(m_store.SetInt("NegChar", "N", static_cast<signed char>(-5)));
    // 4000000000 is above INT_MAX, so this shows that unsigned values are written as unsigned text
    // rather than wrapped.
    ASSERT_TRUE(m_store.SetInt("Unsigned", "N", 4000000000u));
    ASSERT_TRUE(m_store.SetInt("Int", "N", INT_MIN));
    ASSERT_TRUE(m_store.SetInt("True", "N", true));
    ASSERT_TRUE(m_store.SetBool("False", "N", false));
    ASSERT_TRUE(m_store.SetInt("Enum", "N", Colour::eBlue));
    ASSERT_TRUE(m_store.SetInt("Legacy", "N", eLegacyMinus));
    struct Case {
        const char* name;
        const char* text;
    };
    const Case kCases[] = {
        {"SignedChar", "1"}, {"NegChar", "-5"}, {"Unsigned", "4000000000"},
        {"Int", "-2147483648"}, {"True", "1"},  {"False", "0"},
        {"Enum", "3"},       {"Legacy", "-7"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Reading through GetStdString shows the raw text, without GetInt's parsing.
        EXPECT_EQ(c.text, m_store.GetStdString(c.name, "N", "missing"));
    }
}

// GetInt skips leading whitespace, accepts a leading '+' and stops at the first non-digit, so
// "12abc" gives 12. It fails when nothing parses or the number is outside int range. GetBool
// parses the same way, with nonzero meaning true.
TEST_F(SettingsStoreTest, GetIntAndGetBoolParseLikeAStream) {
    struct Case {
        std::string text;
        bool parses;
        int number;
    };
    // "2147483648" is INT_MAX + 1, so it fails to parse; the embedded NUL in the last case ends
    // the digits like any other non-digit.
    const Case kCases[] = {
        {"12abc", true, 12},
        {" 7", true, 7},
        {"\n\t 3", true, 3},
        {"+5", true, 5},
        {"-2147483648", true, INT_MIN},
        {"2147483647", true, INT_MAX},
        {"2147483648", false, 0},
        {"4000000000", false, 0},  // what SetInt<unsigned int> may leave
        {"", false, 0},
        {"x", false, 0},
        {"-", false, 0},
        {"2", true, 2},
        {"0", true, 0},
        {std::string("1\0", 2), true, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        ASSERT_TRUE(m_store.SetStdString("V", "P", c.text));
        // -99 is both the start value and the default, so on failure the check sees -99 whether
        // GetInt wrote the default or left the variable alone.
        int number = -99;
        EXPECT_EQ(c.parses, m_store.GetInt("V", "P", -99, &number));
        EXPECT_EQ(c.parses ? c.number : -99, number);
        // The flag starts as the opposite of the default, so a failed parse that did not deliver
        // the default would show.
        for (bool defaultFlag : {false, true}) {
            bool flag = !defaultFlag;
            // The return value is ignored; only the flag's value is tested.
            m_store.GetBool("V", "P", defaultFlag, &flag);
            EXPECT_EQ(c.parses ? c.number != 0 : defaultFlag, flag);
        }
    }
}

// Looking up a value that does not exist returns false and the default, creates no namespace and
// writes no file.
TEST_F(SettingsStoreTest, MissingValuesGiveDefaultsAndCreateNothing) {
    int number = 0;
    bool flag = false;
    std::vector<unsigned char> bytes{9};
    EXPECT_EQ("d", m_store.GetStdString("V", "A/B", "d"));
    EXPECT_EQ(L"w", m_store.GetWString("V", "A/B", L"w"));
    EXPECT_FALSE(m_store.GetInt("V", "A/B", 17, &number));
    EXPECT_EQ(17, number);
    EXPECT_FALSE(m_store.GetBool("V", "A/B", true, &flag));
    EXPECT_TRUE(flag);
    // GetBinary takes no default, so on failure the vector must keep its prior contents {9}.
    EXPECT_FALSE(m_store.GetBinary("V", "A/B", &bytes));
    EXPECT_EQ(std::vector<unsigned char>{9}, bytes);
    EXPECT_TRUE(m_store.GetSubNameSpaces("A").empty());
    EXPECT_FALSE(Exists(Path()));
}

// Each character is stored as four little-endian bytes: 'A' gives 41 00 00 00 and U+1F600 gives 00
// F6 01 00.
TEST_F(SettingsStoreTest, WideStringsAreFourLittleEndianBytesPerCharacter) {
    ASSERT_TRUE(m_store.SetWString("W", "P", L"A\U0001F600"));
    EXPECT_EQ(std::string("A\0\0\0\x00\xF6\x01\x00", 8), m_store.GetStdString("W", "P", ""));

    struct Case {
        std::string bytes;
        std::wstring text;
    };
    // Raw bytes read as wide text are taken four at a time, low byte first, so "abcd" gives
    // 0x64636261 and the leftover 'e' is zero-padded to L'e'. The bytes FF FF 10 00 give 0x10FFFF.
    const Case kCases[] = {
        {"", L""},
        {"abcde", std::wstring{static_cast<wchar_t>(0x64636261), L'e'}},  // last group padded
        {std::string("\xff\xff\x10\x00", 4), std::wstring{static_cast<wchar_t>(0x10ffff)}},
    };
    for (const Case& c : kCases) {
        // The trace uses the size because the bytes may not print.
        SCOPED_TRACE(c.bytes.size());
        ASSERT_TRUE(m_store.SetStdString("B", "P", c.bytes));
        EXPECT_EQ(c.text, m_store.GetWString("B", "P", L"default"));
    }
}

// Slash and backslash separate segments alike, and one trailing separator is dropped.
TEST_F(SettingsStoreTest, PathFormsAddressTheSameNamespace) {
    ASSERT_TRUE(m_store.SetStdString("V", "A/B", "ab"));
    for (const char* path : {"A/B", "A\\B", "A/B/", "A\\B\\"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ("ab", m_store.GetStdString("V", path, "missing"));
    }
    EXPECT_EQ((std::vector<std::string>{"B"}), m_store.GetSubNameSpaces("A"));

    // Empty segments name a namespace with an empty name; none names the root.
    ASSERT_TRUE(m_store.SetStdString("V", "", "empty"));
    // "A//B" holds an empty segment, so it addresses B inside an empty-named namespace inside A,
    // which is not A/B.
    ASSERT_TRUE(m_store.SetStdString("V", "A//B", "inner"));
    // "/" loses its trailing separator, which leaves the empty path used for the value set above.
    EXPECT_EQ("empty", m_store.GetStdString("V", "/", "missing"));
    EXPECT_EQ((std::vector<std::string>{"B", ""}), m_store.GetSubNameSpaces("A"));
    // "A//" loses one trailing separator and becomes "A/", the empty-named namespace under A,
    // whose only sub-namespace is B.
    EXPECT_EQ((std::vector<std::string>{"B"}), m_store.GetSubNameSpaces("A//"));
    EXPECT_EQ("inner", m_store.GetStdString("V", "A//B", "missing"));
    EXPECT_EQ("ab", m_store.GetStdString("V", "A/B", "missing"));
}

TEST_F(SettingsStoreTest, ReplacedValuesKeepTheirPlaceNewOnesGoLast) {
    ASSERT_TRUE(m_store.SetStdString("First", "P", "1"));
    ASSERT_TRUE(m_store.SetStdString("Second", "P", "2"));
    // Replacing First keeps it ahead of Second; only new names are appended.
    ASSERT_TRUE(m_store.SetStdString("First", "P", "one"));
    ASSERT_TRUE(m_store.SetStdString("Third", "P", "3"));
    ASSERT_TRUE(m_store.SetStdString("V", "P/Z", "z"));
    ASSERT_TRUE(m_store.SetStdString("V", "P/A", "a"));
    // Namespaces follow the same rule: Z was made first and stays first, though A sorts earlier.
    ASSERT_TRUE(m_store.SetStdString("V", "P/Z", "z2"));
    EXPECT_EQ((std::vector<std::string>{"First", "Second", "Third"}), m_store.GetValuesNames("P"));
    EXPECT_EQ((std::vector<std::string>{"Z", "A"}), m_store.GetSubNameSpaces("P"));
    EXPECT_EQ("one", m_store.GetStdString("First", "P", ""));
    // An unknown namespace gives an empty list.
    EXPECT_TRUE(m_store.GetValuesNames("Nowhere").empty());
}

// Each kind of setter checks the name and path against what the file format can hold and otherwise
// refuses the whole call, storing nothing and writing no file.
TEST_F(SettingsStoreTest, NamesTheFileCannotCarryAreRefused) {
    struct Case {
        std::string name;
        std::string path;
        bool accepted;
    };
    // '_' is allowed in value names but not in path segments, and an empty name and path are
    // accepted. A space, line feed, quote, brace, '-', bracket, CR or non-ASCII byte is refused.
    const Case kCases[] = {
        {"Save_1", "Media/Devices/0", true},
        {"", "", true},
        {"x", "A\\B/C", true},
        {"a b", "P", false},
        {"a\nb", "P", false},
        {"a\"b", "P", false},
        {"a}b", "P", false},
        {"a-b", "P", false},
        {"\xc3\xa4", "P", false},  // a non-ASCII letter
        {"n", "A B", false},
        {"n", "A\nB", false},
        {"n", "A_B", false},  // '_' is for value names only
        {"n", "A/[x]", false},
        {"n", "A/B\r", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE("name \"" + c.name + "\" path \"" + c.path + "\"");
        // A fresh folder per case lets Exists show whether this case's calls wrote a file.
        CScratchFolder folder;
        CVRSettingsStore store(folder.File("config.cfg"));
        EXPECT_EQ(c.accepted, store.SetStdString(c.name, c.path, "v"));
        EXPECT_EQ(c.accepted, store.SetWString(c.name, c.path, L"v"));
        EXPECT_EQ(c.accepted, store.SetInt(c.name, c.path, 1));
        EXPECT_EQ(c.accepted, store.SetBinary(c.name, c.path, {1}));
        // A refused name cannot be read either, so the default comes back.
        EXPECT_EQ(c.accepted, store.GetStdString(c.name, c.path, "missing") != "missing");
        EXPECT_EQ(c.accepted, Exists(store.FilePath()));
        if (c.accepted) {
            // Whatever was accepted reads back completely.
            CVRSettingsStore loaded(store.FilePath());
            ASSERT_TRUE(loaded.LoadConfiguration());
            std::vector<unsigned char> bytes;
            // The last accepted setter was SetBinary, so the value must be found again after
            // loading from the file.
            EXPECT_TRUE(loaded.GetBinary(c.name, c.path, &bytes));
        }
    }
}

// A removal returns whether its target existed. saved is true when no write was needed or the
// write succeeded, and false when the write failed (see the failure tests).
TEST_F(SettingsStoreTest, RemovalsReportExistenceAndWriteOnlyWhenSomethingWent) {
    ASSERT_TRUE(m_store.SetStdString("Keep", "Dev/1", "k"));
    ASSERT_TRUE(m_store.SetStdString("Drop", "Dev/1", "d"));
    ASSERT_TRUE(m_store.SetStdString("X", "Dev/2/Deep", "x"));
    // Every save replaces the file with a new one, so a changed inode marks a write.
    const ino_t before = InodeOf(Path());

    bool saved = false;
    // Removing nothing still sets saved to true, because no unsaved change is left.
    EXPECT_FALSE(m_store.RemoveValue("Nope", "Dev/1", &saved));
    EXPECT_TRUE(saved);
    EXPECT_FALSE(m_store.RemoveValue("Drop", "Dev/9", &saved));
    // The saved argument is optional.
    EXPECT_FALSE(m_store.RemoveNameSpace("Dev/9"));
    EXPECT_EQ(before, InodeOf(Path()));  // nothing removed, nothing written

    saved = false;
    EXPECT_TRUE(m_store.RemoveValue("Drop", "Dev/1", &saved));
    EXPECT_TRUE(saved);
    // Removing Dev/2 also takes its nested Deep and the value X inside it.
    EXPECT_TRUE(m_store.RemoveNameSpace("Dev/2", &saved));
    EXPECT_TRUE(saved);
    // Dev/1 keeps only Keep, and Dev/2 is gone from the file entirely.
    EXPECT_EQ(
        "[Root]\n"
        "    [Dev]\n"
        "        [1]\n"
        "            {Keep} = \"k\"\n"
        "        [/1]\n"
        "    [/Dev]\n"
        "[/Root]\n",
        ReadWholeFile(Path()));
    EXPECT_EQ("missing", m_store.GetStdString("X", "Dev/2/Deep", "missing"));
}

// During a transaction, setters and removals change memory only; Commit writes all of them in one
// save and ends the transaction.
TEST_F(SettingsStoreTest, TransactionWritesOnceAtCommit) {
    ASSERT_TRUE(m_store.SetStdString("Old", "P", "o"));
    const std::string before = ReadWholeFile(Path());
    const ino_t inode = InodeOf(Path());

    m_store.StartTransaction();
    ASSERT_TRUE(m_store.SetStdString("A", "P", "1"));
    ASSERT_TRUE(m_store.SetInt("B", "P", 2));
    ASSERT_TRUE(m_store.RemoveValue("Old", "P"));
    // Readers see uncommitted changes at once.
    EXPECT_EQ("1", m_store.GetStdString("A", "P", ""));  // visible at once
    // Every save replaces the file, so an unchanged inode means no save.
    EXPECT_EQ(inode, InodeOf(Path()));
    EXPECT_EQ(before, ReadWholeFile(Path()));

    ASSERT_TRUE(m_store.Commit());
    EXPECT_NE(inode, InodeOf(Path()));
    // Old was removed in the same transaction, so P holds only A and B.
    EXPECT_EQ("[Root]\n    [P]\n        {A} = \"1\"\n        {B} = \"2\"\n    [/P]\n[/Root]\n",
              ReadWholeFile(Path()));

    // The commit ended the transaction: the next setter writes at once.
    const ino_t afterCommit = InodeOf(Path());
    ASSERT_TRUE(m_store.SetStdString("C", "P", "3"));
    EXPECT_NE(afterCommit, InodeOf(Path()));
}

// The store's file lies in a folder that does not exist, so every write fails.
TEST(SettingsStoreFailures, UnwritableFileIsReportedAndTheChangeUndone) {
    CScratchFolder folder;
    const std::string gone = folder.File("gone");
    CVRSettingsStore store(gone + "/config.cfg");
    // The failing setter undoes both the value and the namespaces P and P/Q that it created.
    EXPECT_FALSE(store.SetStdString("A", "P/Q", "1"));
    EXPECT_FALSE(store.SetBinary("S", "P", {1, 2}));
    // Memory agrees with the file again: neither value, nor the namespaces
    // the setters made.
    EXPECT_EQ("missing", store.GetStdString("A", "P/Q", "missing"));
    std::vector<unsigned char> bytes;
    EXPECT_FALSE(store.GetBinary("S", "P", &bytes));
    // RemoveNameSpace returns false, which shows that P was not left behind.
    EXPECT_FALSE(store.RemoveNameSpace("P"));

    store.StartTransaction();
    // In a transaction the setter changes memory only, so it succeeds even though the later write
    // cannot.
    EXPECT_TRUE(store.SetStdString("B", "P", "2"));  // nothing written yet
    EXPECT_EQ("2", store.GetStdString("B", "P", ""));
    // The failed Commit undoes every change made since StartTransaction.
    EXPECT_FALSE(store.Commit());
    EXPECT_EQ("missing", store.GetStdString("B", "P", "missing"));

    // Once the folder exists the next write carries none of the refused
    // changes.
    boost::filesystem::create_directory(gone);
    EXPECT_TRUE(store.SetStdString("C", "Q", "3"));
    EXPECT_TRUE(store.SetStdString("D", "Q", "4"));
    const std::string written = "[Root]\n    [Q]\n        {C} = \"3\"\n        {D} = \"4\"\n"
                                "    [/Q]\n[/Root]\n";
    // The file holds only C and D and none of the earlier refused values.
    EXPECT_EQ(written, ReadWholeFile(store.FilePath()));

    // A removal that cannot be written is put back in its place.
    boost::filesystem::remove_all(gone);
    bool saved = true;
    // C existed, so RemoveValue returns true, but the write failed, so saved is false and C is put
    // back in front of D.
    EXPECT_TRUE(store.RemoveValue("C", "Q", &saved));
    EXPECT_FALSE(saved);
    EXPECT_TRUE(store.RemoveNameSpace("Q", &saved));
    EXPECT_FALSE(saved);
    boost::filesystem::create_directory(gone);
    // With the folder back, saving writes C and Q exactly as they were before the removals.
    EXPECT_TRUE(store.SaveConfiguration());
    EXPECT_EQ(written, ReadWholeFile(store.FilePath()));
}

// A folder where the file belongs counts as unreadable: loading succeeds with an empty tree, and
// later writes are refused, so the folder is not replaced.
TEST(SettingsStoreFailures, FolderInThePlaceOfTheFileIsLeftIntact) {
    CScratchFolder folder;
    const std::string path = folder.File("config.cfg");
    boost::filesystem::create_directory(path);
    WriteWholeFile(path + "/inside", "keep");
    CVRSettingsStore store(path);
    EXPECT_TRUE(store.LoadConfiguration());  // unreadable counts as empty
    // UnreadableReason gives the system's text for the error the read met, here EISDIR.
    EXPECT_EQ(std::strerror(EISDIR), store.UnreadableReason());
    EXPECT_FALSE(store.SetStdString("A", "P", "1"));
    EXPECT_FALSE(store.Commit());
    // The folder and its content survive, and no temporary file is left beside them.
    EXPECT_EQ("keep", ReadWholeFile(path + "/inside"));
    EXPECT_EQ(std::set<std::string>{"config.cfg"}, folder.Entries());
}

// With permissions 0 the file cannot be read, so the store starts empty and refuses to write,
// which keeps it from replacing the settings held in the file.
TEST(SettingsStoreFailures, FileThatCannotBeReadIsNeverWrittenOver) {
    CScratchFolder folder;
    const std::string path = folder.File("config.cfg");
    const std::string held =
        "[Root]\n    [Devices]\n        [Device0]\n            {DeviceMAC} = \"02:00\"\n"
        "        [/Device0]\n    [/Devices]\n[/Root]\n";
    WriteWholeFile(path, held);
    ASSERT_EQ(0, ::chmod(path.c_str(), 0));
    CVRSettingsStore store(path);
    {
        // As root, too: the file is as unreadable as to an ordinary user.
        test_support::CWithoutFileAccessOverride unprivileged;
        ASSERT_TRUE(unprivileged.InEffect());
        EXPECT_TRUE(store.LoadConfiguration());  // starts empty, as the file format says
    }
    // The reason outlives the scope above, and it is EACCES's text.
    EXPECT_EQ(std::strerror(EACCES), store.UnreadableReason());
    EXPECT_TRUE(store.GetSubNameSpaces("Devices").empty());
    // What a first start sets (the web password, the language) never
    // replaces the devices, the storage folder and the secrets in the file.
    EXPECT_FALSE(store.SetStdString("A", "P", "1"));
    store.StartTransaction();
    // Inside a transaction the setter changes memory only, so the refusal comes at Commit.
    EXPECT_TRUE(store.SetStdString("B", "P", "2"));
    EXPECT_FALSE(store.Commit());
    // An explicit SaveConfiguration is refused too.
    EXPECT_FALSE(store.SaveConfiguration());
    EXPECT_FALSE(store.RemoveNameSpace("P"));  // the refused changes were undone
    ASSERT_EQ(0, ::chmod(path.c_str(), 0600));
    // Permissions are restored only so that the file can be read back; its content is untouched.
    EXPECT_EQ(held, ReadWholeFile(path));
    EXPECT_EQ(std::set<std::string>{"config.cfg"}, folder.Entries());

    // A file that was read, or was missing, leaves no reason.
    CVRSettingsStore readable(path);
    EXPECT_TRUE(readable.LoadConfiguration());
    // The reason is empty when the file was read, and also when it did not exist.
    EXPECT_EQ("", readable.UnreadableReason());
    CVRSettingsStore missing(folder.File("missing.cfg"));
    EXPECT_TRUE(missing.LoadConfiguration());
    EXPECT_EQ("", missing.UnreadableReason());
    // A missing file does not block writes.
    EXPECT_TRUE(missing.SetStdString("A", "P", "1"));
}

TEST(SettingsStoreFailures, FullDiskKeepsThePreviousFile) {
    CScratchFolder folder;
    CVRSettingsStore store(folder.File("config.cfg"));
    ASSERT_TRUE(store.SetStdString("A", "P", "1"));
    const std::string before = ReadWholeFile(store.FilePath());
    {
        // Capped at 16 bytes above the current file, a 4096-byte value cannot be written, and the
        // old file must stay in place.
        CFileSizeLimit limit(before.size() + 16);
        EXPECT_FALSE(store.SetStdString("Big", "P", std::string(4096, 'b')));
        // The refused value is gone, so the tree fits again.
        EXPECT_EQ("missing", store.GetStdString("Big", "P", "missing"));
        EXPECT_TRUE(store.Commit());
    }
    EXPECT_EQ(before, ReadWholeFile(store.FilePath()));
    // No temporary file is left behind.
    EXPECT_EQ(std::set<std::string>{"config.cfg"}, folder.Entries());
}

TEST(SettingsStoreFailures, FullDiskUndoesOnlyTheRefusedChanges) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small file system needs root";
    }
    CScratchFolder folder;
    const std::string disk = folder.File("disk");
    boost::filesystem::create_directory(disk);
    // The skip message below names tmpfs; a 64k disk can never hold the 256 KiB value.
    test_support::CSmallDisk small(disk, "64k");
    if (!small.Mounted()) {
        GTEST_SKIP() << "tmpfs could not be mounted: " << std::strerror(small.Error());
    }
    const std::string path = disk + "/config.cfg";
    CVRSettingsStore store(path);
    ASSERT_TRUE(store.SetStdString("Old", "P", "o"));
    const std::string tooBig(256 * 1024, 'b');

    // Two writers at once, one with a value the disk has no room for:
    // whichever writes first, that one is refused and undone and the other
    // stands, in memory and on the disk.
    bool bigSaved = true;
    bool smallSaved = false;
    // Both threads set values through the same store and the order of their saves is not fixed,
    // which the checks below allow for.
    std::thread big([&] { bigSaved = store.SetStdString("Big", "P", tooBig); });
    std::thread other([&] { smallSaved = store.SetStdString("Small", "Q", "s"); });
    big.join();
    other.join();
    // Whichever thread ran first, Big is refused and Small is saved.
    EXPECT_FALSE(bigSaved);
    EXPECT_TRUE(smallSaved);
    EXPECT_EQ("missing", store.GetStdString("Big", "P", "missing"));
    EXPECT_EQ("s", store.GetStdString("Small", "Q", ""));
    const std::string kept = "[Root]\n    [P]\n        {Old} = \"o\"\n    [/P]\n    [Q]\n"
                             "        {Small} = \"s\"\n    [/Q]\n[/Root]\n";
    // The file holds only Old and Small.
    EXPECT_EQ(kept, ReadWholeFile(path));

    // A transaction that does not fit is undone whole, its removals put
    // back where they were.
    ASSERT_TRUE(store.SetStdString("Next", "P", "n"));
    store.StartTransaction();
    EXPECT_TRUE(store.RemoveValue("Old", "P"));
    EXPECT_TRUE(store.SetStdString("Next", "P", tooBig));
    EXPECT_TRUE(store.RemoveNameSpace("Q"));
    EXPECT_TRUE(store.SetStdString("New", "R/S", "x"));
    // tooBig makes the single save at Commit fail, which undoes all four changes.
    EXPECT_FALSE(store.Commit());
    // Old is back in front of Next, in its old position, and Next holds "n" again.
    EXPECT_EQ((std::vector<std::string>{"Old", "Next"}), store.GetValuesNames("P"));
    EXPECT_EQ("n", store.GetStdString("Next", "P", ""));
    EXPECT_EQ("s", store.GetStdString("Small", "Q", ""));
    // R/S was not kept.
    EXPECT_EQ("missing", store.GetStdString("New", "R/S", "missing"));

    // The next write that fits carries none of it, and no temporary file is
    // left on the disk.
    ASSERT_TRUE(store.SetStdString("Last", "Q", "l"));
    CVRSettingsStore loaded(path);
    ASSERT_TRUE(loaded.LoadConfiguration());
    EXPECT_EQ((std::vector<std::string>{"Old", "Next"}), loaded.GetValuesNames("P"));
    EXPECT_EQ("n", loaded.GetStdString("Next", "P", ""));
    EXPECT_EQ((std::vector<std::string>{"Small", "Last"}), loaded.GetValuesNames("Q"));
    // Only config.cfg is on the disk.
    EXPECT_EQ(std::set<std::string>{"config.cfg"}, settings_test::EntriesOf(disk));
}

TEST(SettingsStoreDeferred, HeldInMemoryUntilAWriteCarriesThem) {
    CScratchFolder folder;
    const std::string path = folder.File("config.cfg");
    // The second constructor argument is how long deferred values wait before WriteDeferredIfDue
    // writes them.
    CVRSettingsStore store(path, std::chrono::hours(1));
    ASSERT_TRUE(store.SetStdString("A", "P", "1"));
    const ino_t first = InodeOf(path);

    // The deferred value is visible at once, but the file is not replaced.
    ASSERT_TRUE(store.SetStdStringDeferred("Date", "P", "d1"));
    EXPECT_EQ("d1", store.GetStdString("Date", "P", ""));
    store.WriteDeferredIfDue();  // not due for an hour
    EXPECT_EQ(first, InodeOf(path));
    // Deferred setters check names the same way the other setters do.
    EXPECT_FALSE(store.SetStdStringDeferred("Bad Name", "P", "x"));

    // The next write of anything carries them.
    ASSERT_TRUE(store.SetStdString("B", "P", "2"));
    EXPECT_EQ("d1", StoredText(path, "Date", "P"));
    // WriteDeferred writes only while one is held.
    const ino_t second = InodeOf(path);
    // With nothing held, WriteDeferred returns true without saving, so the inode stays the same.
    EXPECT_TRUE(store.WriteDeferred());
    EXPECT_EQ(second, InodeOf(path));
    ASSERT_TRUE(store.SetStdStringDeferred("Date", "P", "d2"));
    EXPECT_TRUE(store.WriteDeferred());
    EXPECT_NE(second, InodeOf(path));
    EXPECT_EQ("d2", StoredText(path, "Date", "P"));
}

TEST(SettingsStoreDeferred, WrittenOnceTheyHaveWaitedTheirInterval) {
    CScratchFolder folder;
    const std::string path = folder.File("config.cfg");
    // A zero interval makes a deferred value due at once, though WriteDeferredIfDue still has to
    // be called.
    CVRSettingsStore store(path, std::chrono::milliseconds(0));
    ASSERT_TRUE(store.SetStdStringDeferred("Date", "P", "d"));
    // The deferred setter itself writes nothing.
    EXPECT_FALSE(Exists(path));
    store.WriteDeferredIfDue();
    EXPECT_EQ("d", StoredText(path, "Date", "P"));
}

// A failing save refuses the ordinary change but keeps the deferred value in memory, and it logs
// that the value was not saved.
TEST(SettingsStoreDeferred, AWriteThatFailsKeepsThemAndSaysSo) {
    CScratchFolder folder;
    const std::string gone = folder.File("gone");
    boost::filesystem::create_directory(gone);
    const std::string path = gone + "/config.cfg";
    CVRSettingsStore store(path, std::chrono::hours(1));
    ASSERT_TRUE(store.SetStdString("A", "P", "1"));
    const std::string before = ReadWholeFile(path);
    ASSERT_TRUE(store.SetStdStringDeferred("Date", "P", "d"));
    const std::string log = CVRLog::GetLogFileName();
    // The log is searched only from this offset, so earlier entries cannot satisfy the check.
    const size_t logged = ReadWholeFile(log).size();
    // Moving the folder aside makes the next save fail.
    boost::filesystem::rename(gone, folder.File("aside"));
    EXPECT_FALSE(store.SetStdString("B", "P", "2"));
    boost::filesystem::rename(folder.File("aside"), gone);
    // Refused: the new value; kept, as it only informs: the date.
    EXPECT_EQ("missing", store.GetStdString("B", "P", "missing"));
    EXPECT_EQ("d", store.GetStdString("Date", "P", ""));
    EXPECT_NE(std::string::npos,
              ReadWholeFile(log).find("P/Date not saved to \"" + path + "\"", logged));
    EXPECT_EQ(before, ReadWholeFile(path));
    // With the folder back, WriteDeferred writes the kept date, while the refused B stays absent.
    EXPECT_TRUE(store.WriteDeferred());
    EXPECT_EQ("d", StoredText(path, "Date", "P"));
    EXPECT_EQ("missing", StoredText(path, "B", "P"));
}

// Four threads set values through one store at once, and the file left by the saves must load and
// hold every value.
TEST(SettingsStoreConcurrency, ParallelSettersLeaveAFileThatLoads) {
    CScratchFolder folder;
    CVRSettingsStore store(folder.File("config.cfg"));
    constexpr int kThreads = 4;
    constexpr int kValuesEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&store, t] {
            const std::string path = "Thread" + std::to_string(t);
            for (int i = 0; i < kValuesEach; ++i) {
                const std::string name = "V" + std::to_string(i);
                // Each value has a line feed and a quote, so every save must use continuation
                // lines and doubled quotes.
                EXPECT_TRUE(store.SetStdString(name, path, "line\n\"" + std::to_string(i)));
                int number = -1;
                // The read and the following set are separate calls, so increments from different
                // threads can overlap, and the counter's final value is not checked. The first
                // read gets the default 0.
                store.GetInt("Counter", "Shared", 0, &number);
                EXPECT_TRUE(store.SetInt("Counter", "Shared", number + 1));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    CVRSettingsStore loaded(store.FilePath());
    ASSERT_TRUE(loaded.LoadConfiguration());
    for (int t = 0; t < kThreads; ++t) {
        const std::string path = "Thread" + std::to_string(t);
        // Each thread's namespace holds exactly its 25 values.
        ASSERT_EQ(static_cast<size_t>(kValuesEach), loaded.GetValuesNames(path).size());
        for (int i = 0; i < kValuesEach; ++i) {
            EXPECT_EQ("line\n\"" + std::to_string(i),
                      loaded.GetStdString("V" + std::to_string(i), path, "missing"));
        }
    }
    // The last write holds the final tree: saving it again changes nothing.
    const std::string last = ReadWholeFile(store.FilePath());
    ASSERT_TRUE(store.SaveConfiguration());
    EXPECT_EQ(last, ReadWholeFile(store.FilePath()));
}
