/*
 * Each service fake implements one platform interface, with public fields that a test reads and
 * scripts. Calls worth ordering go to a single CJournal. Fakes that receive a handler from the
 * code under test keep it and offer a method that plays a user action back through it: Choose on
 * the status item, Click on notifications, ChangeOutside on the login items. CFakeWindows makes
 * the views and hands their ownership to the caller, keeping raw pointers for the test.
 * CFakePlatform owns one fake of each kind and exposes them all through Services().
 */
#pragma once
// A platform backend for the shell's logic tests: every service records
// what it was asked and answers what the test scripted. One journal, shared
// by the services, keeps the order of the calls that matter to a launch.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/fake/FakeQueue.h"
#include "platform/PlatformServices.h"

namespace fake {

// The order of notable calls, as "service: what". Thread-safe.
class CJournal {
public:
    // Locked because entries also come from worker threads, since the previous version's migration
    // may run off the test thread.
    void Add(const std::string& entry) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(entry);
    }
    // Returns a copy, so callers read it after the lock is released.
    std::vector<std::string> Entries() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    // Position of the first entry equal to `entry`, or -1.
    int IndexOf(const std::string& entry) const;
    bool Has(const std::string& entry) const { return IndexOf(entry) >= 0; }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

class CFakeStatusItem final : public platform::IStatusItem {
public:
    explicit CFakeStatusItem(CJournal& journal) : m_journal(journal) {}
    // The handler is kept only when creation succeeds. Choose then calls the handler's OnMenuItem.
    bool Create(platform::IMenuHandler& handler) override {
        m_journal.Add("status item: create");
        if (createSucceeds) {
            m_handler = &handler;
        }
        return createSucceeds;
    }
    void SetIcon(const std::string& name) override { icons.push_back(name); }
    void SetToolTip(const std::string& text) override { toolTip = text; }
    void SetItemTitle(platform::MenuItem item, const std::string& title) override {
        titles[item] = title;
    }
    void SetItemEnabled(platform::MenuItem item, bool enabled) override { enabled_[item] = enabled; }

    // The user chooses `item`.
    void Choose(platform::MenuItem item) { m_handler->OnMenuItem(item); }
    // An item never set counts as enabled.
    bool IsEnabled(platform::MenuItem item) const {
        const auto found = enabled_.find(item);
        return found == enabled_.end() || found->second;
    }
    // Empty when no icon was set, else the latest one.
    std::string LastIcon() const { return icons.empty() ? std::string() : icons.back(); }

    bool createSucceeds = true;
    std::vector<std::string> icons;
    std::string toolTip;
    std::map<platform::MenuItem, std::string> titles;

private:
    CJournal& m_journal;
    platform::IMenuHandler* m_handler = nullptr;
    std::map<platform::MenuItem, bool> enabled_;
};

class CFakeAlerts final : public platform::IAlerts {
public:
    explicit CFakeAlerts(CJournal& journal) : m_journal(journal) {}
    void RunModal(const platform::Alert& alert) override {
        m_journal.Add("alert: " + alert.message);
        shown.push_back(alert);
    }
    std::vector<platform::Alert> shown;

private:
    CJournal& m_journal;
};

class CFakeOpenPanel final : public platform::IOpenPanel {
public:
    std::optional<std::vector<std::string>> ChooseItems(
        const platform::SendPanelTexts& texts) override {
        ++opened;
        lastTexts = texts;
        return answer;
    }
    std::optional<std::vector<std::string>> answer;
    int opened = 0;
    platform::SendPanelTexts lastTexts;
};

class CFakeNotifications final : public platform::INotifications {
public:
    // A new click handler replaces the old one.
    void SetClickHandler(ClickHandler handler) override { m_click = std::move(handler); }
    // Ids count from 1: each id is the number of notifications after this one is added. So id n
    // names delivered[n-1], which is how Click finds the device.
    platform::NotificationId Deliver(const platform::Notification& notification) override {
        delivered.push_back(notification);
        return static_cast<platform::NotificationId>(delivered.size());
    }
    void Remove(platform::NotificationId id) override { removed.push_back(id); }

    bool HasClickHandler() const { return static_cast<bool>(m_click); }
    void Click(platform::NotificationId id) { m_click(id, delivered.at(id - 1).device); }

