// The names files are stored under where the disk refuses the device's:
// which names change on which disk, that the stored form is taken by the
// disk's rules and fits 255 bytes, and that the device's name comes back
// from it.

#include <gtest/gtest.h>

#include <string>

#include "foundation/XmlText.h"
#include "store/SafeNames.h"

namespace {

// Traits for exFAT: the eight characters below are refused, and names that differ only in case are
// treated as the same name.
storage::FileSystemTraits ExFat() {
    storage::FileSystemTraits traits;
    traits.refusedCharacters = ":*?\"<>|\\";
    traits.foldsCase = true;
    return traits;
}

// Starts from the exFAT traits, then refuses a trailing dot or space and the listed device names,
// but treats case as significant.
storage::FileSystemTraits WindowsNames() {
    storage::FileSystemTraits traits = ExFat();
    traits.refusesTrailingDotOrSpace = true;
    traits.refusesDeviceNames = true;
    traits.foldsCase = false;
    return traits;
}

// Checks a stored name against the traits the way the table expects: 1 to 255 bytes, no refused
// character, no refused trailing dot or space, and a stem (the text before the first dot) that is
// not one of three exact-case device names; "console.txt" passes because its stem is "console".
bool TakenBy(const std::string& name, const storage::FileSystemTraits& traits) {
    if (name.empty() || name.size() > 255 ||
        name.find_first_of(traits.refusedCharacters) != std::string::npos) {
        return false;
    }
    if (traits.refusesTrailingDotOrSpace && (name.back() == '.' || name.back() == ' ')) {
        return false;
    }
    const std::string stem = name.substr(0, name.find('.'));
    return !(traits.refusesDeviceNames && (stem == "CON" || stem == "aux" || stem == "com1"));
}

TEST(SafeNamesTest, OnlyNamesTheDiskRefusesChangeAndTheirStoredFormComesBack) {
    // Default-built traits stand for ext4; in this table, only the last name changes on it.
    const storage::FileSystemTraits ext4;
    struct Case {
        const char* name;
        bool changesOnExt4;
        bool changesOnExFat;
        bool changesWithWindowsNames;
    };
    const Case kCases[] = {
        {"IMG_1.JPG", false, false, false},
        {"caf\xC3\xA9.JPG", false, false, false},
        {"cafe\xCC\x81.JPG", false, false, false},
        {"a:b.JPG", false, true, true},
        {"what?", false, true, true},
        {"x\\y|z\"<>*.txt", false, true, true},
        {"dot.", false, false, true},
        {"two dots..", false, false, true},
        {"space ", false, false, true},
        {"CON", false, false, true},
        {"aux.txt", false, false, true},
        {"com1.JPG", false, false, true},
        {"console.txt", false, false, false},
        {"\xEF\xBC\x9A already wide.JPG", false, false, false},
        {".vortansync-upload-0123456789abcdef01234567", true, true, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each disk's traits paired with whether this name is expected to come back altered.
        const std::pair<const storage::FileSystemTraits, bool> disks[] = {
            {ext4, c.changesOnExt4}, {ExFat(), c.changesOnExFat},
            {WindowsNames(), c.changesWithWindowsNames}};
        for (const auto& disk : disks) {
            const std::string stored = storage::StoredName(c.name, disk.first);
            // A name changes exactly when the case says it should; the stored form is streamed to
            // show what came back.
            EXPECT_EQ(disk.second, stored != c.name) << stored;
            EXPECT_TRUE(TakenBy(stored, disk.first)) << stored;
            EXPECT_EQ(stored, storage::StoredName(c.name, disk.first));  // the same every time
            // The device's name must be recoverable from any stored form, changed or not.
            EXPECT_EQ(c.name, storage::DeviceName(stored));
            EXPECT_EQ(stored, storage::StoredName(stored, disk.first));  // a stored name is kept
        }
    }
}

TEST(SafeNamesTest, LongNamesAreShortenedWithTheirDigestAndElementsThatLeaveStayAsSent) {
    const storage::FileSystemTraits ext4;
    std::string longName;
    // 146 two-byte characters plus ".jpg" make 296 bytes, so the stored name must be shortened to
    // fit 255.
    for (int i = 0; i < 146; ++i) {
        longName += "\xC3\xA9";
    }
    const std::string stored = storage::StoredName(longName + ".jpg", ext4);
    ASSERT_LE(stored.size(), 255u);
    EXPECT_EQ(".jpg", stored.substr(stored.size() - 4));
    // The two names differ only after the point where they are cut, so only the digest can tell
    // their stored forms apart.
    EXPECT_NE(stored, storage::StoredName(longName + "e.jpg", ext4));
    EXPECT_TRUE(IsPlainText(stored));  // never cut inside a character
    // The part from the last dot alone is 261 bytes, so even a shortened stem cannot fit in 255.
    EXPECT_EQ("", storage::StoredName("a." + std::string(260, 'x'), ext4));  // no room
    for (const char* kept : {".", "..", "a\nb", "\xFF\xFE"}) {
        EXPECT_EQ(kept, storage::StoredName(kept, WindowsNames()));
    }
    boost::filesystem::path path;
    ASSERT_TRUE(storage::StoredPath("Custom/a:b/dir./c?.txt", WindowsNames(), path));
    EXPECT_EQ(boost::filesystem::path("Custom/a:b/dir./c?.txt"), storage::DevicePath(path));
    // StoredPath treats each path element on its own, so "Custom" stays as it is.
    EXPECT_EQ("Custom", path.begin()->string());
    // One element with no room makes the whole path fail.
    EXPECT_FALSE(storage::StoredPath("Custom/a." + std::string(260, 'x'), ext4, path));
}

}  // namespace
