/*
 * Builds the preferences window and passes the user's edits to the model, while the model pushes
 * values back in through the Set methods. The Set methods record what they put in the name and
 * folder fields, and ConfirmName and ConfirmFolder compare each field with that record, so only a
 * real change reaches the model. m_updating is raised around the view's own changes to the page
 * stack and the check boxes, so the signals those changes cause are dropped. The folder field
 * commits only on Enter or the move button, and UpdateMoveButton keeps that button in step with
 * the field, the shown folder and a running move.
 */
#include "platform/gtk/GtkPreferencesView.h"

#include "platform/gtk/GtkDialogs.h"
#include "platform/gtk/GtkModal.h"

namespace platform {

namespace {

// Stack child names. OnPageSwitched maps the visible name back to a PreferencesPage, so these must
// stay the names given to gtk_stack_add_titled.
constexpr const char* kGeneralPage = "general";
constexpr const char* kStoragePage = "storage";

// An xalign of 0 puts the label's text at its start edge instead of centring it, so the labels in
// a grid column line up.
GtkWidget* Label(const std::string& text) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    return label;
}

}  // namespace

CGtkPreferencesView::CGtkPreferencesView(IPreferencesModel& model) : m_model(model) {
    const PreferencesTexts texts = model.Texts();
    // Kept because `texts` is local and ChooseFolder needs the title later.
    m_storageTitle = texts.storage;
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(m_window), 520, 220);
    gtk_window_set_position(GTK_WINDOW(m_window), GTK_WIN_POS_CENTER);
    // OnDelete returns TRUE, so the window's close button hides the window instead of letting GTK
    // destroy it.
    g_signal_connect(m_window, "delete-event", G_CALLBACK(&OnDelete), this);

    GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(outer), 12);
    m_stack = gtk_stack_new();
    GtkWidget* switcher = gtk_stack_switcher_new();
    gtk_stack_switcher_set_stack(GTK_STACK_SWITCHER(switcher), GTK_STACK(m_stack));
    gtk_widget_set_halign(switcher, GTK_ALIGN_CENTER);

    // General page.
    GtkWidget* general = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(general), 8);
    gtk_grid_set_column_spacing(GTK_GRID(general), 8);
    m_nameEntry = gtk_entry_new();
    gtk_widget_set_hexpand(m_nameEntry, TRUE);
    m_notificationsBox = gtk_check_button_new_with_label(texts.showNotifications.c_str());
    m_loginBox = gtk_check_button_new_with_label(texts.launchAtLogin.c_str());
    // Not kept as a member: after this it is only shown, checked and insensitive.
    GtkWidget* updatesBox = gtk_check_button_new_with_label(texts.autoUpdates.c_str());
    // Updates come with the system's packages: nothing to switch here.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(updatesBox), TRUE);
    gtk_widget_set_sensitive(updatesBox, FALSE);
    m_webLoginLabel = Label(texts.webLoginLabel);
    // Beside the first line of a login line that wraps.
    gtk_widget_set_valign(m_webLoginLabel, GTK_ALIGN_START);
    m_webLogin = Label("");
    // Selectable, so the password can be copied into the browser's prompt.
    gtk_label_set_selectable(GTK_LABEL(m_webLogin), TRUE);
    gtk_label_set_line_wrap(GTK_LABEL(m_webLogin), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(m_webLogin), 50);
    // Column 0 holds labels and column 1 holds fields. The check boxes span both columns (width
    // 2).
    gtk_grid_attach(GTK_GRID(general), Label(texts.serverNameLabel), 0, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(general), m_nameEntry, 1, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(general), m_webLoginLabel, 0, 1, 1, 1);
    gtk_grid_attach(GTK_GRID(general), m_webLogin, 1, 1, 1, 1);
    gtk_grid_attach(GTK_GRID(general), m_notificationsBox, 0, 2, 2, 1);
    gtk_grid_attach(GTK_GRID(general), m_loginBox, 0, 3, 2, 1);
    gtk_grid_attach(GTK_GRID(general), updatesBox, 0, 4, 2, 1);

    // Storage page.
    GtkWidget* storage = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(storage), 8);
    gtk_grid_set_column_spacing(GTK_GRID(storage), 8);
    m_folderEntry = gtk_entry_new();
    gtk_widget_set_hexpand(m_folderEntry, TRUE);
    // The ellipsis marks a button that opens a further dialog.
    m_browseButton = gtk_button_new_with_label((texts.browse + "\u2026").c_str());
    m_moveButton = gtk_button_new_with_label(texts.moveStorage.c_str());
    gtk_widget_set_halign(m_moveButton, GTK_ALIGN_END);
    gtk_widget_set_valign(m_moveButton, GTK_ALIGN_START);
    GtkWidget* hint = Label(texts.storageHint);
    gtk_label_set_line_wrap(GTK_LABEL(hint), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(hint), 60);
    gtk_style_context_add_class(gtk_widget_get_style_context(hint), "dim-label");
    m_storageStatus = Label("");
    gtk_label_set_line_wrap(GTK_LABEL(m_storageStatus), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(m_storageStatus), 60);
    // The outcome's figures and folders can be copied.
    gtk_label_set_selectable(GTK_LABEL(m_storageStatus), TRUE);
    // The folder label spans both columns, the entry sits beside Browse, and the hint sits beside
    // the move button. The status row spans the full width.
    gtk_grid_attach(GTK_GRID(storage), Label(texts.syncFolderLabel), 0, 0, 2, 1);
    gtk_grid_attach(GTK_GRID(storage), m_folderEntry, 0, 1, 1, 1);
    gtk_grid_attach(GTK_GRID(storage), m_browseButton, 1, 1, 1, 1);
    gtk_grid_attach(GTK_GRID(storage), hint, 0, 2, 1, 1);
    gtk_grid_attach(GTK_GRID(storage), m_moveButton, 1, 2, 1, 1);
    gtk_grid_attach(GTK_GRID(storage), m_storageStatus, 0, 3, 2, 1);

    gtk_stack_add_titled(GTK_STACK(m_stack), general, kGeneralPage, texts.general.c_str());
    gtk_stack_add_titled(GTK_STACK(m_stack), storage, kStoragePage, texts.storage.c_str());
    gtk_box_pack_start(GTK_BOX(outer), switcher, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(outer), m_stack, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(m_window), outer);

    // The handlers are connected only after every control has its starting state, so building the
    // window sends nothing to the model.
    g_signal_connect(m_stack, "notify::visible-child", G_CALLBACK(&OnPageSwitched), this);
    g_signal_connect(m_nameEntry, "activate", G_CALLBACK(&OnNameActivated), this);
    // Both Enter and leaving the field commit the name. ConfirmName's comparison stops the second
    // of the two from reporting again.
    g_signal_connect(m_nameEntry, "focus-out-event", G_CALLBACK(&OnNameFocusOut), this);
    // The storage folder moves the whole storage: only Enter commits it, so
    // a half-typed path left by a click elsewhere moves nothing.
    g_signal_connect(m_folderEntry, "activate", G_CALLBACK(&OnFolderActivated), this);
    // "changed" fires on each keystroke and on gtk_entry_set_text, so the move button follows the
    // text as it is typed.
    g_signal_connect(m_folderEntry, "changed", G_CALLBACK(&OnFolderEdited), this);
    g_signal_connect(m_browseButton, "clicked", G_CALLBACK(&OnBrowse), this);
    g_signal_connect(m_moveButton, "clicked", G_CALLBACK(&OnMove), this);
    g_signal_connect(m_notificationsBox, "toggled", G_CALLBACK(&OnNotificationsToggled), this);
    g_signal_connect(m_loginBox, "toggled", G_CALLBACK(&OnLoginToggled), this);
    // gtk_widget_show_all shows every child, so the rows that start hidden have to be hidden after
    // it.
    gtk_widget_show_all(m_window);
    // Until the model names a login, or a move has something to say.
    gtk_widget_hide(m_webLoginLabel);
    gtk_widget_hide(m_webLogin);
    gtk_widget_hide(m_storageStatus);
    // The folder entry is still empty here, so the move button starts insensitive.
    UpdateMoveButton();
    // No control has the keyboard focus at first.
    gtk_window_set_focus(GTK_WINDOW(m_window), nullptr);
}

