// The names under which pushed files reach the device.

#include <gtest/gtest.h>

#include "server/detail/PendingPath.h"

namespace {

TEST(PendingPath, AFileSentAloneKeepsItsName) {
    const PendingPath file(L"/a/b/c.jpg");
    EXPECT_EQ(L"/a/b/c.jpg", file.fullPath);
    EXPECT_EQ(L"c.jpg", file.transferName);
}

TEST(PendingPath, AFileOfASentFolderKeepsItsPlaceBelowTheFolder) {
    struct Case {
        const wchar_t* path;
        const wchar_t* root;
        const wchar_t* transferName;
    };
    const Case kCases[] = {
        {L"/Users/x/Pictures/2014/a.jpg", L"/Users/x/Pictures", L"Pictures/2014/a.jpg"},
        {L"/Users/x/Pictures/2014/a.jpg", L"/Users/x/Pictures/", L"Pictures/2014/a.jpg"},
        {L"/Pictures/a.jpg", L"/Pictures", L"Pictures/a.jpg"},
        // A backslash is part of a name here, not a separator.
        {L"/home/x/we\\ird/a.jpg", L"/home/x/we\\ird", L"we\\ird/a.jpg"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::wstring(c.path) + L" in " + c.root);
        const PendingPath file(c.path, c.root);
        EXPECT_EQ(c.path, file.fullPath);
        EXPECT_EQ(c.transferName, file.transferName);
    }
}

}  // namespace
