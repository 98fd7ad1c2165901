// The dialog plugin (message, open, save) and the shell plugin's open, done
// with the desktop's own facilities: GTK message dialogs, the native file
// chooser and the default handler of an address. Arguments and answers are
// described in plugin_requests.hpp.
#pragma once

#include <gtk/gtk.h>

#include "platform/host/app_handle.hpp"

namespace tarvo::host {

// Answers `call` when it is one of those four commands and returns true;
// returns false for every other key. Must run on the GTK thread. Dialogs are
// modal to `parent` but never block the main loop: the dialog takes the call
// over and answers it from its response.
bool answer_native_plugin(Call& call, GtkWindow* parent);

}  // namespace tarvo::host
