// The "config.cfg" format: exact bytes written, round trips through a fresh
// store, and the reader's leniency and refusals.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "SettingsTestSupport.h"
#include "foundation/CVRSettings.h"
#include "foundation/CVRSettingsFileReader.h"
#include "foundation/CVRSettingsNameSpace.h"
#include "foundation/CVRSettingsStore.h"

using settings_test::CScratchFolder;
using settings_test::Exists;
using settings_test::ReadWholeFile;
using settings_test::WriteWholeFile;
using namespace settings_file;

namespace {

// The bytes from `first` to `last`, both included.
std::string ByteRange(int first, int last) {
    std::string bytes;
    for (int b = first; b <= last; ++b) {
        bytes.push_back(static_cast<char>(b));
    }
    return bytes;
}

std::string AllBytes() {
    return ByteRange(0, 255);
}

std::vector<unsigned char> ToVector(const std::string& bytes) {
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

}  // namespace

// Two setters outside a transaction each write the file at once, and the check is on the file's
// exact bytes, including indentation and where a value is split at its line feed.
TEST(SettingsFileWriter, WritesTheDocumentedSevenLineExample) {
    CScratchFolder folder;
    CVRSettingsStore store(folder.File("config.cfg"));
    // "A" has one segment, so its tags sit at level 1 inside Root, indented four spaces, and its
    // values are indented eight.
    ASSERT_TRUE(store.SetStdString("X", "A", "en"));
    ASSERT_TRUE(store.SetStdString("Y", "A", "a\nb"));
    // A line feed in a value is not written as a byte: it closes the quoted text, and the rest
    // goes on a new quoted line aligned with the first quote. For {Y} that column is 8 + 3 for
    // "{Y}" + 3 for " = ", which gives the 14 spaces before "b".
    EXPECT_EQ(
        "[Root]\n"
        "    [A]\n"
        "        {X} = \"en\"\n"
        "        {Y} = \"a\"\n"
        "              \"b\"\n"
        "    [/A]\n"
        "[/Root]\n",
        ReadWholeFile(store.FilePath()));
    // Only this user may read it (it holds the devices' MACs and secrets),
    // whatever the umask.
    struct stat info;
    // The check runs right after the setter, so the mode seen is the one the store gave the file
    // when it wrote it.
    ASSERT_EQ(0, ::stat(store.FilePath().c_str(), &info));
    // Masking with 07777 drops the file-type bits, and the permission, setuid, setgid and sticky
    // bits left must equal exactly 0600.
    EXPECT_EQ(0600u, info.st_mode & 07777);
}

TEST(SettingsFileWriter, WritesEveryByteAndLayoutRuleExactly) {
    CScratchFolder folder;
    CVRSettingsStore store(folder.File("config.cfg"));
    // Inside the transaction the setters change memory only, so Commit writes the file once,
    // holding all six values.
    store.StartTransaction();
    ASSERT_TRUE(store.SetStdString("All", "Bytes", AllBytes()));
    ASSERT_TRUE(store.SetStdString("Quote", "Outer/Inner", "say \"hi\""));
    ASSERT_TRUE(store.SetStdString("Empty", "Outer/Inner", ""));
    ASSERT_TRUE(store.SetStdString("Tail_LF", "Outer/Inner", "end\n"));
    ASSERT_TRUE(store.SetStdString("Top", "Outer", "1"));
    // An empty path is written as the tags "[]" and "[/]" one level inside Root.
    ASSERT_TRUE(store.SetStdString("Anon", "", "v"));
    ASSERT_TRUE(store.Commit());

    // "All" sits at level 1: value indent 8, continuation indent 8 + 3 + 5.
    const std::string allLine = "        {All} = \"" + ByteRange(0, 9) + "\"\n" +
                                std::string(16, ' ') + "\"" + ByteRange(11, 33) + "\"\"" +
                                ByteRange(35, 255) + "\"\n";
    // An empty value is written as two quotes. A value ending in a line feed gets a continuation
    // line holding just two quotes, indented 12 + 9 + 3 = 24 for {Tail_LF}. Quotes inside a value
    // are doubled, so say "hi" becomes "say ""hi""". Inner, made by the earlier setters, comes
    // before Top within Outer.
    const std::string expected =
        "[Root]\n"
        "    [Bytes]\n" +
        allLine +
        "    [/Bytes]\n"
        "    [Outer]\n"
        "        [Inner]\n"
        "            {Quote} = \"say \"\"hi\"\"\"\n"
        "            {Empty} = \"\"\n"
        "            {Tail_LF} = \"end\"\n"
        "                        \"\"\n"
        "        [/Inner]\n"
        "        {Top} = \"1\"\n"
        "    [/Outer]\n"
        "    []\n"
        "        {Anon} = \"v\"\n"
        "    [/]\n"
        "[/Root]\n";
    EXPECT_EQ(expected, ReadWholeFile(store.FilePath()));
}

// FileBytesOfValue must predict exactly how many bytes a value's lines add to the file, whatever
// the depth, the number of quotes or the number of line feeds.
TEST(SettingsFileWriter, AValuesFileBytesAreWhatTheWriterWrites) {
    struct Case {
        const char* what;
        const char* path;
        std::string bytes;
    };
    // "A/B/C/" ends in a separator and "A\\B" uses a backslash, and both must be counted at the
    // depth the store gives them, because indentation grows by four per level. The line-feed case
    // has an empty line and a trailing line feed, each of which costs a continuation line.
    const Case kCases[] = {
        {"empty", "A", ""},
        {"plain", "A/B/C", "level 3"},
        {"quotes doubled", "A/B", "\"x\"\""},
        {"line feeds", "A/B/C/", "one\ntwo\n\nthree\n"},
        {"every byte", "A\\B", AllBytes()},
    };
    // Each case gets its own folder and store, so the sizes measured never include an earlier
    // case's values.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        CScratchFolder folder;
        CVRSettingsStore store(folder.File("config.cfg"));
        // Writing "Other" first creates the namespace tags, so before already counts them and the
        // difference is only Name_1's own lines.
        ASSERT_TRUE(store.SetStdString("Other", c.path, "x"));
        const size_t before = ReadWholeFile(store.FilePath()).size();
        ASSERT_TRUE(store.SetStdString("Name_1", c.path, c.bytes));
        // The difference is in whole-file bytes, so the prediction must include indentation,
        // braces, quotes and line feeds.
        EXPECT_EQ(ReadWholeFile(store.FilePath()).size() - before,
                  CVRSettings::FileBytesOfValue("Name_1", c.path, c.bytes));
    }
}

