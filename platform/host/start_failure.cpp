/*
 * Opens a GTK error dialog and blocks in its own loop until it closes, then drains the remaining
 * events so the window really disappears.
 */
#include "platform/host/start_failure.hpp"

#include <gtk/gtk.h>

namespace tarvo::host {

bool show_start_failure(const std::string& title, const std::string& headline, const std::string& details) {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    // A percent sign in the text must not act as a printf conversion, hence "%s".
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", headline.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", details.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    return true;
}

}  // namespace tarvo::host
