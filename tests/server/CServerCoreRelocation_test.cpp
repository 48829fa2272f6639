// The core's one guarded relocation of the storage folder: its refusals,
// the busy round trip around it, and relocations started at once from
// several threads, which must run one after another or be refused.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "foundation/AppPaths.h"
#include "foundation/ResultCodes.h"
#include "foundation/TextHelpers.h"
#include "server/CServerCore.h"
#include "server/ServerCoreTestSupport.h"

namespace fs = boost::filesystem;

namespace server_test {
namespace {

using RelocationTest = CoreTest;

std::wstring Wide(const fs::path& folder) { return utf8_to_utf16(folder.string()); }

TEST_F(RelocationTest, RefusalsAndTheEmptyFolderLeaveTheStorageWhereItIs) {
    struct Case {
        const char* name;
        eServerState from;
        std::wstring folder;
        int code;
        std::vector<eServerState> events;
        eServerState to;
    };
    const std::wstring target = Wide(fs::path(ApplicationFolder()) / "elsewhere");
    const Case kCases[] = {
        {"a device syncs", eServerSyncing, target, result::kRelocateWhileSyncing, {},
         eServerSyncing},
        {"other storage work", eServerBusy, target, result::kServerBusy, {}, eServerBusy},
        // The web page answers this one itself; the state afterwards is
        // what leaving busy gives, as after any relocation.
        {"no folder given", eServerStopped, L"", CServerCore::kRelocateNoFolder,
         {eServerBusy, eServerReady}, eServerReady},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        m_core->SetServerState(c.from);
        m_events.Clear();
        EXPECT_EQ(c.code, m_core->RelocateStorage(c.folder));
        EXPECT_EQ(c.events, m_events.States());
        EXPECT_EQ(c.to, m_core->GetServerState());
        EXPECT_TRUE(CFileSurveyor::Instance()->IsMainFolder(Wide(m_storage)));
    }
    EXPECT_FALSE(fs::exists(fs::path(ApplicationFolder()) / "elsewhere"));
}

// A move out of a lost storage fails (there is nothing to copy); leaving
// the busy state must not pass for the storage being back.
TEST_F(RelocationTest, FailedMoveOutOfALostStorageLeavesItLost) {
    const fs::path away = fs::path(ApplicationFolder()) / "storage away";
    fs::remove_all(away);
    fs::rename(m_storage, away);
    m_core->SetServerState(eServerReady);
    m_core->CheckStorageFolder();
    ASSERT_EQ(eServerStorageLost, m_core->GetServerState());
    EXPECT_EQ(result::kRelocateNoSpace,
              m_core->RelocateStorage(Wide(fs::path(ApplicationFolder()) / "elsewhere")));
    EXPECT_EQ(eServerStorageLost, m_core->GetServerState());
    fs::rename(away, m_storage);
    m_core->CheckStorageFolder();
    EXPECT_EQ(eServerReady, m_core->GetServerState());
}

TEST_F(RelocationTest, RelocationsFromSeveralThreadsNeverOverlap) {
    std::ofstream((m_storage / "kept.jpg").string(), std::ios::binary) << "kept bytes";
    m_core->SetServerIsReady();
    constexpr int kThreads = 4;
    std::vector<fs::path> targets;
    for (int i = 0; i < kThreads; ++i) {
        targets.push_back(fs::path(ApplicationFolder()) / ("moved " + std::to_string(i)));
    }
    std::vector<int> codes(kThreads, -100);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] { codes[i] = m_core->RelocateStorage(Wide(targets[i])); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    // Each one either moved the whole storage or was refused; the one file
    // ends up once, in the folder the storage now is, and every folder the
    // storage passed through is gone.
    int moved = 0;
    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(codes[i] == result::kOk || codes[i] == result::kServerBusy) << codes[i];
        moved += codes[i] == result::kOk ? 1 : 0;
    }
    EXPECT_LE(1, moved);
    const fs::path now(utf16_to_utf8(CFileSurveyor::Instance()->GetMainFolderPathWStr()));
    std::ifstream in((now / "kept.jpg").string(), std::ios::binary);
    EXPECT_EQ("kept bytes", std::string(std::istreambuf_iterator<char>(in), {}));
    int existing = 0;
    for (const fs::path& target : targets) {
        existing += fs::exists(target) ? 1 : 0;
    }
    EXPECT_EQ(1, existing);
    EXPECT_FALSE(fs::exists(m_storage));
    EXPECT_EQ(eServerReady, m_core->GetServerState());
}

}  // namespace
}  // namespace server_test