// A second store reading the written file must return each value's bytes and the order of names
// and namespaces, and must produce identical bytes when it saves.
TEST(SettingsFileReader, RoundTripThroughAFreshStoreKeepsNamesOrderAndBytes) {
    CScratchFolder folder;
    const std::string path = folder.File("config.cfg");
    // The text holds non-ASCII characters, one beyond sixteen bits, a quote, a line feed and a
    // carriage return, so its stored bytes exercise quote doubling and continuation lines.
    const std::wstring wide = L"Gr\u00fc\u00dfe \U0001F600 \"\n\r";
    {
        CVRSettingsStore store(path);
        store.StartTransaction();
        ASSERT_TRUE(store.SetStdString("All", "Media/Devices/1", AllBytes()));
        ASSERT_TRUE(store.SetWString("Name", "Media/Devices/1", wide));
        ASSERT_TRUE(store.SetStdString("Empty", "Media/Devices/1", ""));
        ASSERT_TRUE(store.SetStdString("Tail", "Media/Devices/1", "\n\n"));
        ASSERT_TRUE(store.SetInt("Count", "Media", -42));
        // Devices/0 is created after Devices/1, so the sub-namespace order expected below is 1
        // then 0: creation order, not sorted order.
        ASSERT_TRUE(store.SetStdString("Zeta", "Media/Devices/0", "z"));
        // Both the name and the path are empty, and the reader must bring back such a value as
        // well.
        ASSERT_TRUE(store.SetStdString("", "", "anonymous"));
        // The explicit length 4 keeps the leading NUL; the bytes also hold a quote and a line
        // feed, which the writer must encode.
        ASSERT_TRUE(store.SetBinary("Secret", "Web", ToVector(std::string("\0\x01\"\n", 4))));
        ASSERT_TRUE(store.Commit());
    }
    const std::string written = ReadWholeFile(path);

    // A separate store loads the file, so every value checked below comes from parsing and not
    // from the writing store's memory.
    CVRSettingsStore loaded(path);
    ASSERT_TRUE(loaded.LoadConfiguration());
    EXPECT_EQ(AllBytes(), loaded.GetStdString("All", "Media/Devices/1", "missing"));
    EXPECT_EQ(wide, loaded.GetWString("Name", "Media/Devices/1", L"missing"));
    EXPECT_EQ("", loaded.GetStdString("Empty", "Media/Devices/1", "missing"));
    EXPECT_EQ("\n\n", loaded.GetStdString("Tail", "Media/Devices/1", "missing"));
    int count = 0;
    // GetInt reports whether it found and parsed the value; the -42 written as decimal text must
    // parse back whole.
    EXPECT_TRUE(loaded.GetInt("Count", "Media", 0, &count));
    EXPECT_EQ(-42, count);
    EXPECT_EQ("anonymous", loaded.GetStdString("", "", "missing"));
    std::vector<unsigned char> secret;
    ASSERT_TRUE(loaded.GetBinary("Secret", "Web", &secret));
    EXPECT_EQ(ToVector(std::string("\0\x01\"\n", 4)), secret);

    // Sub-namespace names and value names come back in the order they were first set, not sorted.
    EXPECT_EQ((std::vector<std::string>{"1", "0"}), loaded.GetSubNameSpaces("Media/Devices"));
    EXPECT_EQ((std::vector<std::string>{"All", "Name", "Empty", "Tail"}),
              loaded.GetValuesNames("Media/Devices/1"));
    // Writing the loaded tree again gives the same bytes.
    ASSERT_TRUE(loaded.SaveConfiguration());
    EXPECT_EQ(written, ReadWholeFile(path));
}

