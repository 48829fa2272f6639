// Server events turned into what the user sees: always by way of the main
// loop, never on the server's thread.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/ShellTestSupport.h"
#include "app/UserDefaultsKeys.h"
#include "foundation/AppPaths.h"

namespace {

class HandlerTest : public ShellTest {
protected:
    void SetUp() override {
        bridge.applicationFolder = ApplicationFolder();
        ASSERT_TRUE(Launch());
    }
};

TEST_F(HandlerTest, EveryEventWaitsForTheMainLoop) {
    bridge.devices = {{"Phone", "AA:01"}};
    std::thread server([this] {
        handler.ServerStateWasChanged(eServerStopped);
        handler.FilesWasUpdated(L"Phone", 3);
        handler.CheckUpdates();
        handler.SendMsg(L"STR_PENDING_FILES_DEVICE_OFFLINE", {L"Phone"});
        handler.PendingFailedFinish({1006}, L"Phone", 2, 1);
    });
    server.join();
    EXPECT_TRUE(fakes.notifications.delivered.empty());
    EXPECT_TRUE(fakes.alerts.shown.empty());
    EXPECT_EQ(0, fakes.updater.checks);
    EXPECT_EQ("icon_running", fakes.statusItem.LastIcon());

    fakes.queue.RunPending();
    EXPECT_EQ(1u, fakes.notifications.delivered.size());
    EXPECT_EQ(2u, fakes.alerts.shown.size());
    EXPECT_EQ(1, fakes.updater.checks);
    EXPECT_EQ("icon_stopped", fakes.statusItem.LastIcon());
}

TEST_F(HandlerTest, UploadNotificationNamesDeviceAndCountUnlessTurnedOff) {
    handler.FilesWasUpdated(L"Phone \u00e9", 5);
    fakes.queue.RunPending();
    ASSERT_EQ(1u, fakes.notifications.delivered.size());
    const platform::Notification& shown = fakes.notifications.delivered[0];
    EXPECT_EQ("STR_UPLOADED_ITEMS", shown.title);
    EXPECT_EQ("Phone \xc3\xa9 added 5", shown.body);
    EXPECT_EQ("Phone \xc3\xa9", shown.device);
    // One file is one item, not "1 items".
    handler.FilesWasUpdated(L"Tablet", 1);
    fakes.queue.RunPending();
    ASSERT_EQ(2u, fakes.notifications.delivered.size());
    EXPECT_EQ("Tablet added one", fakes.notifications.delivered[1].body);

    fakes.userDefaults.SetBool(kShowNotificationsKey, false);
    handler.FilesWasUpdated(L"Phone", 1);
    fakes.queue.RunPending();
    EXPECT_EQ(2u, fakes.notifications.delivered.size());
}

// A storage folder that goes missing or fills up is told once per change,
// whatever the notification switch (it is no upload report).
TEST_F(HandlerTest, AMissingOrFullStorageIsToldOncePerChange) {
    fakes.userDefaults.SetBool(kShowNotificationsKey, false);
    const eServerState kStates[] = {eServerStorageLost, eServerStorageLost, eServerReady,
                                    eServerLackOfSpace, eServerLackOfSpace, eServerSyncing,
                                    eServerStorageLost};
    for (const eServerState state : kStates) {
        handler.ServerStateWasChanged(state);
    }
    fakes.queue.RunPending();
    std::vector<std::string> titles;
    for (const platform::Notification& shown : fakes.notifications.delivered) {
        titles.push_back(shown.title);
    }
    EXPECT_EQ((std::vector<std::string>{"STR_STORAGE_MISSING", "STR_STORAGE_FULL",
                                        "STR_STORAGE_MISSING"}),
              titles);
}

TEST_F(HandlerTest, ServerMessagesFillTheirPlacesInOrder) {
    struct Case {
        std::wstring key;
        std::vector<std::wstring> args;
        std::string text;  // the localised format, for a key
        std::string message;
    };
    const Case kCases[] = {
        {L"STR_X", {L"X", L"Y"}, "a %@ b %@", "a X b Y"},
        {L"STR_X", {L"X"}, "a %@ b %@", "a X b %@"},          // a place without argument stays
        {L"STR_X", {L"X", L"Y", L"Z"}, "a %@", "a X"},        // surplus arguments unused
        {L"STR_X", {L"%@", L"Y"}, "%@ and %@", "%@ and Y"},   // an argument is not a place
        {L"STR_PENDING_FILE_FAILED", {L"", L"Phone"}, "items%@ for %@", "items for Phone"},
        // A refusal without a key of its own names the device.
        {L"", {L"Phone"}, "", "STR_FAILED: Phone"},
        {L"", {L"", L"Phone"}, "", "STR_FAILED: Phone"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.message);
        if (!c.key.empty()) {
            fakes.localizer.texts[std::string(c.key.begin(), c.key.end())] = c.text;
        }
        fakes.alerts.shown.clear();
        handler.SendMsg(c.key, c.args);
        fakes.queue.RunPending();
        ASSERT_EQ(1u, fakes.alerts.shown.size());
        EXPECT_EQ(c.message, fakes.alerts.shown[0].message);
        EXPECT_EQ("VORTAN Sync", fakes.alerts.shown[0].windowTitle);
        EXPECT_EQ(platform::AlertStyle::Warning, fakes.alerts.shown[0].style);
        EXPECT_TRUE(fakes.alerts.shown[0].informative.empty());
    }
}

TEST_F(HandlerTest, PendingFailureSummaryCountsAndListsEachReasonOnce) {
    handler.PendingFailedFinish({1006, 7, 1014, 1005}, L"Phone", 5, 2);
    fakes.queue.RunPending();
    ASSERT_EQ(1u, fakes.alerts.shown.size());
    const platform::Alert& alert = fakes.alerts.shown[0];
    EXPECT_EQ("STR_SUCCESS: 3\nSTR_FAILED: 2\nSTR_DEVICE: Phone\n", alert.message);
    EXPECT_EQ(
        "STR_ERROR: STR_NOT_FREE_SPACE\nSTR_ERROR: STR_UNEXPECTED_ERROR\n"
        "STR_ERROR: STR_UNSUPPORTED_FILES\nSTR_ERROR: STR_CONNECTION_LOST\n",
        alert.informative);
    EXPECT_EQ("VORTAN Sync", alert.windowTitle);
    EXPECT_EQ(platform::AlertStyle::Warning, alert.style);

    fakes.alerts.shown.clear();
    handler.PendingFailedFinish({}, L"Phone", 1, 1);
    fakes.queue.RunPending();
    ASSERT_EQ(1u, fakes.alerts.shown.size());
    EXPECT_EQ("", fakes.alerts.shown[0].informative);
}

TEST_F(HandlerTest, TextsUtf8CannotCarryAreShownNotDropped) {
    handler.FilesWasUpdated(std::wstring(L"Ph") + static_cast<wchar_t>(0xD800) + L"ne", 2);
    fakes.queue.RunPending();
    ASSERT_EQ(1u, fakes.notifications.delivered.size());
    EXPECT_EQ("Ph?ne", fakes.notifications.delivered[0].device);
}

// Connection threads end by themselves and may raise an event while the
// shell ends: the end waits for one that is posting, and nothing of the
// shell is touched afterwards (the fakes are gone then; the sanitizers see
// any use).
TEST(ServiceHandlerEnd, TheShellMayGoOnceDetachedWhateverTheThreadsStillRaise) {
    auto fakes = std::make_unique<fake::CFakePlatform>();
    ServiceHandler handler(fakes->Services(), "VORTAN Sync");
    handler.FilesWasUpdated(L"Phone", 1);  // posted before the end, run after it

    std::atomic<bool> posting{false};
    std::atomic<bool> posted{false};
    fakes->queue.onPost = [&posting, &posted] {
        posting = true;
        // Long enough for an end that waits for nothing to overtake it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        posted = true;
    };
    std::thread late([&handler] { handler.FilesWasUpdated(L"Phone", 2); });
    for (int i = 0; i < 5000 && !posting; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(posting);
    handler.Detach();
    EXPECT_TRUE(posted) << "the end did not wait for the event being posted";
    late.join();
    fakes->queue.onPost = nullptr;
    fakes->queue.RunPending();
    EXPECT_TRUE(fakes->notifications.delivered.empty());

    fakes.reset();
    std::thread after([&handler] {
        handler.ServerStateWasChanged(eServerStopped);
        handler.FilesWasUpdated(L"Phone", 3);
        handler.CheckUpdates();
        handler.SendMsg(L"STR_PENDING_FILE_FAILED", {L"Phone"});
        handler.PendingFailedFinish({1006}, L"Phone", 2, 1);
    });
    after.join();
}

}  // namespace
