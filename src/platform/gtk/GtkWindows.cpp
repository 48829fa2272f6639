/*
 * Creates the shell's GTK windows: a modal wait window with a spinner, a device selection dialog
 * that runs to its end, and the preferences view. The device dialog keeps the model, the Send
 * button and its check boxes in a SelectionState on RunDeviceSelection's stack. Each toggle writes
 * that row into the model and asks the model whether Send may be pressed. The dialog runs through
 * RunModalDialog so that a Quit can end it, and it is destroyed before the function returns.
 */
#include "platform/gtk/GtkWindows.h"

#include <vector>

#include "platform/gtk/GtkModal.h"
#include "platform/gtk/GtkPreferencesView.h"

namespace platform {

namespace {

// Pixel width of the device dialog. Its height comes from model.ContentHeight().
constexpr int kDeviceWindowWidth = 360;

// A small undecorated-looking window with a spinner and the text; it keeps
// the user from the rest of the application while shown.
class CGtkWaitView final : public IWaitView {
public:
    CGtkWaitView() {
        // Modal, with no close button, and not resizable, for as long as it is shown.
        m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(m_window), "VORTAN Sync");
        gtk_window_set_modal(GTK_WINDOW(m_window), TRUE);
        gtk_window_set_deletable(GTK_WINDOW(m_window), FALSE);
        gtk_window_set_resizable(GTK_WINDOW(m_window), FALSE);
        gtk_window_set_position(GTK_WINDOW(m_window), GTK_WIN_POS_CENTER);
        // Closing it would not stop the job it waits for.
        g_signal_connect(m_window, "delete-event", G_CALLBACK(gtk_true), nullptr);
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
        gtk_container_set_border_width(GTK_CONTAINER(box), 18);
        m_spinner = gtk_spinner_new();
        m_label = gtk_label_new("");
        gtk_box_pack_start(GTK_BOX(box), m_spinner, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), m_label, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(m_window), box);
    }
    CGtkWaitView(const CGtkWaitView&) = delete;
    CGtkWaitView& operator=(const CGtkWaitView&) = delete;
    ~CGtkWaitView() override { gtk_widget_destroy(m_window); }

    void SetText(const std::string& text) override {
        gtk_label_set_text(GTK_LABEL(m_label), text.c_str());
    }
    void Show() override {
        // The spinner turns only while the window is shown. Close stops it and hides the window,
        // and the destructor destroys it.
        gtk_widget_show_all(m_window);
        gtk_spinner_start(GTK_SPINNER(m_spinner));
    }
    void Close() override {
        gtk_spinner_stop(GTK_SPINNER(m_spinner));
        gtk_widget_hide(m_window);
    }

private:
    GtkWidget* m_window;
    GtkWidget* m_spinner;
    GtkWidget* m_label;
};

// What the check boxes of the device selection share.
struct SelectionState {
    IDeviceSelectionModel* model;
    GtkWidget* sendButton;
    std::vector<GtkWidget*> boxes;
};

void OnDeviceToggled(GtkToggleButton* box, gpointer data) {
    auto* state = static_cast<SelectionState*>(data);
    // The row is found by matching the widget pointer. Toggling the third box, for example, calls
    // SetChecked(2, ...).
    for (size_t row = 0; row < state->boxes.size(); ++row) {
        if (state->boxes[row] == GTK_WIDGET(box)) {
            state->model->SetChecked(row, gtk_toggle_button_get_active(box) == TRUE);
        }
    }
    // The Send button is re-evaluated after every toggle, so it follows the model's rule rather
    // than a rule of its own.
    gtk_widget_set_sensitive(state->sendButton, state->model->IsSendEnabled() ? TRUE : FALSE);
}

// Enter is Send. GTK hands Enter to the focused widget when the default
// button is insensitive, so with no device checked it would tick the
// focused device, and a second Enter would send to a device nobody picked.
void OnActivateDefault(GtkWindow* dialog, gpointer data) {
    const auto* state = static_cast<const SelectionState*>(data);
    // Stopping the emission keeps Enter from reaching the focused check box while Send is
    // insensitive.
    if (!gtk_widget_is_sensitive(state->sendButton)) {
        g_signal_stop_emission_by_name(dialog, "activate-default");
    }
}

}  // namespace

std::unique_ptr<IWaitView> CGtkWindows::MakeWaitView() {
    return std::make_unique<CGtkWaitView>();
}

int CGtkWindows::RunDeviceSelection(IDeviceSelectionModel& model) {
    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), model.Title().c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(dialog), kDeviceWindowWidth, model.ContentHeight());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);

    // The handlers hold this stack object's address, so the dialog must be destroyed before this
    // function returns, which it is below.
    SelectionState state{&model, nullptr, {}};
    state.sendButton =
        gtk_dialog_add_button(GTK_DIALOG(dialog), model.SendTitle().c_str(), GTK_RESPONSE_ACCEPT);
    // Makes Send the default response, so Enter chooses Send.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);

    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    GtkWidget* rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_container_set_border_width(GTK_CONTAINER(rows), 14);
    const std::vector<std::string> titles = model.RowTitles();
    for (size_t row = 0; row < titles.size(); ++row) {
        GtkWidget* box = gtk_check_button_new_with_label(titles[row].c_str());
        // The starting state is set before "toggled" is connected, so it does not call the model.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box), model.IsChecked(row) ? TRUE : FALSE);
        g_signal_connect(box, "toggled", G_CALLBACK(&OnDeviceToggled), &state);
        gtk_box_pack_start(GTK_BOX(rows), box, FALSE, FALSE, 0);
        state.boxes.push_back(box);
    }
    gtk_box_pack_start(GTK_BOX(content), rows, TRUE, TRUE, 0);
    // Matches the starting check marks before the user touches anything.
    gtk_widget_set_sensitive(state.sendButton, model.IsSendEnabled() ? TRUE : FALSE);
    g_signal_connect(dialog, "activate-default", G_CALLBACK(&OnActivateDefault), &state);
    gtk_widget_show_all(dialog);

    const int response = RunModalDialog(GTK_DIALOG(dialog));
    int result = IDeviceSelectionModel::kClosed;
    // Send is acted on only if it was chosen and the model still allows it. Closing, Escape or a
    // Quit gives kClosed.
    if (response == GTK_RESPONSE_ACCEPT && model.IsSendEnabled()) {
        model.OnSend();
        result = IDeviceSelectionModel::kSend;
    }
    gtk_widget_destroy(dialog);
    return result;
}

std::unique_ptr<IPreferencesView> CGtkWindows::MakePreferencesView(IPreferencesModel& model) {
    return std::make_unique<CGtkPreferencesView>(model);
}

}  // namespace platform