// Each case feeds lines straight to a reader, without a store, and checks the code that the last
// line returns.
TEST(SettingsFileReader, RefusesDamagedLinesWithTheirCode) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;  // all but the last must be accepted
        int code;
    };
    // Underscore is refused in tags but allowed in value names. In "a""" the a is followed by an
    // escaped quote, so the body never ends. A continuation line must follow a value line, and an
    // opening tag in between breaks that link, whereas a closing tag does not (see the lenient
    // cases below).
    const Case kCases[] = {
        {"blank line", {""}, kLineAccepted},
        {"spaces only", {"      "}, kLineAccepted},
        {"comment", {"   # any [ { \" text"}, kLineAccepted},
        {"second slash", {"[Root]", "[//Root]"}, kTagSlashMisplaced},
        {"slash after a name character", {"[Root]", "[A/]"}, kTagSlashMisplaced},
        {"bracket inside a tag", {"[Ro[ot]"}, kTagBracketInside},
        {"dash in a tag", {"[Ro-ot]"}, kTagBadCharacter},
        {"underscore in a tag", {"[Root]", "[A_B]"}, kTagBadCharacter},
        {"tab in a tag", {"[Ro\tot]"}, kTagBadCharacter},
        {"brace inside a value name", {"[Root]", "{a{b} = \"x\""}, kValueBraceInside},
        {"dash in a value name", {"[Root]", "{a-b} = \"x\""}, kValueNameBadCharacter},
        {"missing brace runs into the body", {"[Root]", "{X = \"v\""}, kValueNameBadCharacter},
        {"closing tag first", {"[/Root]"}, kCloseWithoutOpen},
        {"closing tag after the root closed", {"[Root]", "[/Root]", "[/Root]"}, kCloseWithoutOpen},
        {"closing the wrong tag", {"[Root]", "[A]", "[/Root]"}, kCloseMismatch},
        {"namespace twice", {"[Root]", "[A]", "[/A]", "[A]"}, kDuplicateNameSpace},
        {"first tag is not Root", {"[Media]"}, kOutsideRootNotRoot},
        {"second top-level block not Root", {"[Root]", "[/Root]", "[Other]"}, kOutsideRootNotRoot},
        {"value before any tag", {"{X} = \"1\""}, kValueOutsideNameSpace},
        {"value after the root closed", {"[Root]", "[/Root]", "{X} = \"1\""},
         kValueOutsideNameSpace},
        {"value twice", {"[Root]", "{X} = \"1\"", "{X} = \"2\""}, kDuplicateValue},
        {"carriage return only", {"\r"}, kUnknownLine},
        {"tab indentation", {"\t[Root]"}, kUnknownLine},
        {"bare word", {"Root"}, kUnknownLine},
        {"unterminated body", {"[Root]", "{X} = \"abc"}, kBodyUnterminated},
        {"doubled quote is no end", {"[Root]", "{X} = \"a\"\""}, kBodyUnterminated},
        {"unterminated continuation", {"[Root]", "{X} = \"a\"", "  \"bc"}, kBodyUnterminated},
        {"value without a quote", {"[Root]", "{X} = abc"}, kValueWithoutQuote},
        {"value without a closing brace", {"[Root]", "{X"}, kValueWithoutQuote},
        {"continuation first", {"\"abc\""}, kContinuationWithoutValue},
        {"continuation after an opening tag", {"[Root]", "{X} = \"a\"", "[A]", "\"x\""},
         kContinuationWithoutValue},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // A namespace with no parent, named Root, is filled by the reader. A fresh pair per case
        // keeps one case's namespaces and values from turning into duplicates in the next.
        CVRSettingsNameSpace root(nullptr, "Root");
        CVRSettingsFileReader reader(&root);
        // Every line before the last must be accepted. ASSERT_EQ returns from the whole test
        // function, so one failure here also skips every later case.
        for (size_t i = 0; i + 1 < c.lines.size(); ++i) {
            ASSERT_EQ(kLineAccepted, reader.HandleString(c.lines[i])) << c.lines[i];
        }
        // Only the last line's code is compared, so each case pins down which rule refuses that
        // line.
        EXPECT_EQ(c.code, reader.HandleString(c.lines.back()));
    }
}

