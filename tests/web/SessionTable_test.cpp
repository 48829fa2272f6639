// Login sessions on a clock the test moves: how long one lives, what a
// twenty-first login does, and which ids never match.

#include <gtest/gtest.h>

#include <set>

#include "web/SessionTable.h"

namespace {

using std::chrono::seconds;

class SessionTableTest : public ::testing::Test {
protected:
    CSessionTable::Clock::time_point m_now{seconds(5000)};
    CSessionTable m_table{[this] { return m_now; }};
};

TEST_F(SessionTableTest, LivesTwoMinutesAfterItsLastUse) {
    const std::string id = m_table.Open();
    ASSERT_EQ(CSessionTable::kIdLength, id.size());
    EXPECT_EQ(std::string::npos, id.find_first_not_of("0123456789abcdef"));
    m_now += seconds(119);
    EXPECT_TRUE(m_table.Touch(id));
    m_now += seconds(119);  // counted from the touch, not from the login
    EXPECT_TRUE(m_table.Touch(id));
    m_now += seconds(121);
    EXPECT_FALSE(m_table.Touch(id));
    EXPECT_EQ(0u, m_table.LiveCount());
}

TEST_F(SessionTableTest, TwentyFirstLoginTakesTheSlotUsedLongestAgo) {
    std::vector<std::string> ids;
    for (size_t i = 0; i < CSessionTable::kSlotCount; ++i) {
        ids.push_back(m_table.Open());
        m_now += seconds(1);
    }
    // The first is used again, so the second is now the one used longest ago.
    ASSERT_TRUE(m_table.Touch(ids[0]));
    const std::string newest = m_table.Open();
    ASSERT_FALSE(newest.empty());
    EXPECT_TRUE(m_table.Touch(newest));
    EXPECT_TRUE(m_table.Touch(ids[0]));
    EXPECT_FALSE(m_table.Touch(ids[1]));
    for (size_t i = 2; i < ids.size(); ++i) {
        EXPECT_TRUE(m_table.Touch(ids[i])) << i;
    }
    EXPECT_EQ(CSessionTable::kSlotCount, m_table.LiveCount());
    EXPECT_EQ(ids.size(), std::set<std::string>(ids.begin(), ids.end()).size());
}

TEST_F(SessionTableTest, OnlyTheWholeIdOfALiveSessionMatches) {
    const std::string id = m_table.Open();
    std::string changed = id;
    changed[31] = changed[31] == 'a' ? 'b' : 'a';
    for (const std::string& wrong :
         {std::string(), id.substr(0, 31), id + "0", changed, std::string(32, '\0')}) {
        EXPECT_FALSE(m_table.Touch(wrong)) << wrong;
    }
    EXPECT_TRUE(m_table.Touch(id));
}

TEST_F(SessionTableTest, CloseAllButKeepsOneAndClearEndsAll) {
    const std::string a = m_table.Open();
    const std::string b = m_table.Open();
    const std::string c = m_table.Open();
    m_table.CloseAllBut(b);
    EXPECT_FALSE(m_table.Touch(a));
    EXPECT_TRUE(m_table.Touch(b));
    EXPECT_FALSE(m_table.Touch(c));
    m_table.Clear();
    EXPECT_FALSE(m_table.Touch(b));
}

}  // namespace
