#pragma once
// Modal dialogs and the end of the process. GTK runs each modal dialog in
// a loop of its own, nested in the main loop (or, during the launch, in
// none), so a Quit (the menu's, a stop signal) that only ended the main
// loop would wait for the user to close the dialog, or be lost when no
// main loop ran yet. Every modal dialog of the shell runs through here, so
// that Quit can end them.

#include <gtk/gtk.h>

namespace platform {

// Runs `dialog` modally and answers its response, as gtk_dialog_run does.
// Once EndModalDialogs has run it shows nothing and answers
// GTK_RESPONSE_DELETE_EVENT at once, as if the user had closed it.
// Main thread only.
int RunModalDialog(GtkDialog* dialog);

// Ends every dialog that RunModalDialog is running (each answers
// GTK_RESPONSE_DELETE_EVENT) and every later one. Main thread only.
void EndModalDialogs();

}  // namespace platform