// Handlers that take this view as their data are disconnected from these widgets before the window
// goes, so none of them runs against a view being torn down.
CGtkPreferencesView::~CGtkPreferencesView() {
    g_signal_handlers_disconnect_by_data(m_window, this);
    g_signal_handlers_disconnect_by_data(m_stack, this);
    g_signal_handlers_disconnect_by_data(m_nameEntry, this);
    g_signal_handlers_disconnect_by_data(m_folderEntry, this);
    g_signal_handlers_disconnect_by_data(m_moveButton, this);
    g_signal_handlers_disconnect_by_data(m_browseButton, this);
    gtk_widget_destroy(m_window);
}

void CGtkPreferencesView::Present() {
    gtk_window_present(GTK_WINDOW(m_window));
}

void CGtkPreferencesView::SetTitle(const std::string& title) {
    gtk_window_set_title(GTK_WINDOW(m_window), title.c_str());
}

void CGtkPreferencesView::ShowPage(PreferencesPage page) {
    // Masks the notify::visible-child signal this switch causes, so a page the model chose is not
    // reported back to the model as a user's choice.
    m_updating = true;
    gtk_stack_set_visible_child_name(GTK_STACK(m_stack),
                                     page == PreferencesPage::General ? kGeneralPage : kStoragePage);
    m_updating = false;
}

