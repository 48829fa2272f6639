// The walk below the storage: a folder deeper than its limit is seen but
// never entered, and only a walk that must see everything (a copy whose
// source is deleted afterwards) counts that as incomplete.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "SurveyorTestSupport.h"
#include "foundation/UniqueFd.h"
#include "store/FolderWalk.h"

using surveyor_test::WriteFile;

namespace {

using FolderWalkTest = surveyor_test::ScratchTest;

TEST_F(FolderWalkTest, AFolderTooDeepIsLeftOutOrMakesTheWalkIncomplete) {
    WriteFile(m_root / "a" / "b" / "c" / "deep.txt", "d");
    WriteFile(m_root / "a" / "shallow.txt", "s");
    const utils::CUniqueFd root(::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root.IsValid());
    struct Case {
        storage::ETooDeep tooDeep;
        bool complete;
    };
    const Case kCases[] = {{storage::ETooDeep::kLeftOut, true},
                           {storage::ETooDeep::kIncomplete, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.complete);
        std::set<std::string> seen;
        const bool complete = storage::WalkFolderTree(
            root.Get(), "test",
            [&seen](const storage::WalkEntry& entry) {
                seen.insert(entry.folder.empty() ? entry.name : entry.folder + "/" + entry.name);
                return true;
            },
            2, c.tooDeep);
        EXPECT_EQ(c.complete, complete);
        // "a/b/c" is seen, but nothing in it.
        EXPECT_EQ((std::set<std::string>{"a", "a/b", "a/shallow.txt", "a/b/c"}), seen);
    }
}

}  // namespace
