/*
 * Holds the fakes' out-of-line code: the journal's search, the localizer's default formats, and
 * the wiring of each fake into the services table. It also holds the previous version's migration,
 * which records whether it ran on the test thread. The migration then sleeps in short steps until
 * the fake queue's clock reaches migrateUntil.
 */
#include "app/fake/FakePlatform.h"

namespace fake {

// A linear search under the lock gives the first matching position.
int CJournal::IndexOf(const std::string& entry) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i] == entry) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

CFakeLocalizer::CFakeLocalizer() {
    // The keys the shell uses as formats, with their places visible.
    texts = {
        {"STR_START_APP_FAILED", "start failed: %@"},
        {"STR_WERENT_MIGRATED", "not migrated to %@"},
        {"STR_WERENT_UNINSTALLED", "not uninstalled, %@"},
        {"STR_DEVICE_HAS_ADDED_ITEMS", "%@ added %@"},
        {"STR_DEVICE_HAS_ADDED_ONE_ITEM", "%@ added one"},
        {"STR_PIN_BY_HAND", "PIN %@"},
        {"STR_START_ON_SYSTEM_STARTUP", "start %@ at login"},
        {"STR_WEB_SERVER_FAILED_INFO", "%@ without web"},
        {"STR_PATH_NOT_SENDABLE", "cannot send %@"},
        {"STR_SERVER_NAME_TOO_LONG_INFO", "at most %@, has %@"},
        {"STR_STORAGE_NOT_MOVED", "not moved to %@, stays in %@"},
        {"STR_OPEN_ADDRESS_BY_HAND", "open %@ by hand"},
        {"STR_OPEN_FOLDER_BY_HAND", "open folder %@ by hand"},
        {"STR_GENERATED_LOGIN", "%@ / %@ generated"},
    };
}

CFakePlatform::CFakePlatform() {
    // The table points at this object's own members, so it stays valid only while this
    // CFakePlatform lives where it was built.
    m_services.queue = &queue;
    m_services.statusItem = &statusItem;
    m_services.alerts = &alerts;
    m_services.openPanel = &openPanel;
    m_services.notifications = &notifications;
    m_services.workspace = &workspace;
    m_services.loginItems = &loginItems;
    m_services.favorites = &favorites;
    m_services.userDefaults = &userDefaults;
    m_services.instanceLock = &instanceLock;
    m_services.systemLog = &systemLog;
    m_services.updater = &updater;
    m_services.localizer = &localizer;
    m_services.windows = &windows;
}

}  // namespace fake

#include <chrono>
#include <thread>

#include "app/fake/FakeBridge.h"

namespace fake {

namespace {
// This is set during static initialization, which runs on the thread that starts the program. That
// is the same thread gtest runs the tests on.
const std::thread::id kTestThread = std::this_thread::get_id();
}  // namespace

bool CFakePreviousVersion::Migrate() {
    m_journal.Add("previous: migrate");
    migratedOnMainThread = std::this_thread::get_id() == kTestThread;
    // Bounded: a launch that stopped turning its loop fails the test
    // instead of hanging it.
    for (int i = 0; i < 20000 && m_queue.Now() < migrateUntil; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return migrateSucceeds;
}

}  // namespace fake
