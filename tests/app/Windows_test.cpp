// The three windows' logic: the wait window's delay, the device choice
// kept by MAC and its Send rule, and the preferences reverting a refused
// change.

#include <thread>

#include "app/PreferencesWindow.h"
#include "app/SelectDeviceWindow.h"
#include "app/UserDefaultsKeys.h"
#include "app/WaitWindow.h"
#include "app/fake/FakeBridge.h"
#include "app/fake/FakePlatform.h"

namespace {

using platform::PreferencesPage;

// ----- Wait window -----

TEST(WaitWindow, ShowsOnlyAfterItsDelayAndAStopBeforeItCancelsTheShowing) {
    // The fake platform gives the window its queue, whose clock the test moves with Advance. It
    // also gives the windows factory that records each wait view in waitViews.
    fake::CFakePlatform fakes;
    WaitWindow wait(fakes.queue, fakes.windows);
    wait.SetText("Moving ...");

    // Advance(2.2) must stay short of kShowDelaySeconds. Past the delay, a show would be counted
    // before the stop, and the check of zero shows would fail.
    wait.StartWaitDialog();
    fakes.queue.Advance(2.2);
    wait.StartWaitDialog();  // a second start while pending does nothing
    // The stop comes from another thread and is joined before the clock moves on. The five further
    // seconds then show whether it cancelled the pending show.
    std::thread worker([&wait] { wait.StopWaitDialog(); });
    worker.join();
    fakes.queue.Advance(5);
    // One view in all: neither the second start nor the later one made another, which is why index
    // 0 is used throughout.
    ASSERT_EQ(1u, fakes.windows.waitViews.size());
    EXPECT_EQ(0, fakes.windows.waitViews[0]->shows);
    EXPECT_EQ(0u, fakes.queue.PendingTimers());
    EXPECT_TRUE(wait.IsStopped());

    // A job past the delay shows the window until it is stopped.
    wait.StartWaitDialog();
    fakes.queue.Advance(WaitWindow::kShowDelaySeconds);
    EXPECT_EQ(1, fakes.windows.waitViews[0]->shows);
    EXPECT_EQ("Moving ...", fakes.windows.waitViews[0]->text);
    wait.StopWaitDialog();
    // Closes are counted only after pending queue work runs, so a close posted to the queue by the
    // stop is counted too.
    fakes.queue.RunPending();
    EXPECT_EQ(1, fakes.windows.waitViews[0]->closes);
    EXPECT_FALSE(wait.IsShowing());
}

// ----- Device selection -----

// The tablet's app is connected now; the others' are not.
std::vector<DeviceStructure> ThreeDevices() {
    return {{"Phone", "AA:01"}, {"Tablet", "AA:02", true}, {"Old phone", "AA:03"}};
}

TEST(SelectDeviceWindow, RestoresTheChoiceByMacAndNeverPicksADeviceNobodyChose) {
    struct Case {
        const char* name;
        std::vector<std::string> stored;
        std::vector<bool> checked;
        bool sendEnabled;
    };
    // In the third case the stored order AA:03, AA:02 still checks rows 1 and 2. So matching goes
    // by MAC, not by position in the stored list.
    const Case kCases[] = {
        // Nothing chosen yet: the first device connected now is offered,
        // not the first row, whose send would only be reported.
        {"nothing stored", {}, {false, true, false}, true},
        {"two stored", {"AA:01", "AA:03"}, {true, false, true}, true},
        {"order of storing is not the rows'", {"AA:03", "AA:02"}, {false, true, true}, true},
        {"a device no longer listed is skipped", {"FF:99", "AA:02"}, {false, true, false}, true},
        // The chosen phone is gone: Enter must not send to the first row.
        {"none of the stored is listed", {"FF:99"}, {false, false, false}, false},
        // Old stored row numbers are not MACs: they select nothing by
        // position, and nothing else either.
        {"row numbers of an older choice", {"0", "2"}, {false, false, false}, false},
    };
    // Each case builds its own defaults and window, so no case's stored choice reaches the next.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fake::CFakeUserDefaults defaults;
        defaults.lists[kSelectedDevicesKey] = c.stored;
        fake::CFakeLocalizer localizer;
        SelectDeviceWindow window(ThreeDevices(), defaults, localizer);
        for (size_t row = 0; row < 3; ++row) {
            EXPECT_EQ(c.checked[row], window.IsChecked(row)) << row;
        }
        EXPECT_EQ(c.sendEnabled, window.IsSendEnabled());
    }
}