    std::vector<platform::Notification> delivered;
    std::vector<platform::NotificationId> removed;

private:
    ClickHandler m_click;
};

class CFakeWorkspace final : public platform::IWorkspace {
public:
    bool OpenUrl(const std::string& url) override {
        urls.push_back(url);
        return opens;
    }
    bool OpenFolder(const std::string& folder) override {
        folders.push_back(folder);
        return opens;
    }
    void ActivateApp() override { ++activations; }
    // False: no browser or file manager is registered.
    bool opens = true;
    std::vector<std::string> urls;
    std::vector<std::string> folders;
    int activations = 0;
};

class CFakeLoginItems final : public platform::ILoginItems {
public:
    bool IsEnabled() override { return enabled; }
    // Every attempt is counted, refused ones too. A refused change leaves enabled as it was.
    bool SetEnabled(bool on) override {
        ++changes;
        if (refuseChanges) {
            return false;
        }
        enabled = on;
        return true;
    }
    // Only one observer is kept; a new one replaces the old.
    void SetChangeObserver(std::function<void()> observer) override {
        m_observer = std::move(observer);
    }
    bool IsObserved() const { return static_cast<bool>(m_observer); }
    // The user changes the setting outside the application.
    void ChangeOutside(bool on) {
        // The value changes first, so the observer reads the new one through IsEnabled.
        enabled = on;
        if (m_observer) {
            m_observer();
        }
    }
    bool enabled = false;
    bool refuseChanges = false;
    int changes = 0;

private:
    std::function<void()> m_observer;
};

class CFakeFavorites final : public platform::IFavorites {
public:
    bool Add(const std::string& folder) override {
        added.push_back(folder);
        return true;
    }
    // Each replacement is recorded as "from -> to", the form the preferences test compares.
    bool Replace(const std::string& from, const std::string& to) override {
        replaced.push_back(from + " -> " + to);
        return true;
    }
    std::vector<std::string> added;
    std::vector<std::string> replaced;
};

class CFakeUserDefaults final : public platform::IUserDefaults {
public:
    // Registered defaults live apart from set values, so registering never hides a value set
    // earlier or later.
    void RegisterBool(const std::string& key, bool value) override { registeredBools[key] = value; }
    void RegisterStringList(const std::string& key, std::vector<std::string> value) override {
        registeredLists[key] = std::move(value);
    }
    // A set value wins over the registered default, which wins over false. For example,
    // RegisterBool(k, true) then SetBool(k, false) reads false.
    bool GetBool(const std::string& key) override {
        if (bools.count(key) != 0) {
            return bools[key];
        }
        // count is checked before [], so a lookup of an unknown key inserts nothing.
        return registeredBools.count(key) != 0 && registeredBools[key];
    }
    void SetBool(const std::string& key, bool value) override {
        bools[key] = value;
        // boolHistory keeps every write in order, as key=1 or key=0.
        boolHistory.push_back(key + "=" + (value ? "1" : "0"));
    }
    // A set list wins; otherwise the registered one is returned. For a key never registered, []
    // inserts and returns an empty list.
    std::vector<std::string> GetStringList(const std::string& key) override {
        if (lists.count(key) != 0) {
            return lists[key];
        }
        return registeredLists[key];
    }
    void SetStringList(const std::string& key, const std::vector<std::string>& value) override {
        lists[key] = value;
    }
    // Synchronizing always succeeds and makes the user file count as existing.
    bool Synchronize() override {
        ++synchronized;
        fileExists = true;
        return true;
    }
    bool UserFileExists() override { return fileExists; }

