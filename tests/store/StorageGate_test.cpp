// The storage gate: shared holds and joins refused from the moment
// exclusive work is asked for, exclusive work waiting for the shared
// holders to finish, and the idle call that lets the folder be closed.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/ResultCodes.h"
#include "store/StorageGate.h"

namespace {

TEST(StorageGate, ExclusiveWorkWaitsForSharedHoldersAndRefusesNewOnes) {
    CStorageGate gate;
    std::atomic<int> idleCalls{0};
    gate.SetIdleCallback([&] { ++idleCalls; });
    CStorageGate::CShared upload = gate.TryShared();
    ASSERT_TRUE(upload);
    EXPECT_EQ(1u, gate.SharedCount());

    std::atomic<bool> entered{false};
    std::thread move([&] {
        CStorageGate::CExclusive exclusive;
        EXPECT_EQ(result::kOk, gate.EnterExclusive([] { return result::kOk; }, exclusive));
        entered = true;
        // While it holds: a second exclusive is busy, without its check.
        CStorageGate::CExclusive second;
        EXPECT_EQ(result::kServerBusy, gate.EnterExclusive(
                                           [] {
                                               ADD_FAILURE() << "checked while held";
                                               return result::kOk;
                                           },
                                           second));
        EXPECT_FALSE(second);
    });
    // Asked for: nothing new gets in, while the upload that began goes on.
    while (!gate.ExclusiveAsked()) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(gate.TryShared());
    EXPECT_EQ(result::kServerBusy, gate.Admit([] { return result::kOk; }));
    EXPECT_FALSE(entered.load());
    upload.Release();
    move.join();
    EXPECT_TRUE(entered.load());
    EXPECT_EQ(1, idleCalls.load());
    // Released: shared holds and joins come in again.
    EXPECT_TRUE(gate.TryShared());
    EXPECT_EQ(2, idleCalls.load());
    EXPECT_EQ(7, gate.Admit([] { return 7; }));
}

TEST(StorageGate, ARefusedStartHoldsNothing) {
    CStorageGate gate;
    CStorageGate::CExclusive exclusive;
    EXPECT_EQ(result::kRelocateWhileSyncing,
              gate.EnterExclusive([] { return result::kRelocateWhileSyncing; }, exclusive));
    EXPECT_FALSE(exclusive);
    EXPECT_FALSE(gate.ExclusiveAsked());
    EXPECT_TRUE(gate.TryShared());
}

}  // namespace