TEST(SelectDeviceWindow, AListThatChangedNeverSendsToAnotherDevice) {
    fake::CFakeUserDefaults defaults;
    fake::CFakeLocalizer localizer;
    {
        SelectDeviceWindow window(ThreeDevices(), defaults, localizer);
        // With nothing stored, only the tablet in row 1 starts checked. After these two calls only
        // the old phone is on, and OnSend stores just its MAC.
        window.SetChecked(1, false);
        window.SetChecked(2, true);
        window.OnSend();
        EXPECT_EQ(std::vector<std::string>{"AA:03"}, defaults.lists[kSelectedDevicesKey]);
    }
    // "Phone" was unlinked: the old phone moved up a row and stays chosen.
    SelectDeviceWindow window({{"Tablet", "AA:02"}, {"Old phone", "AA:03"}}, defaults, localizer);
    EXPECT_EQ((std::vector<DeviceStructure>{{"Old phone", "AA:03"}}), window.GetSelectedDevice());
}

TEST(SelectDeviceWindow, SendIsEnabledWhileAnyBoxIsOnAndTheWindowGrowsByRows) {
    fake::CFakeUserDefaults defaults;
    fake::CFakeLocalizer localizer;
    SelectDeviceWindow window(ThreeDevices(), defaults, localizer);
    window.SetChecked(1, false);
    EXPECT_FALSE(window.IsSendEnabled());
    window.SetChecked(1, true);
    EXPECT_TRUE(window.IsSendEnabled());
    window.SetChecked(7, true);  // no such row: ignored
    // Each title is the device name, an en dash and the localizer's text for the connected or
    // not-connected key. The fake answers those keys as themselves, having no text for them.
    EXPECT_EQ((std::vector<std::string>{"Phone \u2013 STR_DEVICE_NOT_CONNECTED",
                                        "Tablet \u2013 STR_DEVICE_CONNECTED",
                                        "Old phone \u2013 STR_DEVICE_NOT_CONNECTED"}),
              window.RowTitles());
    EXPECT_EQ("STR_SELECT_DEVICE", window.Title());
    EXPECT_EQ("STR_SEND", window.SendTitle());

    std::vector<DeviceStructure> four = ThreeDevices();
    four.emplace_back("Fourth", "AA:04");
    SelectDeviceWindow none({}, defaults, localizer);
    SelectDeviceWindow fourRows(four, defaults, localizer);
    // Four rows make the content 88 taller than an empty list, 22 per row if every row adds the
    // same.
    EXPECT_EQ(88, fourRows.ContentHeight() - none.ContentHeight());
    EXPECT_FALSE(none.IsSendEnabled());
}

// ----- Preferences -----

class PreferencesTest : public ::testing::Test {
protected:
    // Members are built in declaration order: fakes, then bridge on fakes.journal, then window on
    // both. The body sets defaults, the login item and the formats before Show, so they are in
    // place when the window opens.
    PreferencesTest() : bridge(fakes.journal) {
        fakes.userDefaults.RegisterBool(kShowNotificationsKey, true);
        fakes.loginItems.enabled = true;
        // The formats keep their %@ places, so filled values follow the key, e.g.
        // STR_STORAGE_MOVED /media/disk/Store.
        fakes.localizer.texts["STR_STORAGE_MOVING"] = "STR_STORAGE_MOVING %@";
        fakes.localizer.texts["STR_STORAGE_MOVED"] = "STR_STORAGE_MOVED %@";
        fakes.localizer.texts["STR_STORAGE_NOT_MOVED"] = "STR_STORAGE_NOT_MOVED %@ %@";
        fakes.localizer.texts["STR_STORAGE_MOVE_NOT_CONFIRMED_INFO"] =
            "STR_STORAGE_MOVE_NOT_CONFIRMED_INFO %@ %@";
        window.Show();
        view = fakes.windows.preferencesViews.at(0);
    }

