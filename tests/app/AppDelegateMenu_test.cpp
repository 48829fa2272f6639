// The status menu after the launch: titles, the enabling rule, each
// action, the icon and its animation, and the notification click.

#include <functional>

#include "app/ShellTestSupport.h"
#include "foundation/AppPaths.h"

namespace {

using platform::MenuItem;

// Each menu test starts after a full launch with the application folder present, so the menu is
// built and the server is running.
class MenuTest : public ShellTest {
protected:
    void SetUp() override {
        bridge.applicationFolder = ApplicationFolder();
        ASSERT_TRUE(Launch());
    }
    // The server raises a state event from one of its threads.
    void StateEvent(eServerState state) {
        handler.ServerStateWasChanged(state);
        // The handler's effects on the menu only show once the queued work has run.
        fakes.queue.RunPending();
    }
};

TEST_F(MenuTest, EveryItemHasItsTitleAndTheToolTipNamesTheVersion) {
    const std::map<MenuItem, std::string> expected = {
        {MenuItem::OpenSyncFolder, "STR_OPEN_SYNC_FOLDER"},
        {MenuItem::StopStartServer, "STR_STOP_SERVER"},
        {MenuItem::GetPin, "STR_GET_PIN"},
        {MenuItem::ManageDevices, "STR_MANAGE_DEVICES"},
        {MenuItem::Preferences, "STR_PREFERENCES"},
        {MenuItem::SendToDevice, "STR_SEND_TO_DEVICE"},
        {MenuItem::CheckForUpdates, "STR_CHECK_FOR_UPDATES"},
        {MenuItem::Quit, "STR_QUIT VORTAN Sync"},
    };
    // The whole map is compared, so an item that is added, dropped or retitled fails the test.
    // Quit's title carries the application's name.
    EXPECT_EQ(expected, fakes.statusItem.titles);
    EXPECT_EQ("VORTAN Sync 1.0", fakes.statusItem.toolTip);
    EXPECT_EQ("icon_running", fakes.statusItem.LastIcon());
}

// The rows run in sequence on one delegate, so each row also checks the move out of the row before
// it. Only the stopped state shows STR_RUN_SERVER and disables Send. Lack of space and a lost
// storage keep the stop title and Send, but show the stopped icon and retitle the first item.
TEST_F(MenuTest, RunStopTitleIconAndSendEnablingFollowEveryStateEvent) {
    struct Case {
        eServerState state;
        const char* title;
        bool sendEnabled;
        const char* icon;
        // The first line: it says when the storage is missing or full.
        const char* storageLine;
    };
    const Case kCases[] = {
        {eServerStopped, "STR_RUN_SERVER", false, "icon_stopped", "STR_OPEN_SYNC_FOLDER"},
        {eServerReady, "STR_STOP_SERVER", true, "icon_running", "STR_OPEN_SYNC_FOLDER"},
        {eServerLackOfSpace, "STR_STOP_SERVER", true, "icon_stopped", "STR_STORAGE_FULL_ITEM"},
        {eServerBusy, "STR_STOP_SERVER", true, "icon_running", "STR_OPEN_SYNC_FOLDER"},
        {eServerStorageLost, "STR_STOP_SERVER", true, "icon_stopped",
         "STR_STORAGE_MISSING_ITEM"},
        {eServerReady, "STR_STOP_SERVER", true, "icon_running", "STR_OPEN_SYNC_FOLDER"},
        {eServerStopped, "STR_RUN_SERVER", false, "icon_stopped", "STR_OPEN_SYNC_FOLDER"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.state);
        StateEvent(c.state);
        EXPECT_EQ(c.title, fakes.statusItem.titles[MenuItem::StopStartServer]);
        EXPECT_EQ(c.sendEnabled, fakes.statusItem.IsEnabled(MenuItem::SendToDevice));
        EXPECT_EQ(c.icon, fakes.statusItem.LastIcon());
        EXPECT_EQ(c.storageLine, fakes.statusItem.titles[MenuItem::OpenSyncFolder]);
    }
}

// With the stopped title the item starts the server and does not stop it. After a ready event, the
// same item stops it.
TEST_F(MenuTest, TheRunStopItemDoesWhatItsTitleSays) {
    StateEvent(eServerStopped);
    fakes.statusItem.Choose(MenuItem::StopStartServer);
    EXPECT_TRUE(fakes.journal.Has("bridge: start server"));
    EXPECT_FALSE(fakes.journal.Has("bridge: stop server"));

    StateEvent(eServerReady);
    fakes.statusItem.Choose(MenuItem::StopStartServer);
    EXPECT_TRUE(fakes.journal.Has("bridge: stop server"));
}

TEST_F(MenuTest, BrowserItemsOpenTheSiteWithItsConfiguredSchemeAndPort) {
    // The bridge's address is used as given, scheme and port included. The PIN item appends #0 and
    // Manage Devices appends #1.
    bridge.webSiteAddress = "https://127.0.0.1:8443/";
    fakes.statusItem.Choose(MenuItem::GetPin);
    fakes.statusItem.Choose(MenuItem::ManageDevices);
    EXPECT_EQ((std::vector<std::string>{"https://127.0.0.1:8443/#0", "https://127.0.0.1:8443/#1"}),
              fakes.workspace.urls);
}

// A missing storage folder is not opened as if it were there: the user is
// told it is missing, and why.
TEST_F(MenuTest, OpenStorageFolderOnAMissingFolderSaysItIsMissing) {
    // The missing-folder text has two %@ places. The test checks only that the storage folder's
    // path appears in the result.
    fakes.localizer.texts["STR_STORAGE_MISSING_INFO"] = "%@ is missing: %@";
    StateEvent(eServerStorageLost);
    fakes.statusItem.Choose(MenuItem::OpenSyncFolder);
    EXPECT_TRUE(fakes.workspace.folders.empty());
    ASSERT_EQ(1u, fakes.alerts.shown.size());
    EXPECT_EQ("STR_STORAGE_MISSING", fakes.alerts.shown[0].message);
    EXPECT_NE(std::string::npos, fakes.alerts.shown[0].informative.find(bridge.storageFolder));

    // Once the storage is back, the same item opens the folder in the workspace.
    StateEvent(eServerReady);
    fakes.statusItem.Choose(MenuItem::OpenSyncFolder);
    EXPECT_EQ(std::vector<std::string>{bridge.storageFolder}, fakes.workspace.folders);
}

TEST_F(MenuTest, SimpleItemsReachTheirService) {
    fakes.statusItem.Choose(MenuItem::OpenSyncFolder);
    EXPECT_EQ(std::vector<std::string>{bridge.storageFolder}, fakes.workspace.folders);

    fakes.statusItem.Choose(MenuItem::CheckForUpdates);
    EXPECT_EQ(1, fakes.updater.checks);

    // Each choice activates the application again, and the second choice presents the existing
    // window rather than making a new one.
    fakes.statusItem.Choose(MenuItem::Preferences);
    fakes.statusItem.Choose(MenuItem::Preferences);
    EXPECT_EQ(2, fakes.workspace.activations);
    ASSERT_EQ(1u, fakes.windows.preferencesViews.size());  // one window, shown again
    EXPECT_EQ(2, fakes.windows.preferencesViews[0]->presented);

    EXPECT_FALSE(fakes.queue.QuitCalled());
    // Quit does not end the process itself. It asks the queue to quit.
    fakes.statusItem.Choose(MenuItem::Quit);
    EXPECT_TRUE(fakes.queue.QuitCalled());
}

TEST_F(MenuTest, ClosedPreferencesAreDroppedAndMadeAnewNextTime) {
    fakes.statusItem.Choose(MenuItem::Preferences);
    // OnClose does not drop the window model during its own call. The drop is queued and takes
    // effect on RunPending.
    fakes.windows.preferencesModel->OnClose();
    EXPECT_NE(nullptr, Delegate().Preferences());  // not inside its own call
    fakes.queue.RunPending();
    EXPECT_EQ(nullptr, Delegate().Preferences());
    fakes.statusItem.Choose(MenuItem::Preferences);
    EXPECT_EQ(2u, fakes.windows.preferencesViews.size());
}

// Choosing Send only posts the work, so it runs after the menu has closed. With no devices it
// shows a warning and never opens the file chooser.
TEST_F(MenuTest, SendRunsAfterTheMenuClosedAndRefusesWithoutDevices) {
    fakes.statusItem.Choose(MenuItem::SendToDevice);
    EXPECT_TRUE(fakes.alerts.shown.empty());  // only posted so far
    fakes.queue.RunPending();
    ASSERT_EQ(1u, fakes.alerts.shown.size());
    EXPECT_EQ("STR_NO_DEVICE_FOR_SENDING", fakes.alerts.shown[0].message);
    EXPECT_EQ(platform::AlertStyle::Warning, fakes.alerts.shown[0].style);
    EXPECT_EQ(0, fakes.openPanel.opened);
}

TEST_F(MenuTest, SendStopsAtEachRefusalAndQueuesWhatWasChosen) {
    bridge.devices = {{"Phone", "AA:01"}, {"Tablet", "AA:02"}};

    // Chooser cancelled: no device window.
    fakes.statusItem.Choose(MenuItem::SendToDevice);
    // The open panel's answer is empty by default, which counts as cancelled, so no device window
    // runs.
    fakes.queue.RunPending();
    EXPECT_EQ(1, fakes.openPanel.opened);
    EXPECT_EQ("STR_SEND", fakes.openPanel.lastTexts.confirm);
    EXPECT_EQ(0, fakes.windows.selectionsRun);

    // Device window closed: nothing sent.
    fakes.openPanel.answer = std::vector<std::string>{"/home/u/a.jpg", "/home/u/Trip"};
    fakes.statusItem.Choose(MenuItem::SendToDevice);
    fakes.queue.RunPending();
    // The device window ran, but its default returns without sending, so nothing reaches the
    // bridge.
    EXPECT_EQ(1, fakes.windows.selectionsRun);
    EXPECT_TRUE(bridge.sent.empty());

    // Send with the second device checked instead of the first.
    fakes.windows.selection = [](platform::IDeviceSelectionModel& model) {
        model.SetChecked(0, false);
        model.SetChecked(1, true);
        model.OnSend();
        return platform::IDeviceSelectionModel::kSend;
    };
    fakes.statusItem.Choose(MenuItem::SendToDevice);
    fakes.queue.RunPending();
    ASSERT_EQ(1u, bridge.sent.size());
    EXPECT_EQ((std::vector<std::string>{"/home/u/a.jpg", "/home/u/Trip"}), bridge.sent[0].paths);
    // Only the checked device receives the chosen paths, in the order chosen.
    EXPECT_EQ((std::vector<DeviceStructure>{{"Tablet", "AA:02"}}), bridge.sent[0].devices);
}

TEST_F(MenuTest, AnimationShowsFramesOneTwoThreeOnTheirTimes) {
    StateEvent(eServerSyncing);
    const size_t before = fakes.statusItem.icons.size();
    // Frames at 0.5, 1.1, 1.4, 2.1, 2.7 s after the start.
    struct Step {
        double advance;
        const char* icon;
    };
    // Cumulative times: 0.49 no change, 0.50 animation01, 1.09 no change, 1.10 animation02, 1.40
    // animation03, 2.10 animation01 again, 2.70 animation02. After the third frame the cycle
    // starts over.
    const Step kSteps[] = {
        {0.49, nullptr}, {0.01, "animation01"}, {0.59, nullptr},       {0.01, "animation02"},
        {0.3, "animation03"}, {0.7, "animation01"}, {0.6, "animation02"},
    };
    size_t expectedCount = before;
    double at = 0;
    for (const Step& step : kSteps) {
        at += step.advance;
        SCOPED_TRACE(at);
        fakes.queue.Advance(step.advance);
        if (step.icon != nullptr) {
            ++expectedCount;
            EXPECT_EQ(step.icon, fakes.statusItem.LastIcon());
        }
        // The count check also catches an icon set between frames, not only a wrong frame.
        EXPECT_EQ(expectedCount, fakes.statusItem.icons.size());
    }
    EXPECT_EQ(1u, fakes.queue.PendingTimers());

    // A repeated syncing event never runs a second timer.
    StateEvent(eServerSyncing);
    EXPECT_EQ(1u, fakes.queue.PendingTimers());

    // Stopping ends it and shows the still icon.
    StateEvent(eServerStopped);
    // A stopped event cancels the animation's timer. Advancing 5 s afterwards changes nothing.
    EXPECT_EQ(0u, fakes.queue.PendingTimers());
    EXPECT_EQ("icon_stopped", fakes.statusItem.LastIcon());
    fakes.queue.Advance(5);
    EXPECT_EQ("icon_stopped", fakes.statusItem.LastIcon());
}

TEST_F(MenuTest, ANotificationClickOpensTheDeviceFolderAndRemovesIt) {
    struct Case {
        const char* device;
        const char* folder;
    };
    // The device name is joined to the storage folder. Names that climb out of it open the storage
    // folder itself.
    const Case kCases[] = {
        {"Phone", "/srv/storage/VORTANSyncStorage/Phone"},
        {"My Tablet", "/srv/storage/VORTANSyncStorage/My Tablet"},
        {"..", "/srv/storage/VORTANSyncStorage"},  // never outside the storage
        {"../../etc", "/srv/storage/VORTANSyncStorage"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.device);
        fakes.workspace.folders.clear();
        fakes.notifications.delivered.push_back({"t", "b", c.device});
        // The test uses the delivered count as the id of the notification it just pushed.
        const platform::NotificationId id = fakes.notifications.delivered.size();
        fakes.notifications.Click(id);
        EXPECT_EQ(std::vector<std::string>{c.folder}, fakes.workspace.folders);
        // Each click removes the clicked notification.
        EXPECT_EQ(id, fakes.notifications.removed.back());
    }
}

}  // namespace