    std::map<std::string, bool> registeredBools;
    std::map<std::string, std::vector<std::string>> registeredLists;
    std::map<std::string, bool> bools;
    std::map<std::string, std::vector<std::string>> lists;
    std::vector<std::string> boolHistory;
    int synchronized = 0;
    bool fileExists = true;
};

class CFakeInstanceLock final : public platform::IInstanceLock {
public:
    explicit CFakeInstanceLock(CJournal& journal) : m_journal(journal) {}
    bool TryAcquire(const std::string& folder) override {
        m_journal.Add("instance lock: " + folder);
        return acquires;
    }
    std::string Failure() const override { return failure; }
    bool acquires = true;
    std::string failure;

private:
    CJournal& m_journal;
};

class CFakeSystemLog final : public platform::ISystemLog {
public:
    explicit CFakeSystemLog(CJournal& journal) : m_journal(journal) {}
    // Each line goes to the journal with the prefix "system log: ", so launch-order tests can find
    // it.
    void Write(const std::string& line) override { m_journal.Add("system log: " + line); }

private:
    CJournal& m_journal;
};

class CFakeUpdater final : public platform::IUpdater {
public:
    void CheckForUpdates() override { ++checks; }
    int checks = 0;
};

// Answers the key itself, or a text the test set; formats are set by the
// fixture for the keys the shell fills.
class CFakeLocalizer final : public platform::ILocalizer {
public:
    CFakeLocalizer();
    // Keys without a text come back unchanged, so tests can expect the key itself, e.g.
    // STR_SELECT_DEVICE.
    std::string Text(const std::string& key) const override {
        const auto found = texts.find(key);
        return found == texts.end() ? key : found->second;
    }
    std::map<std::string, std::string> texts;
};

class CFakeWaitView final : public platform::IWaitView {
public:
    explicit CFakeWaitView(CJournal& journal) : m_journal(journal) {}
    void SetText(const std::string& value) override { text = value; }
    void Show() override {
        ++shows;
        m_journal.Add("wait window: show");
    }
    void Close() override {
        ++closes;
        m_journal.Add("wait window: close");
    }
    std::string text;
    int shows = 0;
    int closes = 0;

private:
    CJournal& m_journal;
};

class CFakePreferencesView final : public platform::IPreferencesView {
public:
    void Present() override { ++presented; }
    void SetTitle(const std::string& value) override { title = value; }
    void ShowPage(platform::PreferencesPage value) override { page = value; }
    void SetServerName(const std::string& value) override { serverName = value; }
    void SetStorageFolder(const std::string& value) override { storageFolder = value; }
    void SetShowNotifications(bool on) override { showNotifications = on; }
    void SetLaunchAtLogin(bool on) override { launchAtLogin = on; }
    void SetWebLogin(const std::string& value) override { webLogin = value; }
    void SetStorageMoving(bool on) override { storageMoving = on; }
    void SetStorageStatus(const std::string& text, bool failed) override {
        storageStatus = text;
        storageStatusFailed = failed;
    }
    // Unconfirmed typing: what the field holds beside the folder shown.
    std::string StorageFieldText() const override {
        return typedFolder.empty() ? storageFolder : typedFolder;
    }
    // Records where the chooser opened and answers the scripted folder; nullopt plays a cancel.
    std::optional<std::string> ChooseFolder(const std::string& start) override {
        chooserStart = start;
        return chosenFolder;
    }
    int presented = 0;
    std::string title;
    // Starts on Storage, so seeing General proves the window showed that page.
    platform::PreferencesPage page = platform::PreferencesPage::Storage;
    std::string serverName;
    std::string storageFolder;
    bool showNotifications = false;
    bool launchAtLogin = false;
    // A sentinel that tells a view never given a login apart from one given an empty text.
    std::string webLogin = "(never set)";
    bool storageMoving = false;
    std::string storageStatus;
    bool storageStatusFailed = false;
    // Empty means the user typed nothing beyond the folder shown.
    std::string typedFolder;
    std::optional<std::string> chosenFolder;
    std::string chooserStart;
};

class CFakeWindows final : public platform::IWindows {
public:
    explicit CFakeWindows(CJournal& journal) : m_journal(journal) {}
    std::unique_ptr<platform::IWaitView> MakeWaitView() override {
        // The caller takes ownership; waitViews keeps only the raw pointer.
        auto view = std::make_unique<CFakeWaitView>(m_journal);
        waitViews.push_back(view.get());
        return view;
    }
    // Runs the scripted selection at once against the model and returns its answer.
    int RunDeviceSelection(platform::IDeviceSelectionModel& model) override {
        ++selectionsRun;
        // With no scripted selection, the dialog is reported as closed.
        return selection ? selection(model) : platform::IDeviceSelectionModel::kClosed;
    }
    std::unique_ptr<platform::IPreferencesView> MakePreferencesView(
        platform::IPreferencesModel& model) override {
        auto view = std::make_unique<CFakePreferencesView>();
        preferencesViews.push_back(view.get());
        // Only the latest model is kept.
        preferencesModel = &model;
        return view;
    }

    // What the user does in the device selection (default: closes it).
    std::function<int(platform::IDeviceSelectionModel&)> selection;
    int selectionsRun = 0;
    // Views stay owned by the shell; these point at them while they live.
    std::vector<CFakeWaitView*> waitViews;
    std::vector<CFakePreferencesView*> preferencesViews;
    platform::IPreferencesModel* preferencesModel = nullptr;

private:
    CJournal& m_journal;
};

// Owns one of each and hands them out as the shell's services.
class CFakePlatform {
public:
    CFakePlatform();
    const platform::PlatformServices& Services() const { return m_services; }

    // Declared first because members are built in declaration order, so the journal exists before
    // the fakes given it below.
    CJournal journal;
    CFakeQueue queue;
    CFakeStatusItem statusItem{journal};
    CFakeAlerts alerts{journal};
    CFakeOpenPanel openPanel;
    CFakeNotifications notifications;
    CFakeWorkspace workspace;
    CFakeLoginItems loginItems;
    CFakeFavorites favorites;
    CFakeUserDefaults userDefaults;
    CFakeInstanceLock instanceLock{journal};
    CFakeSystemLog systemLog{journal};
    CFakeUpdater updater;
    CFakeLocalizer localizer;
    CFakeWindows windows{journal};

private:
    // Filled by the constructor with pointers to the members above.
    platform::PlatformServices m_services;
};

}  // namespace fake
