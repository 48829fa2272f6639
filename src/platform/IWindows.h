#pragma once
// The shell's three windows as the backends draw them. The logic behind
// each (what a control reads and writes, what a refusal undoes) is a model
// of the application's; a view only shows the model and reports the
// user's actions back to it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// ----- Wait window (shown while the previous version is migrated) -----

// Main thread only.
class IWaitView {
public:
    virtual ~IWaitView() = default;
    virtual void SetText(const std::string& text) = 0;
    // Shows the window with a running progress indicator and returns at
    // once; the window keeps the user from acting until Close.
    virtual void Show() = 0;
    // Nothing when not shown.
    virtual void Close() = 0;
};

// ----- Device selection -----

// Main thread only.
class IDeviceSelectionModel {
public:
    // The result codes of a modal run.
    static constexpr int kClosed = 0;
    static constexpr int kSend = 1;

    virtual std::string Title() const = 0;
    virtual std::string SendTitle() const = 0;
    // One check box a device, in this order.
    virtual std::vector<std::string> RowTitles() const = 0;
    virtual bool IsChecked(size_t row) const = 0;
    virtual void SetChecked(size_t row, bool on) = 0;
    virtual bool IsSendEnabled() const = 0;
    // The height of the window's content for its rows, in pixels.
    virtual int ContentHeight() const = 0;
    // The Send button: stores the choice.
    virtual void OnSend() = 0;

protected:
    ~IDeviceSelectionModel() = default;
};

// ----- Preferences -----

enum class PreferencesPage { General, Storage };

// Already localised. Plain value.
struct PreferencesTexts {
    std::string general;
    std::string storage;
    std::string serverNameLabel;
    std::string showNotifications;
    std::string launchAtLogin;
    std::string autoUpdates;
    std::string syncFolderLabel;
    std::string browse;
    std::string moveStorage;
    std::string storageHint;
    std::string webLoginLabel;
};

// What the preferences view reports. Main thread only.
class IPreferencesModel {
public:
    virtual PreferencesTexts Texts() const = 0;
    // The server name field was confirmed: Enter, or the focus left it
    // changed.
    virtual void OnServerNameChanged(const std::string& name) = 0;
    // The storage folder field was confirmed with Enter or the move button.
    // Leaving it any other way confirms nothing: a commit moves the whole
    // storage.
    virtual void OnSyncFolderChanged(const std::string& folder) = 0;
    // The browse button beside the storage folder.
    virtual void OnOpenFolder() = 0;
    virtual void OnShowNotificationsChanged(bool on) = 0;
    virtual void OnLaunchAtLoginChanged(bool on) = 0;
    virtual void OnPageChanged(PreferencesPage page) = 0;
    // The window's close button; the view is destroyed after this returns.
    virtual void OnClose() = 0;

protected:
    ~IPreferencesModel() = default;
};

// Main thread only. Setters never call back into the model.
class IPreferencesView {
public:
    virtual ~IPreferencesView() = default;
    // Shows the window and brings it to the front.
    virtual void Present() = 0;
    virtual void SetTitle(const std::string& title) = 0;
    virtual void ShowPage(PreferencesPage page) = 0;
    virtual void SetServerName(const std::string& name) = 0;
    virtual void SetStorageFolder(const std::string& folder) = 0;
    virtual void SetShowNotifications(bool on) = 0;
    virtual void SetLaunchAtLogin(bool on) = 0;
    // The web login's line on the General page; empty hides the line.
    virtual void SetWebLogin(const std::string& text) = 0;
    // While a move runs, the storage field and its buttons take no input.
    virtual void SetStorageMoving(bool moving) = 0;
    // The line under the storage folder: a move under way or its outcome
    // (`failed` shows it as an error); empty hides it.
    virtual void SetStorageStatus(const std::string& text, bool failed) = 0;
    // What the storage field holds now, confirmed or not.
    virtual std::string StorageFieldText() const = 0;
    // A chooser of one folder over the preferences window, starting in
    // `startFolder`: the chosen folder, or nullopt when cancelled.
    virtual std::optional<std::string> ChooseFolder(const std::string& startFolder) = 0;
};

// Main thread only.
class IWindows {
public:
    virtual ~IWindows() = default;
    virtual std::unique_ptr<IWaitView> MakeWaitView() = 0;
    // Runs the device selection modally: IDeviceSelectionModel::kSend after
    // the model's OnSend, kClosed when the window was closed.
    virtual int RunDeviceSelection(IDeviceSelectionModel& model) = 0;
    // The view of `model`, which must outlive it.
    virtual std::unique_ptr<IPreferencesView> MakePreferencesView(IPreferencesModel& model) = 0;
};

}  // namespace platform
