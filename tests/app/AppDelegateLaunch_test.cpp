// The launch sequence: its order, each way it ends in a quit, the
// migration wait and the first-run actions.

#include <boost/filesystem.hpp>

#include "app/UserDefaultsKeys.h"
#include "app/ShellTestSupport.h"
#include "foundation/AppPaths.h"

namespace {

using platform::AlertStyle;

// The loop checks only the relative order of these journal entries, so other entries may fall
// between them. With the folder present the bridge starts "not migrated", and the previous version
// is asked only whether it is installed.
TEST_F(ShellTest, LaunchRunsItsStepsInOrderWithTheApplicationFolderPresent) {
    bridge.applicationFolder = ApplicationFolder();  // exists: no migration
    ASSERT_TRUE(Launch());

    const fake::CJournal& journal = fakes.journal;
    const std::vector<std::string> order = {
        "system log: VORTAN Sync 1.0.1 running",
        "instance lock: " + ApplicationFolder(),
        "previous: is installed",
        "bridge: start not migrated",
        "status item: create",
    };
    // Starting at -1 lets the first step sit at index 0. Each later step must be found at a
    // strictly greater index, so a step logged earlier than the one before it fails the test.
    int last = -1;
    for (const std::string& step : order) {
        SCOPED_TRACE(step);
        const int at = journal.IndexOf(step);
        ASSERT_GT(at, last);
        last = at;
    }
    EXPECT_FALSE(journal.Has("previous: migrate"));
    // A wait window may have been made, but it must never have been shown. No view at all, or a
    // view with zero shows, both pass.
    EXPECT_TRUE(fakes.windows.waitViews.empty() || fakes.windows.waitViews[0]->shows == 0);
    EXPECT_TRUE(fakes.alerts.shown.empty());
    // The click handler is set during the launch; TerminatingStopsTakingNotificationClicks expects
    // it removed again.
    EXPECT_TRUE(fakes.notifications.HasClickHandler());
}

// One way the launch ends in a quit. arrange changes the fixture's fakes before Launch runs.
// message and informative are the texts the single critical alert must carry. serverStarted says
// whether the bridge's start was reached at all.
struct QuitCase {
    const char* name;
    std::function<void(ShellTest&)> arrange;
    std::string message;
    std::string informative;
    const char* systemLogLine;  // nullptr: none expected
    bool serverStarted;
};

// Lets googletest print a failing case by its name instead of the struct's raw bytes.
void PrintTo(const QuitCase& c, std::ostream* os) {
    *os << c.name;
}

class LaunchQuit : public ShellTest, public ::testing::WithParamInterface<QuitCase> {
};

TEST_P(LaunchQuit, ShowsACriticalAlertAndEndsBeforeTheStatusItem) {
    const QuitCase& c = GetParam();
    bridge.applicationFolder = ApplicationFolder();
    c.arrange(*this);

    EXPECT_FALSE(Launch());
    ASSERT_EQ(1u, fakes.alerts.shown.size());
    EXPECT_EQ(AlertStyle::Critical, fakes.alerts.shown[0].style);
    EXPECT_EQ(c.message, fakes.alerts.shown[0].message);
    EXPECT_EQ(c.informative, fakes.alerts.shown[0].informative);
    if (c.systemLogLine != nullptr) {
        EXPECT_TRUE(fakes.journal.Has(c.systemLogLine));
    }
    EXPECT_FALSE(fakes.journal.Has("status item: create"));
    // The journal logs the bridge's start even when the start then fails, so ServerDoesNotStart
    // expects true here. Cases that quit earlier expect neither start entry.
    EXPECT_EQ(c.serverStarted, fakes.journal.Has("bridge: start not migrated") ||
                                   fakes.journal.Has("bridge: start migrated"));
}

// The last argument names each instantiation after QuitCase::name, so names must stay unique and
// fit googletest's test-name rules.
INSTANTIATE_TEST_SUITE_P(
    ExitPaths, LaunchQuit,
    ::testing::Values(
        QuitCase{"SecondInstance",
                 [](ShellTest& t) { t.fakes.instanceLock.acquires = false; },
                 "start failed: VORTAN Sync", "STR_ANOTHER_APP_ALREADY_RUN", nullptr, false},
        QuitCase{"MigrationFails",
                 [](ShellTest& t) {
                     // A folder that is not there yet makes the launch migrate. With the migration
                     // failing, the launch quits before any server start.
                     t.bridge.applicationFolder = ApplicationFolder() + "not made yet/";
                     t.previous.migrateSucceeds = false;
                 },
                 "STR_MIGRATE VORTAN Sync", "not migrated to VORTAN Sync",
                 "system log: Migration was failed", false},
        QuitCase{"PreviousVersionNotRemoved",
                 [](ShellTest& t) {
                     // An installed previous version is cleaned before the server starts. A failed
                     // clean ends the launch there.
                     t.previous.installed = true;
                     t.previous.cleanSucceeds = false;
                 },
                 "STR_UNINSTALL_VORTAN VORTAN Sync", "not uninstalled, VORTAN Sync",
                 "system log: Uninstalling previous version was failed", false},
        QuitCase{"ServerDoesNotStart",
                 [](ShellTest& t) { t.bridge.startSucceeds = false; },
                 "start failed: VORTAN Sync", "STR_CHECK_LOGS", nullptr, true},
        // The bridge's own words when the log alone would not say what to do.
        QuitCase{"SettingsCannotBeRead",
                 [](ShellTest& t) {
                     t.bridge.startSucceeds = false;
                     // When the bridge reports a failure text, that text replaces STR_CHECK_LOGS
                     // as the alert's informative line.
                     t.bridge.startFailure = "settings /home/config.cfg: Permission denied";
                 },
                 "start failed: VORTAN Sync", "settings /home/config.cfg: Permission denied",
                 nullptr, true}),
    [](const ::testing::TestParamInfo<QuitCase>& info) { return info.param.name; });

// The migration runs off the main thread (migratedOnMainThread stays false). The wait window is
// made with its text, but it finishes before its delay ends and is never shown.
TEST_F(ShellTest, FirstLaunchMigratesOnAWorkerWithoutShowingTheWaitWindowWhenQuick) {
    bridge.applicationFolder = ApplicationFolder() + "not made yet/";
    ASSERT_TRUE(Launch());

    EXPECT_TRUE(fakes.journal.Has("previous: migrate"));
    EXPECT_FALSE(previous.migratedOnMainThread);
    EXPECT_TRUE(fakes.journal.Has("system log: Migration was succeded"));
    EXPECT_TRUE(fakes.journal.Has("bridge: start migrated"));
    ASSERT_EQ(1u, fakes.windows.waitViews.size());
    EXPECT_EQ("STR_MIGRATION_PREVIOUS_VERSION ...", fakes.windows.waitViews[0]->text);
    EXPECT_EQ(0, fakes.windows.waitViews[0]->shows);
    // The cancelled delay leaves no timer behind to show it later.
    fakes.queue.Advance(10);
    EXPECT_EQ(0, fakes.windows.waitViews[0]->shows);
}

// The fake worker's migration lasts until 5 s on the fake clock. So the window is shown once after
// its delay, closed once, and closed before the server starts.
TEST_F(ShellTest, ALongMigrationShowsTheWaitWindowAfterItsDelayUntilTheWorkerIsDone) {
    bridge.applicationFolder = ApplicationFolder() + "not made yet/";
    previous.migrateUntil = 5.0;  // seconds of the fake clock
    ASSERT_TRUE(Launch());

    ASSERT_EQ(1u, fakes.windows.waitViews.size());
    const fake::CFakeWaitView& wait = *fakes.windows.waitViews[0];
    EXPECT_EQ(1, wait.shows);
    EXPECT_EQ(1, wait.closes);
    // The loop kept turning in slices through the whole wait; it ended on
    // the worker's flag, not on a quiet slice.
    EXPECT_GE(fakes.queue.SlicesRun(), 50u);
    EXPECT_GE(fakes.queue.Now(), 5.0);
    EXPECT_LT(fakes.journal.IndexOf("wait window: close"),
              fakes.journal.IndexOf("bridge: start migrated"));
}

TEST_F(ShellTest, APreviousVersionStillInstalledIsRemovedBeforeTheServerStarts) {
    bridge.applicationFolder = ApplicationFolder();
    previous.installed = true;
    ASSERT_TRUE(Launch());
    EXPECT_LT(fakes.journal.IndexOf("previous: clean"),
              fakes.journal.IndexOf("bridge: start not migrated"));
    EXPECT_TRUE(fakes.journal.Has("system log: Uninstalling previous version was succeded"));
}

// A status item that cannot be made does not stop the launch. It is logged, and no icon is ever
// set.
TEST_F(ShellTest, WithoutAStatusItemTheLaunchLogsItAndGoesOn) {
    bridge.applicationFolder = ApplicationFolder();
    fakes.statusItem.createSucceeds = false;
    ASSERT_TRUE(Launch());
    EXPECT_TRUE(fakes.journal.Has("system log: Failed to create statusItem"));
    EXPECT_TRUE(fakes.statusItem.icons.empty());
}

// A missing user-defaults file marks the first run. The notifications key is written twice, first
// off and then on, and writing it makes the file exist.
TEST_F(ShellTest, FirstRunUnderAUserSetsUpLoginFavouriteAndNotificationsOnce) {
    bridge.applicationFolder = ApplicationFolder();
    fakes.userDefaults.fileExists = false;
    ASSERT_TRUE(Launch());

    EXPECT_TRUE(fakes.loginItems.enabled);
    EXPECT_EQ(std::vector<std::string>{bridge.storageFolder}, fakes.favorites.added);
    EXPECT_EQ((std::vector<std::string>{"ShowNotifiations=0", "ShowNotifiations=1"}),
              fakes.userDefaults.boolHistory);
    EXPECT_TRUE(fakes.userDefaults.fileExists);

    // The next launch by the same user keeps what the user set since.
    fakes.loginItems.enabled = false;
    fakes.userDefaults.SetBool(kShowNotificationsKey, false);
    // The second delegate gets fresh fakes and its own bridge but takes over the first launch's
    // user defaults. Its file now exists, so no first-run action runs again.
    fake::CFakePlatform again;
    fake::CFakeBridge bridge2(again.journal);
    bridge2.applicationFolder = ApplicationFolder();
    again.userDefaults = fakes.userDefaults;
    // It shares previous with the first delegate.
    AppDelegate second(again.Services(), bridge2, previous);
    ASSERT_TRUE(second.ApplicationDidFinishLaunching());
    EXPECT_FALSE(again.loginItems.enabled);
    EXPECT_TRUE(again.favorites.added.empty());
    EXPECT_FALSE(again.userDefaults.GetBool(kShowNotificationsKey));
}

TEST_F(ShellTest, AWebSiteThatDidNotStartIsShownAfterTheLaunch) {
    bridge.applicationFolder = ApplicationFolder();
    bridge.webSiteRunning = false;
    bridge.webSiteFailure = "port 8084 is in use";
    ASSERT_TRUE(Delegate().ApplicationDidFinishLaunching());
    // Shown from the loop, so the launch (and the terminal's "Port:" and
    // "PIN:" lines after it) never waits for its OK.
    EXPECT_TRUE(fakes.alerts.shown.empty());
    // The failure alert was only queued by the launch. It appears when the pending work runs.
    fakes.queue.RunPending();
    ASSERT_EQ(1u, fakes.alerts.shown.size());
    EXPECT_EQ("STR_WEB_SERVER_FAILED", fakes.alerts.shown[0].message);
    // The informative text is the application's name and "without web", a blank line, then the
    // bridge's own failure text.
    EXPECT_EQ("VORTAN Sync without web\n\nport 8084 is in use", fakes.alerts.shown[0].informative);
}

TEST_F(ShellTest, TerminatingStopsTakingNotificationClicks) {
    bridge.applicationFolder = ApplicationFolder();
    ASSERT_TRUE(Launch());
    // Terminating removes the click handler but does not stop the server through the bridge.
    Delegate().ApplicationWillTerminate();
    EXPECT_FALSE(fakes.notifications.HasClickHandler());
    EXPECT_FALSE(fakes.journal.Has("bridge: stop server"));
}

}  // namespace
