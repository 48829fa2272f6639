#pragma once
// The preferences window in GTK: a switcher with a General and a Storage
// page over a stack.

#include <gtk/gtk.h>

#include "platform/IWindows.h"

namespace platform {

// Main thread only. The model must outlive the view; the window goes with
// the view.
class CGtkPreferencesView final : public IPreferencesView {
public:
    explicit CGtkPreferencesView(IPreferencesModel& model);
    CGtkPreferencesView(const CGtkPreferencesView&) = delete;
    CGtkPreferencesView& operator=(const CGtkPreferencesView&) = delete;
    ~CGtkPreferencesView() override;

    void Present() override;
    void SetTitle(const std::string& title) override;
    void ShowPage(PreferencesPage page) override;
    void SetServerName(const std::string& name) override;
    void SetStorageFolder(const std::string& folder) override;
    void SetShowNotifications(bool on) override;
    void SetLaunchAtLogin(bool on) override;
    void SetWebLogin(const std::string& text) override;
    void SetStorageMoving(bool moving) override;
    void SetStorageStatus(const std::string& text, bool failed) override;
    std::string StorageFieldText() const override;
    std::optional<std::string> ChooseFolder(const std::string& startFolder) override;

private:
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
    static void OnPageSwitched(GObject*, GParamSpec*, gpointer self);
    static void OnNameActivated(GtkEntry*, gpointer self);
    static gboolean OnNameFocusOut(GtkWidget*, GdkEvent*, gpointer self);
    static void OnFolderActivated(GtkEntry*, gpointer self);
    static void OnBrowse(GtkButton*, gpointer self);
    static void OnMove(GtkButton*, gpointer self);
    static void OnFolderEdited(GtkEditable*, gpointer self);
    static void OnNotificationsToggled(GtkToggleButton*, gpointer self);
    static void OnLoginToggled(GtkToggleButton*, gpointer self);
    void ConfirmName();
    void ConfirmFolder();
    // The move button takes a click only for a folder other than the one
    // shown, and never while a move runs.
    void UpdateMoveButton();

    IPreferencesModel& m_model;
    GtkWidget* m_window;
    GtkWidget* m_stack;
    GtkWidget* m_nameEntry;
    GtkWidget* m_notificationsBox;
    GtkWidget* m_loginBox;
    GtkWidget* m_webLoginLabel;
    GtkWidget* m_webLogin;
    GtkWidget* m_folderEntry;
    GtkWidget* m_browseButton;
    GtkWidget* m_moveButton;
    GtkWidget* m_storageStatus;
    bool m_moving = false;
    // What the fields showed when last set or confirmed: an unchanged field
    // confirms nothing.
    std::string m_shownName;
    std::string m_shownFolder;
    std::string m_storageTitle;  // the folder chooser's title
    // Set while the view changes its own controls, so their signals do not
    // reach the model.
    bool m_updating = false;
};

}  // namespace platform
