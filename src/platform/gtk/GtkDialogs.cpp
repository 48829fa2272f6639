/*
 * Runs the desktop's modal dialogs with GTK and hands addresses and folders to the default
 * programs. Each dialog here is made without a parent, kept above other windows, run through
 * RunModalDialog and then destroyed. Choosing items to send takes two dialogs: a question whose
 * answer sets the chooser's action, then the chooser itself. The update check only builds an
 * informational Alert from UpdateAdvice and shows it through the IAlerts it was given. Opening a
 * folder turns the path into a file URI and goes through OpenUrl, so both kinds of failure are
 * logged with GLib's message.
 */
#include "platform/gtk/GtkDialogs.h"

#include "foundation/CVRLog.h"
#include "platform/ExecutablePath.h"
#include "platform/UpdateAdvice.h"
#include "platform/gtk/GtkModal.h"

namespace platform {

namespace {

// Response ids of the files-or-folders question.
constexpr int kChooseFiles = 1;
// Positive, so these can never match GTK's predefined responses, which are negative (cancel,
// delete-event and the rest).
constexpr int kChooseFolders = 2;

}  // namespace

void KeepInsideScreen(GtkWindow* window) {
    GdkDisplay* display = gdk_display_get_default();
    // Prefers the primary monitor, then the first one. With no display or no monitor the window is
    // left unchanged.
    GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
    if (monitor == nullptr && display != nullptr && gdk_display_get_n_monitors(display) > 0) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor == nullptr) {
        return;
    }
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    GdkGeometry hints{};
    // Integer arithmetic: a work area 1080 pixels high allows at most 972.
    hints.max_width = area.width * 9 / 10;
    hints.max_height = area.height * 9 / 10;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MAX_SIZE);
}

void CGtkAlerts::RunModal(const Alert& alert) {
    // Critical maps to an error dialog, Warning to a warning, and any other style to information.
    const GtkMessageType type = alert.style == AlertStyle::Critical  ? GTK_MESSAGE_ERROR
                                : alert.style == AlertStyle::Warning ? GTK_MESSAGE_WARNING
                                                                     : GTK_MESSAGE_INFO;
    // "%s": the texts are data, never formats.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK,
                                               "%s", alert.message.c_str());
    if (!alert.informative.empty()) {
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                 alert.informative.c_str());
    }
    // An empty window title falls back to the application name.
    gtk_window_set_title(GTK_WINDOW(dialog),
                         alert.windowTitle.empty() ? "VORTAN Sync" : alert.windowTitle.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    // The texts can be selected and copied: some name an address or a
    // folder to open by hand. The OK button keeps the focus, so Enter still
    // closes the alert and no text starts out selected.
    GList* texts =
        gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(
            GTK_MESSAGE_DIALOG(dialog))));
    // Only label children are made selectable. The list holds the dialog's own widgets, so only
    // the list is freed.
    for (GList* text = texts; text != nullptr; text = text->next) {
        if (GTK_IS_LABEL(text->data)) {
            gtk_label_set_selectable(GTK_LABEL(text->data), TRUE);
        }
    }
    g_list_free(texts);
    GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    if (ok != nullptr) {
        gtk_widget_grab_focus(ok);
    }
    RunModalDialog(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

std::optional<std::vector<std::string>> CGtkOpenPanel::ChooseItems(const SendPanelTexts& texts) {
    GtkWidget* question = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                                 GTK_BUTTONS_NONE, "%s", texts.question.c_str());
    gtk_window_set_title(GTK_WINDOW(question), texts.title.c_str());
    // Each choice gets an ellipsis because another dialog follows it. The nullptr ends the list of
    // text and response pairs.
    gtk_dialog_add_buttons(GTK_DIALOG(question), texts.cancel.c_str(), GTK_RESPONSE_CANCEL,
                           (texts.folders + "\u2026").c_str(), kChooseFolders,
                           (texts.files + "\u2026").c_str(), kChooseFiles, nullptr);
    // Enter picks files.
    gtk_dialog_set_default_response(GTK_DIALOG(question), kChooseFiles);
    gtk_window_set_keep_above(GTK_WINDOW(question), TRUE);
    const int kind = RunModalDialog(GTK_DIALOG(question));
    gtk_widget_destroy(question);
    // Cancel, closing the window or any other response ends here with nullopt, before any chooser
    // is made.
    if (kind != kChooseFiles && kind != kChooseFolders) {
        return std::nullopt;
    }

    GtkWidget* chooser = gtk_file_chooser_dialog_new(
        texts.title.c_str(), nullptr,
        kind == kChooseFiles ? GTK_FILE_CHOOSER_ACTION_OPEN : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
        texts.cancel.c_str(), GTK_RESPONSE_CANCEL, texts.confirm.c_str(), GTK_RESPONSE_ACCEPT,
        nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    // Start in the home folder rather than the (often empty) recent list.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), g_get_home_dir());
    KeepInsideScreen(GTK_WINDOW(chooser));
    gtk_window_set_position(GTK_WINDOW(chooser), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(chooser), TRUE);
    std::optional<std::vector<std::string>> chosen;
    // Only Accept gives a value, which may still be an empty list. Any other response leaves
    // chosen as nullopt.
    if (RunModalDialog(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        chosen.emplace();
        // The list and its strings are newly allocated, so each name is copied into the result
        // before g_slist_free_full frees them all.
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
        for (GSList* name = names; name != nullptr; name = name->next) {
            chosen->emplace_back(static_cast<const char*>(name->data));
        }
        g_slist_free_full(names, g_free);
    }
    gtk_widget_destroy(chooser);
    return chosen;
}

void CGtkUpdater::CheckForUpdates() {
    Alert alert;
    alert.style = AlertStyle::Informational;
    alert.windowTitle = "VORTAN Sync";
    alert.message = m_localizer.Text("STR_CHECK_FOR_UPDATES");
    // The running executable's path decides which of the three update texts the alert carries.
    alert.informative = UpdateAdvice(GetExecutablePath(), "VORTAN Sync", m_localizer);
    m_alerts.RunModal(alert);
}

bool CGtkWorkspace::OpenUrl(const std::string& url) {
    GError* error = nullptr;
    // Opens the URI in the program the desktop associates with its scheme. On failure the message
    // is logged, the error freed and false returned.
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        CVRLog::LogData("Shell: opening " + url + " failed: " +
                        (error != nullptr ? error->message : "unknown error"));
        g_clear_error(&error);
        return false;
    }
    return true;
}

bool CGtkWorkspace::OpenFolder(const std::string& folder) {
    GError* error = nullptr;
    // Needs an absolute path, and escapes it into a file URI; a relative path fails here and is
    // logged.
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
    if (uri == nullptr) {
        CVRLog::LogData("Shell: the folder " + folder + " has no URI: " +
                        (error != nullptr ? error->message : "unknown error"));
        g_clear_error(&error);
        return false;
    }
    const bool opened = OpenUrl(uri);
    g_free(uri);
    return opened;
}

}  // namespace platform
