#include "platform/gtk/GtkModal.h"

#include <vector>

namespace platform {

namespace {

// Main thread only: the dialogs whose loops run, innermost last, and
// whether the shell is ending.
std::vector<GtkDialog*> g_running;
bool g_ending = false;

}  // namespace

int RunModalDialog(GtkDialog* dialog) {
    if (g_ending) {
        return GTK_RESPONSE_DELETE_EVENT;
    }
    g_running.push_back(dialog);
    const int response = gtk_dialog_run(dialog);
    g_running.pop_back();
    return response;
}

void EndModalDialogs() {
    g_ending = true;
    // A response ends that dialog's loop once control returns to it; the
    // copy stays valid while the dialogs' own callers unwind.
    const std::vector<GtkDialog*> running = g_running;
    for (GtkDialog* dialog : running) {
        gtk_dialog_response(dialog, GTK_RESPONSE_DELETE_EVENT);
    }
}

}  // namespace platform