namespace {

// Without a browser or a file manager to hand it to, each action says what
// to open by hand instead of seeming to do nothing.
TEST_F(MenuTest, AnOpenThatFailsNamesWhatToOpenByHand) {
    // Every workspace open now fails, for the browser and the file manager alike.
    fakes.workspace.opens = false;
    struct Case {
        const char* name;
        std::function<void()> act;
        const char* message;
        std::string informative;
    };
    // The default site address, port 8084, gets the same #0 and #1 fragments. Only Show PIN adds
    // the PIN after a blank line. Folder texts keep the storage folder's trailing slash.
    const Case kCases[] = {
        {"Show PIN", [this] { fakes.statusItem.Choose(MenuItem::GetPin); }, "STR_NO_BROWSER",
         "open http://127.0.0.1:8084/#0 by hand\n\nPIN 4821"},
        {"Manage Devices", [this] { fakes.statusItem.Choose(MenuItem::ManageDevices); },
         "STR_NO_BROWSER", "open http://127.0.0.1:8084/#1 by hand"},
        {"Open Storage Folder", [this] { fakes.statusItem.Choose(MenuItem::OpenSyncFolder); },
         "STR_NO_FILE_MANAGER", "open folder /srv/storage/VORTANSyncStorage/ by hand"},
        {"a notification's click",
         [this] {
             fakes.notifications.delivered.push_back({"t", "b", "Phone"});
             fakes.notifications.Click(fakes.notifications.delivered.size());
         },
         "STR_NO_FILE_MANAGER", "open folder /srv/storage/VORTANSyncStorage/Phone by hand"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Clearing before each case means every action must raise exactly one warning of its own.
        fakes.alerts.shown.clear();
        c.act();
        ASSERT_EQ(1u, fakes.alerts.shown.size());
        EXPECT_EQ(c.message, fakes.alerts.shown[0].message);
        EXPECT_EQ(c.informative, fakes.alerts.shown[0].informative);
        EXPECT_EQ(platform::AlertStyle::Warning, fakes.alerts.shown[0].style);
    }
    // The clicked notification is taken away all the same.
    EXPECT_EQ(fakes.notifications.delivered.size(), fakes.notifications.removed.back());

    // An open that works shows nothing.
    fakes.workspace.opens = true;
    fakes.alerts.shown.clear();
    fakes.statusItem.Choose(MenuItem::GetPin);
    EXPECT_TRUE(fakes.alerts.shown.empty());
}

}  // namespace