// Each case writes a file in a form the writer never produces, then checks that loading succeeds
// and yields the given value.
TEST(SettingsFileReader, AcceptsLenientForms) {
    struct Case {
        const char* what;
        std::string contents;
        const char* path;
        const char* name;
        std::string bytes;
    };
    // The closing ']' may be left off. Spaces inside a value name are dropped, so {My Name}
    // becomes MyName. Text after ']' or after the closing quote is ignored, even a further quote,
    // and a CR before the line feed is dropped. A continuation line may be unindented and may
    // follow a closing tag. A second Root block adds to the first.
    const Case kCases[] = {
        {"tags without ']'", "[Root\n  [A\n    {X} = \"1\"\n  [/A\n[/Root\n", "A", "X", "1"},
        {"spaces dropped from a value name", "[Root]\n[A]\n{My Name} = \"v\"\n", "A", "MyName",
         "v"},
        {"text after ']'", "[Root] x\n[A]junk]\n{X} = \"1\"\n[/A] y\n[/Root]\n", "A", "X", "1"},
        {"text after the closing quote", "[Root]\n[A]\n{X} = \"v\" tail \"\n", "A", "X", "v"},
        {"text between '}' and the quote", "[Root]\n[A]\n{X}junk=\"v\"\n", "A", "X", "v"},
        {"no line feed at the end", "[Root]\n[A]\n{X} = \"v\"", "A", "X", "v"},
        {"CR before the line feed", "[Root]\r\n[A]\r\n{X} = \"v\"\r\n", "A", "X", "v"},
        {"comments and blank lines", "# head\n\n[Root]\n  # c\n[A]\n   \n{X} = \"v\"\n", "A", "X",
         "v"},
        {"continuation without indentation", "[Root]\n[A]\n{X} = \"a\"\n\"b\"\n", "A", "X",
         "a\nb"},
        {"continuation after a closing tag", "[Root]\n[A]\n{X} = \"a\"\n[/A]\n\"b\"\n", "A", "X",
         "a\nb"},
        {"second root block adds to the root", "[Root]\n[A]\n[/A]\n[/Root]\n[Root]\n[B]\n{X} = "
         "\"2\"\n",
         "B", "X", "2"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        CScratchFolder folder;
        const std::string path = folder.File("config.cfg");
        WriteWholeFile(path, c.contents);
        CVRSettingsStore store(path);
        ASSERT_TRUE(store.LoadConfiguration());
        // The default "missing" differs from every expected value, so a failed lookup cannot pass.
        EXPECT_EQ(c.bytes, store.GetStdString(c.name, c.path, "missing"));
    }
}

// Spaces inside a closing tag are ignored, so "[ / A]" closes A and B is opened beside A in Root
// rather than inside it.
TEST(SettingsFileReader, SpacedClosingTagReallyClosesTheNamespace) {
    CScratchFolder folder;
    const std::string path = folder.File("config.cfg");
    WriteWholeFile(path, "[Root]\n[A]\n[ / A]\n[B]\n{X} = \"r\"\n[/B]\n[/Root]\n");
    CVRSettingsStore store(path);
    ASSERT_TRUE(store.LoadConfiguration());
    EXPECT_EQ("r", store.GetStdString("X", "B", "missing"));
    // A has no sub-namespaces, which shows that B did not end up inside it.
    EXPECT_TRUE(store.GetSubNameSpaces("A").empty());
}

// Neither a missing file nor a Root block that is never closed counts as an error when loading.
TEST(SettingsFileReader, MissingFileOrUnclosedRootLoadsWithoutError) {
    CScratchFolder folder;
    CVRSettingsStore missing(folder.File("config.cfg"));
    // Loading a missing file succeeds with an empty tree and, as the next check shows, does not
    // create the file.
    EXPECT_TRUE(missing.LoadConfiguration());
    EXPECT_FALSE(Exists(folder.File("config.cfg")));

    const std::string path = folder.File("open.cfg");
    WriteWholeFile(path, "[Root]\n    [A]\n        {X} = \"1\"\n");
    CVRSettingsStore unclosed(path);
    // The unclosed block's values are kept as they were read, up to the end of the file.
    EXPECT_TRUE(unclosed.LoadConfiguration());
    EXPECT_EQ("1", unclosed.GetStdString("X", "A", "missing"));
}

// The reader stops at the first line it refuses: LoadConfiguration reports false and keeps
// whatever it had read before that line.
TEST(SettingsFileReader, RefusedLineStopsReadingAndTheFileIsKeptAside) {
    CScratchFolder folder;
    const std::string path = folder.File("config.cfg");
    // The line for B lacks its closing quote, so it is refused as an unterminated body and C is
    // never reached.
    const std::string damaged =
        "[Root]\n"
        "    [S]\n"
        "        {A} = \"1\"\n"
        "        {B} = \"2\n"
        "        {C} = \"3\"\n"
        "    [/S]\n"
        "[/Root]\n";
    WriteWholeFile(path, damaged);
    CVRSettingsStore store(path);
    EXPECT_FALSE(store.LoadConfiguration());

    // Lines before the refused one are in; the refused value line made an
    // empty value; nothing after it was read.
    EXPECT_EQ("1", store.GetStdString("A", "S", "missing"));
    // B is present, holding an empty value, in its place after A.
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), store.GetValuesNames("S"));
    EXPECT_EQ("", store.GetStdString("B", "S", "missing"));
    // The load itself never touches the file.
    EXPECT_EQ(damaged, ReadWholeFile(path));
    // A byte-for-byte copy of the damaged file sits beside it, with ".damaged" appended to its
    // name.
    EXPECT_EQ(damaged, ReadWholeFile(path + ".damaged"));

    // The next save writes what was read, and the copy still has the rest.
    ASSERT_TRUE(store.SetStdString("D", "Fresh", "4"));
    EXPECT_EQ(damaged, ReadWholeFile(path + ".damaged"));
    const std::string rewritten = ReadWholeFile(path);
    EXPECT_NE(std::string::npos, rewritten.find("{A} = \"1\""));
    EXPECT_NE(std::string::npos, rewritten.find("{B} = \"\""));
    EXPECT_EQ(std::string::npos, rewritten.find("{C}"));
}