    fake::CFakePlatform fakes;
    fake::CFakeBridge bridge;
    int closed = 0;
    PreferencesWindow window{fakes.Services(), bridge, "VORTAN Sync", [this] { ++closed; }};
    fake::CFakePreferencesView* view = nullptr;
};

TEST_F(PreferencesTest, OpensOnTheGeneralPageWithTheValuesInForce) {
    EXPECT_EQ(1, view->presented);
    EXPECT_EQ(PreferencesPage::General, view->page);
    EXPECT_EQ("STR_GENERAL", view->title);
    // Office is the fake bridge's default server name, and the folder is its default storage
    // folder.
    EXPECT_EQ("Office", view->serverName);
    EXPECT_EQ(bridge.storageFolder, view->storageFolder);
    EXPECT_TRUE(view->showNotifications);
    EXPECT_TRUE(view->launchAtLogin);
    // Show leaves an observer on the login items; a later test checks that closing removes it.
    EXPECT_TRUE(fakes.loginItems.IsObserved());
    const platform::PreferencesTexts texts = window.Texts();
    EXPECT_EQ("STR_SERVER_NAME:", texts.serverNameLabel);
    EXPECT_EQ("start VORTAN Sync at login", texts.launchAtLogin);
    EXPECT_EQ("STR_SYNC_FOLDER:", texts.syncFolderLabel);
}

