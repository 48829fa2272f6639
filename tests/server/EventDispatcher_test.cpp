// The dispatcher hands each event to the one receiver, unchanged.

#include <gtest/gtest.h>

#include <functional>

#include "server/EventDispatcher.h"
#include "server/ServerCoreTestSupport.h"

namespace server_test {
namespace {

// EventDispatcher is one shared instance. Clearing its receiver after each test keeps it from
// pointing at a handler that went out of scope.
class DispatcherTest : public ::testing::Test {
protected:
    void TearDown() override { EventDispatcher::Instance()->setHandler(nullptr); }
};

// Each send must produce exactly one recorded call and no state. An empty argument shows as an
// empty word, hence the double spaces. The pending send lists its codes before its two counts.
TEST_F(DispatcherTest, EverySendReachesItsReceiverOperation) {
    CRecordingHandler receiver;
    EventDispatcher* dispatcher = EventDispatcher::Instance();
    dispatcher->setHandler(&receiver);
    struct Case {
        const char* name;
        std::function<void()> send;
        std::string call;
    };
    const Case kCases[] = {
        {"files", [&] { dispatcher->SendFilesWasUpdated(L"Phone", 5, L"/storage/"); },
         "files Phone 5"},
        {"updates", [&] { dispatcher->SendNeedToCheckUpdates(); }, "updates"},
        {"message", [&] { dispatcher->SendMsg(L"STR_PENDING_FILE_FAILED", {L"", L"Phone"}); },
         "msg STR_PENDING_FILE_FAILED  Phone"},
        {"empty key", [&] { dispatcher->SendMsg(L"", {L"Phone"}); }, "msg  Phone"},
        {"pending", [&] { dispatcher->SendPendingFailedFinish({1006, 1011}, L"Tab", 7, 3); },
         "pending Tab 1006 1011 7/3"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        receiver.Clear();
        c.send();
        EXPECT_EQ(std::vector<std::string>{c.call}, receiver.Calls());
        EXPECT_TRUE(receiver.States().empty());
    }
    receiver.Clear();
    // Only the state change lands in States rather than Calls.
    dispatcher->SendServerStateWasChanged(eServerLackOfSpace);
    EXPECT_EQ(std::vector<eServerState>{eServerLackOfSpace}, receiver.States());
}

// With no receiver, each send is dropped. The test passes by returning without a crash.
TEST_F(DispatcherTest, WithoutReceiverEventsAreDropped) {
    EventDispatcher* dispatcher = EventDispatcher::Instance();
    dispatcher->setHandler(nullptr);
    dispatcher->SendServerStateWasChanged(eServerReady);
    dispatcher->SendFilesWasUpdated(L"Phone", 1, L"/");
    dispatcher->SendNeedToCheckUpdates();
    dispatcher->SendMsg(L"KEY", {});
    dispatcher->SendPendingFailedFinish({}, L"Phone", 0, 0);
    SUCCEED();  // reaching here without a receiver is the whole point
}

// setHandler keeps a single receiver: the second registration displaces the first, which then
// hears nothing.
TEST_F(DispatcherTest, ASecondReceiverReplacesTheFirst) {
    CRecordingHandler first;
    CRecordingHandler second;
    EventDispatcher::Instance()->setHandler(&first);
    EventDispatcher::Instance()->setHandler(&second);
    EventDispatcher::Instance()->SendNeedToCheckUpdates();
    EXPECT_TRUE(first.Calls().empty());
    EXPECT_EQ(std::vector<std::string>{"updates"}, second.Calls());
}

}  // namespace
}  // namespace server_test