void CGtkPreferencesView::SetServerName(const std::string& name) {
    // Recorded first, so a later Enter or focus-out with the text unchanged confirms nothing.
    m_shownName = name;
    gtk_entry_set_text(GTK_ENTRY(m_nameEntry), name.c_str());
}

void CGtkPreferencesView::SetStorageFolder(const std::string& folder) {
    // Set before the text, so the "changed" signal from gtk_entry_set_text already finds field and
    // record equal. For example, after SetStorageFolder("/data/Sync") the move button is
    // insensitive until the text differs.
    m_shownFolder = folder;
    gtk_entry_set_text(GTK_ENTRY(m_folderEntry), folder.c_str());
    // A long path shows its end, the folder's own name; the whole path is the tooltip.
    gtk_editable_set_position(GTK_EDITABLE(m_folderEntry), -1);
    gtk_widget_set_tooltip_text(m_folderEntry, folder.c_str());
    UpdateMoveButton();
}

void CGtkPreferencesView::SetStorageMoving(bool moving) {
    // While a move runs, the folder field and Browse are insensitive, and ConfirmFolder also
    // refuses, so a second move cannot be started.
    m_moving = moving;
    gtk_widget_set_sensitive(m_folderEntry, moving ? FALSE : TRUE);
    gtk_widget_set_sensitive(m_browseButton, moving ? FALSE : TRUE);
    UpdateMoveButton();
}

void CGtkPreferencesView::SetStorageStatus(const std::string& text, bool failed) {
    GtkStyleContext* style = gtk_widget_get_style_context(m_storageStatus);
    // Toggles the "error" style class, so a failure is styled differently from a plain outcome.
    if (failed) {
        gtk_style_context_add_class(style, "error");
    } else {
        gtk_style_context_remove_class(style, "error");
    }
    gtk_label_set_text(GTK_LABEL(m_storageStatus), text.c_str());
    // Empty text hides the status row entirely.
    gtk_widget_set_visible(m_storageStatus, text.empty() ? FALSE : TRUE);
}

std::string CGtkPreferencesView::StorageFieldText() const {
    // Returns the field as it stands now, which may be text that was never confirmed.
    return gtk_entry_get_text(GTK_ENTRY(m_folderEntry));
}

void CGtkPreferencesView::UpdateMoveButton() {
    // Worked example: with the shown folder "/a/Sync" and no move running, the text "/a/Sync2"
    // makes the button sensitive. The text "/a/Sync" or an empty field makes it insensitive.
    const std::string text = gtk_entry_get_text(GTK_ENTRY(m_folderEntry));
    gtk_widget_set_sensitive(m_moveButton,
                             !m_moving && !text.empty() && text != m_shownFolder ? TRUE : FALSE);
}

void CGtkPreferencesView::SetWebLogin(const std::string& text) {
    gtk_label_set_text(GTK_LABEL(m_webLogin), text.c_str());
    // Label and value appear and vanish together; empty text hides both.
    gtk_widget_set_visible(m_webLoginLabel, text.empty() ? FALSE : TRUE);
    gtk_widget_set_visible(m_webLogin, text.empty() ? FALSE : TRUE);
    // A selectable label takes the focus and selects its text when the
    // window opens; nothing has the focus at first.
    gtk_window_set_focus(GTK_WINDOW(m_window), nullptr);
}

void CGtkPreferencesView::SetShowNotifications(bool on) {
    // Masks the "toggled" signal, so the model's own value is not echoed back to it as a change.
    m_updating = true;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(m_notificationsBox), on ? TRUE : FALSE);
    m_updating = false;
}

void CGtkPreferencesView::SetLaunchAtLogin(bool on) {
    // Masks the "toggled" signal in the same way as SetShowNotifications.
    m_updating = true;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(m_loginBox), on ? TRUE : FALSE);
    m_updating = false;
}