TEST(PreferencesWindow, ShowsTheWebLoginOnlyWhileItIsTheGeneratedOne) {
    fake::CFakePlatform fakes;
    fake::CFakeBridge bridge(fakes.journal);
    struct Case {
        const char* name;
        std::optional<GeneratedLogin> login;
        const char* shown;
    };
    // A generated login fills "%@ / %@ generated" with name and password. The user's own login
    // gives an empty text, which differs from the view's "(never set)" default, proving the window
    // set it.
    const Case kCases[] = {
        {"generated", GeneratedLogin{"admin", "abcd"}, "admin / abcd generated"},
        {"the user's own", std::nullopt, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        bridge.generatedLogin = c.login;
        PreferencesWindow window(fakes.Services(), bridge, "VORTAN Sync", [] {});
        window.Show();
        EXPECT_EQ(c.shown, fakes.windows.preferencesViews.back()->webLogin);
    }
    EXPECT_EQ("STR_WEB_LOGIN:",
              PreferencesWindow(fakes.Services(), bridge, "VORTAN Sync", [] {}).Texts().webLoginLabel);
}

TEST_F(PreferencesTest, RefusedChangesShowTheValueInForceAgain) {
    // The refused name is still asked of the bridge, and the view falls back to Office, the name
    // in force.
    bridge.refuseName = true;
    window.OnServerNameChanged("Lab");
    EXPECT_EQ(std::vector<std::string>{"Lab"}, bridge.nameRequests);
    EXPECT_EQ("Office", view->serverName);

    bridge.refuseStorage = true;
    // The view holds the typed path as if the user had entered it. After the refused move it must
    // show the bridge's unchanged folder again.
    view->storageFolder = "/typed/path";
    window.OnSyncFolderChanged("/typed/path");
    // FinishMove delivers the held outcome: refused, the bridge keeps its folder and reports code
    // 1007.
    bridge.FinishMove();
    EXPECT_EQ(bridge.storageFolder, view->storageFolder);

    bridge.refuseName = false;
    window.OnServerNameChanged("Lab");
    EXPECT_EQ("Lab", bridge.serverName);
}

TEST_F(PreferencesTest, BrowsingMovesTheStorageIntoTheChosenFolderUnderItsName) {
    view->chosenFolder = "/media/disk";
    window.OnOpenFolder();
    bridge.FinishMove();
    // The favourite of the storage folder, which is gone, follows it.
    EXPECT_EQ(std::vector<std::string>{"/srv/storage/VORTANSyncStorage/ -> "
                                       "/media/disk/VORTANSyncStorage"},
              fakes.favorites.replaced);
    // The chooser opens on the storage folder's parent, so /srv/storage/VORTANSyncStorage/ gives
    // /srv/storage. The new path is the chosen folder plus the storage folder's last name.
    EXPECT_EQ("/srv/storage", view->chooserStart);
    EXPECT_EQ(std::vector<std::string>{"/media/disk/VORTANSyncStorage"}, bridge.storageRequests);
    EXPECT_EQ("/media/disk/VORTANSyncStorage", view->storageFolder);

    view->chosenFolder.reset();  // cancelled: nothing changes
    window.OnOpenFolder();
    EXPECT_EQ(1u, bridge.storageRequests.size());
}

// The move runs elsewhere: the page says so meanwhile, takes no second
// move, and then says what became of it, the known reason of a failure
// included.
TEST_F(PreferencesTest, AMoveSaysMovingAndThenItsOutcome) {
    struct Case {
        const char* what;
        bool refused;
        const char* reason;
        const char* said;
        const char* inForce;
    };
    const Case kCases[] = {
        {"moved", false, "", "STR_STORAGE_MOVED /media/disk/Store", "/media/disk/Store"},
        // The storage stays where the case before moved it.
        {"refused, reason known", true, "Not enough free space there.",
         "Not enough free space there. STR_STORAGE_NOT_MOVED /full/disk/Store /media/disk/Store",
         "/media/disk/Store"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The cases share the fixture and run in order, so each starts from the folder the
        // previous one left.
        bridge.refuseStorage = c.refused;
        bridge.moveFailure = c.reason;
        window.OnSyncFolderChanged(c.refused ? "/full/disk/Store" : "/media/disk/Store");
        EXPECT_TRUE(view->storageMoving);
        EXPECT_TRUE(window.StorageMoving());
        EXPECT_EQ(0u, view->storageStatus.find("STR_STORAGE_MOVING")) << view->storageStatus;
        const size_t asked = bridge.storageRequests.size();
        window.OnSyncFolderChanged("/another/Store");  // while moving: nothing
        EXPECT_EQ(asked, bridge.storageRequests.size());

        bridge.FinishMove();
        EXPECT_FALSE(view->storageMoving);
        EXPECT_FALSE(window.StorageMoving());
        EXPECT_EQ(c.inForce, view->storageFolder);
        EXPECT_EQ(c.refused, view->storageStatusFailed);
        // A refused move puts the known reason first, then the not-moved format filled with the
        // requested folder and the one in force.
        EXPECT_EQ(c.said, view->storageStatus);
    }
}

TEST(PreferencesWindow, AMoveThatEndsAfterTheWindowIsGoneTouchesNothing) {
    fake::CFakePlatform fakes;
    fake::CFakeBridge bridge(fakes.journal);
    {
        // The window is destroyed while the bridge still holds its move callback.
        PreferencesWindow window(fakes.Services(), bridge, "VORTAN Sync", [] {});
        window.Show();
        window.OnSyncFolderChanged("/media/disk/Store");
    }
    bridge.FinishMove();  // the window and its view are gone: ASan would see a use
    EXPECT_EQ("/media/disk/Store", bridge.storageFolder);
}

TEST_F(PreferencesTest, ClosingWithAnUnconfirmedFolderSaysItWasNotMoved) {
    struct Case {
        const char* what;
        std::string typed;
        bool told;
    };
    const Case kCases[] = {
        {"typed, never confirmed", "/media/disk/Store", true},
        {"left as it was", "", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        fakes.alerts.shown.clear();
        // An empty typedFolder makes the view's field answer the folder shown, so nothing is
        // unconfirmed and no alert is expected.
        view->typedFolder = c.typed;
        window.OnClose();
        EXPECT_TRUE(bridge.storageRequests.empty());  // never moved by closing
        ASSERT_EQ(c.told ? 1u : 0u, fakes.alerts.shown.size());
        if (c.told) {
            EXPECT_EQ("STR_STORAGE_MOVE_NOT_CONFIRMED", fakes.alerts.shown[0].message);
            // The informative text fills its format with the typed folder, then the folder in
            // force.
            EXPECT_EQ("STR_STORAGE_MOVE_NOT_CONFIRMED_INFO /media/disk/Store " +
                          bridge.storageFolder,
                      fakes.alerts.shown[0].informative);
        }
    }
}

TEST(PreferencesWindow, MovedStoragePathIsAbsoluteOrNothing) {
    struct Case {
        const char* chosen;
        const char* current;
        const char* moved;
    };
    // The result is the chosen folder, lexically normalized, plus the current folder's last name
    // without a trailing slash: /a/./b/../c and /srv/Store give /a/c/Store. A relative or empty
    // choice gives empty, as does a current folder with no last name, such as / or empty.
    const Case kCases[] = {
        {"/Volumes/Disk", "/srv/VORTANSyncStorage/", "/Volumes/Disk/VORTANSyncStorage"},
        {"/Volumes/Disk/", "/srv/VORTANSyncStorage", "/Volumes/Disk/VORTANSyncStorage"},
        {"/a/./b/../c", "/srv/Store", "/a/c/Store"},
        {"relative/dir", "/srv/Store", ""},
        {"", "/srv/Store", ""},
        {"/a", "/", ""},
        {"/a", "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.chosen) + " | " + c.current);
        EXPECT_EQ(c.moved, PreferencesWindow::MovedStoragePath(c.chosen, c.current));
    }
}

TEST_F(PreferencesTest, LoginBoxFollowsChangesMadeElsewhereAndRefusedChanges) {
    // ChangeOutside calls the observer the window left on Show, and the box follows.
    fakes.loginItems.ChangeOutside(false);
    EXPECT_FALSE(view->launchAtLogin);

    window.OnLaunchAtLoginChanged(true);
    EXPECT_TRUE(fakes.loginItems.enabled);

    // From here on, SetEnabled fails and leaves enabled true.
    fakes.loginItems.refuseChanges = true;
    view->launchAtLogin = false;  // the user unticks it
    window.OnLaunchAtLoginChanged(false);
    EXPECT_TRUE(view->launchAtLogin);  // still on: not stored
}

TEST_F(PreferencesTest, NotificationsBoxIsStoredAndPagesSwitch) {
    window.OnShowNotificationsChanged(false);
    EXPECT_FALSE(fakes.userDefaults.GetBool(kShowNotificationsKey));
    EXPECT_GE(fakes.userDefaults.synchronized, 1);

    window.OnPageChanged(PreferencesPage::Storage);
    EXPECT_EQ(PreferencesPage::Storage, view->page);
    EXPECT_EQ("STR_STORAGE", view->title);
    window.OnPageChanged(PreferencesPage::General);
    EXPECT_EQ("STR_GENERAL", view->title);
}

TEST_F(PreferencesTest, ClosingStopsWatchingTheLoginItems) {
    // OnClose runs the close callback once and leaves the login items with an empty observer.
    window.OnClose();
    EXPECT_EQ(1, closed);
    EXPECT_FALSE(fakes.loginItems.IsObserved());
}

}  // namespace