std::optional<std::string> CGtkPreferencesView::ChooseFolder(const std::string& startFolder) {
    GtkWidget* chooser = gtk_file_chooser_dialog_new(
        m_storageTitle.c_str(), GTK_WINDOW(m_window), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
        "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    // Modal and transient for the preferences window.
    gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
    KeepInsideScreen(GTK_WINDOW(chooser));
    // With an empty start folder, the chooser keeps its own default location.
    if (!startFolder.empty()) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), startFolder.c_str());
    }
    std::optional<std::string> chosen;
    // RunModalDialog lets a Quit end the chooser. It then answers GTK_RESPONSE_DELETE_EVENT, which
    // yields no folder, just as Cancel does.
    if (RunModalDialog(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        // The returned name is newly allocated, or null when there is no local path. It is copied
        // into `chosen` and then freed.
        gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        if (name != nullptr) {
            chosen = name;
            g_free(name);
        }
    }
    // Destroyed on every path, whether accepted, cancelled or ended by a Quit.
    gtk_widget_destroy(chooser);
    return chosen;
}

void CGtkPreferencesView::ConfirmName() {
    const std::string text = gtk_entry_get_text(GTK_ENTRY(m_nameEntry));
    if (text != m_shownName) {
        m_shownName = text;
        m_model.OnServerNameChanged(text);
    }
}

void CGtkPreferencesView::ConfirmFolder() {
    const std::string text = gtk_entry_get_text(GTK_ENTRY(m_folderEntry));
    // Ignored while a move runs. m_shownFolder is updated before the model hears of the change, so
    // UpdateMoveButton disables the button and a repeated Enter or click sends nothing more.
    if (!m_moving && text != m_shownFolder) {
        m_shownFolder = text;
        UpdateMoveButton();
        m_model.OnSyncFolderChanged(text);
    }
}

gboolean CGtkPreferencesView::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* view = static_cast<CGtkPreferencesView*>(self);
    // The owner destroys the view (and the window) after this returns.
    gtk_widget_hide(view->m_window);
    view->m_model.OnClose();
    return TRUE;
}

void CGtkPreferencesView::OnPageSwitched(GObject*, GParamSpec*, gpointer self) {
    auto* view = static_cast<CGtkPreferencesView*>(self);
    if (view->m_updating) {
        return;
    }
    // A null name, meaning no visible child, counts as General.
    const gchar* name = gtk_stack_get_visible_child_name(GTK_STACK(view->m_stack));
    view->m_model.OnPageChanged(name != nullptr && g_strcmp0(name, kStoragePage) == 0
                                    ? PreferencesPage::Storage
                                    : PreferencesPage::General);
}

void CGtkPreferencesView::OnNameActivated(GtkEntry*, gpointer self) {
    static_cast<CGtkPreferencesView*>(self)->ConfirmName();
}

// Returns FALSE so GTK's own focus-out handling still runs after the commit.
gboolean CGtkPreferencesView::OnNameFocusOut(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<CGtkPreferencesView*>(self)->ConfirmName();
    return FALSE;
}

void CGtkPreferencesView::OnFolderActivated(GtkEntry*, gpointer self) {
    static_cast<CGtkPreferencesView*>(self)->ConfirmFolder();
}

// The move button takes the same path as Enter in the folder field, including the same checks.
void CGtkPreferencesView::OnMove(GtkButton*, gpointer self) {
    static_cast<CGtkPreferencesView*>(self)->ConfirmFolder();
}

void CGtkPreferencesView::OnFolderEdited(GtkEditable*, gpointer self) {
    static_cast<CGtkPreferencesView*>(self)->UpdateMoveButton();
}

void CGtkPreferencesView::OnBrowse(GtkButton*, gpointer self) {
    // The view does not open the chooser here; it only tells the model that Browse was pressed.
    static_cast<CGtkPreferencesView*>(self)->m_model.OnOpenFolder();
}

void CGtkPreferencesView::OnNotificationsToggled(GtkToggleButton* box, gpointer self) {
    auto* view = static_cast<CGtkPreferencesView*>(self);
    // Skipped while SetShowNotifications changes the box itself.
    if (!view->m_updating) {
        view->m_model.OnShowNotificationsChanged(gtk_toggle_button_get_active(box) == TRUE);
    }
}

void CGtkPreferencesView::OnLoginToggled(GtkToggleButton* box, gpointer self) {
    auto* view = static_cast<CGtkPreferencesView*>(self);
    // Skipped while SetLaunchAtLogin changes the box itself.
    if (!view->m_updating) {
        view->m_model.OnLaunchAtLoginChanged(gtk_toggle_button_get_active(box) == TRUE);
    }
}

}  // namespace platform
