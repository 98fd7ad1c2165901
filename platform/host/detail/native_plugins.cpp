/*
 * Matches a page call by its name, has the body parsed by the functions of plugin_requests, and
 * then opens a GTK dialog or launches an address. Each of these returns at once and finishes later
 * in a callback, so the call travels in a heap-allocated PendingAnswer that the callback receives
 * as its user pointer. For dialogs the signal connection owns that object and forget_pending
 * deletes it; for a launch on_launched takes it over itself. Arguments that fail to parse are
 * rejected before anything is shown.
 */
#include "platform/host/detail/native_plugins.hpp"

#include <memory>

#include "platform/host/detail/callback_guard.hpp"
#include "platform/host/detail/plugin_requests.hpp"
#include "platform/sys/paths.hpp"

namespace tarvo::host {
namespace {

// What a dialog needs to answer its call once the user has chosen: the call
// itself, taken over from the router.
struct PendingAnswer {
    Call call;
    int affirmative = GTK_RESPONSE_OK;  // message dialogs
    bool multiple = false;              // file choosers
    std::string address;                // shell open
};

// Runs when the signal connection goes away, whether or not a response ever came. A message dialog
// destroyed along with its parent therefore still frees its PendingAnswer.
void forget_pending(gpointer p, GClosure*) {
    delete static_cast<PendingAnswer*>(p);
}

// A file name as a JSON text; bytes that are no UTF-8 become U+FFFD.
std::string path_json(const char* name) {
    return json_string(path_text(name));
}

// A standard label carries a mnemonic underscore, as in "_OK", which gtk_dialog_add_button
// understands. A label from the page goes on a button built by hand, which then needs the steps
// GTK otherwise does itself.
GtkWidget* add_button(GtkDialog* dialog, const std::optional<std::string>& label, const char* standard, int response) {
    if (!label) return gtk_dialog_add_button(dialog, standard, response);
    // The page's text as it is, without mnemonic underscores.
    GtkWidget* button = gtk_button_new_with_label(label->c_str());
    // Without this the button could not become the default response that show_message sets.
    gtk_widget_set_can_default(button, TRUE);
    gtk_dialog_add_action_widget(dialog, button, response);
    // Showing the dialog later does not show a hidden child, so the button is made visible here.
    gtk_widget_show(button);
    return button;
}

// Only the affirmative response gives true. With YesNo that is GTK_RESPONSE_YES; GTK_RESPONSE_NO
// and the GTK_RESPONSE_DELETE_EVENT sent for Escape or the close button both give false.
void on_message_response(GtkDialog* dialog, gint response, gpointer p) {
    guard_callback([&] {
        auto* pending = static_cast<PendingAnswer*>(p);
        pending->call.resolve(response == pending->affirmative ? "true" : "false");
    });
    // Destroying the dialog drops the signal connection and with it `pending`, so the call has to
    // be answered first.
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show_message(const MessageRequest& request, GtkWindow* parent, Call call) {
    const bool asks = request.buttons != MessageButtons::Ok;
    // The icon follows the buttons first, and a warning or error kind then overrides it. YesNo
    // with kind Info keeps the question icon, while YesNo with kind Error shows the error icon.
    GtkMessageType type = request.buttons == MessageButtons::YesNo ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO;
    if (request.kind == MessageKind::Warning) type = GTK_MESSAGE_WARNING;
    if (request.kind == MessageKind::Error) type = GTK_MESSAGE_ERROR;
    // The page's text is passed as an argument of "%s", so that a percent sign in it, as in "100%
    // done", is not read as a format directive.
    GtkWidget* widget =
        gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               type, GTK_BUTTONS_NONE, "%s", request.message.c_str());
    GtkDialog* dialog = GTK_DIALOG(widget);
    const char* parent_title = parent ? gtk_window_get_title(parent) : nullptr;
    // A title from the page wins even when it is empty; next comes the parent's title, then an
    // empty one, because std::string and GTK texts are both reduced to a plain pointer here.
    gtk_window_set_title(GTK_WINDOW(widget), request.title ? request.title->c_str() : parent_title ? parent_title : "");

    const bool yes_no = request.buttons == MessageButtons::YesNo;
    const int affirmative = yes_no ? GTK_RESPONSE_YES : GTK_RESPONSE_OK;
    // A plain Ok message has no second button, and its cancel label is ignored. The refusing
    // button is added first, which puts it ahead of the affirmative one in the dialog's button
    // row.
    if (asks)
        add_button(dialog, request.cancel_label, yes_no ? "_No" : "_Cancel",
                   yes_no ? GTK_RESPONSE_NO : GTK_RESPONSE_CANCEL);
    GtkWidget* confirm = add_button(dialog, request.ok_label, yes_no ? "_Yes" : "_OK", affirmative);
    // Enter chooses the affirmative button; Escape and the close button the other answer.
    gtk_dialog_set_default_response(dialog, affirmative);
    gtk_widget_grab_focus(confirm);

    // From here on the connection owns the call. The same `affirmative` value that was given to
    // the button is stored, so that on_message_response compares against the right one.
    g_signal_connect_data(widget, "response", G_CALLBACK(on_message_response),
                          new PendingAnswer{std::move(call), affirmative, false, {}}, forget_pending, GConnectFlags{});
    gtk_widget_show(widget);
}

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer p) {
    guard_callback([&] {
        auto* pending = static_cast<PendingAnswer*>(p);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        std::string answer = "null";
        // With `multiple` the answer is an array even for a single choice: one file gives
        // ["/home/a/x.pdf"], not the bare text. Any response other than accept leaves "null".
        if (response == GTK_RESPONSE_ACCEPT && pending->multiple) {
            // Both the list and the names in it belong to the caller, hence the full free after
            // the last name has been copied.
            GSList* names = gtk_file_chooser_get_filenames(chooser);
            // Built apart and moved in: assigning a literal over "null" trips
            // a false -Wrestrict in GCC 12's string copy.
            std::string list = "[";
            for (GSList* n = names; n; n = n->next) {
                if (n != names) list += ",";
                list += path_json(static_cast<const char*>(n->data));
            }
            list += "]";
            answer = std::move(list);
            g_slist_free_full(names, g_free);
        } else if (response == GTK_RESPONSE_ACCEPT) {
            // The chooser can return no name even after accept; the answer then stays "null".
            if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
                answer = path_json(name);
                g_free(name);
            }
        }
        pending->call.resolve(std::move(answer));
    });
    g_object_unref(dialog);  // the reference taken when it was made
}

// Starts where `path` points: in that folder, or in the folder of that file,
// whose name a save proposes and an open selects.
void start_at(GtkFileChooser* chooser, const std::string& path, bool save) {
    if (g_path_is_absolute(path.c_str()) && g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    // For "/home/a/report.pdf" these are "/home/a" and "report.pdf". A bare "report.pdf" has the
    // folder ".", which is not absolute, so the chooser keeps its own starting folder and a save
    // still proposes the name.
    gchar* folder = g_path_get_dirname(path.c_str());
    gchar* name = g_path_get_basename(path.c_str());
    if (g_path_is_absolute(folder)) gtk_file_chooser_set_current_folder(chooser, folder);
    if (save) {
        // A save proposes the name whether or not the file exists; an open can only select a file
        // that is already there.
        gtk_file_chooser_set_current_name(chooser, name);
    } else if (g_path_is_absolute(path.c_str()) && g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
        gtk_file_chooser_select_filename(chooser, path.c_str());
    }
    g_free(folder);
    g_free(name);
}

void show_file_chooser(const FileRequest& request, bool save, GtkWindow* parent, Call call) {
    // `save` is tested before `directory`. parse_file_request leaves `directory` and `multiple`
    // false for a save, so the multiple selection set below stays off there.
    GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* standard_title = save ? "Save File" : request.directory ? "Choose Folder" : "Open File";
    // A native chooser is no widget and no window owns it: the reference returned here keeps it
    // alive until on_file_response releases it.
    GtkFileChooserNative* native = gtk_file_chooser_native_new(request.title ? request.title->c_str() : standard_title,
                                                               parent, action, save ? "_Save" : "_Open", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    // The answer is a file-system path, so only files that have one are offered.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple);
    for (const FileFilter& f : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        // Extensions arrive without their dot: "pdf" becomes the pattern "*.pdf".
        for (const std::string& extension : f.extensions)
            gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    if (request.default_path) start_at(chooser, *request.default_path, save);

    g_signal_connect_data(native, "response", G_CALLBACK(on_file_response),
                          new PendingAnswer{std::move(call), 0, request.multiple, {}}, forget_pending, GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// The launch has no destroy notifier for its user pointer, so the unique_ptr takes ownership back
// and frees it on each way out.
void on_launched(GObject*, GAsyncResult* result, gpointer p) {
    std::unique_ptr<PendingAnswer> pending(static_cast<PendingAnswer*>(p));
    GError* error = nullptr;
    const bool launched = g_app_info_launch_default_for_uri_finish(result, &error);
    guard_callback([&] {
        if (launched) return pending->call.resolve("null");
        pending->call.reject(
            json_string("Failed to open " + pending->address + ": " + (error ? error->message : "no handler started")));
    });
    // Freed only after the block above, which reads the error's message.
    if (error) g_error_free(error);
}

// The desktop's default handler of the address; launching is asynchronous too.
void open_address(std::string address, GtkWindow* parent, Call call) {
    GdkDisplay* display = parent ? gtk_widget_get_display(GTK_WIDGET(parent)) : gdk_display_get_default();
    GdkAppLaunchContext* context = display ? gdk_display_get_app_launch_context(display) : nullptr;
    // `address` is moved from here, so the launch below reads the copy in `pending`, which lives
    // until on_launched.
    auto* pending = new PendingAnswer{std::move(call), 0, false, std::move(address)};
    g_app_info_launch_default_for_uri_async(pending->address.c_str(), context ? G_APP_LAUNCH_CONTEXT(context) : nullptr,
                                            nullptr, on_launched, pending);
    if (context) g_object_unref(context);
}

// Rejects the call with the parser's error and returns true, or leaves the call untouched and
// returns false. Callers move the call on only in the second case.
template <class Request>
bool refused(Call& call, const Result<Request>& parsed) {
    if (!parsed.ok()) {
        call.reject(json_string(parsed.error().message));
        return true;
    }
    return false;
}

}  // namespace

// A refused request also returns true, because the call has then been answered. When no name
// matches, the call has not been moved from and the caller can still use it.
bool answer_native_plugin(Call& call, GtkWindow* parent) {
    if (call.name == "plugin:dialog|message") {
        auto parsed = parse_message_request(call.body);
        if (!refused(call, parsed)) show_message(parsed.value(), parent, std::move(call));
        return true;
    }
    if (call.name == "plugin:dialog|open" || call.name == "plugin:dialog|save") {
        const bool save = call.name == "plugin:dialog|save";
        auto parsed = parse_file_request(call.body, save);
        if (!refused(call, parsed)) show_file_chooser(parsed.value(), save, parent, std::move(call));
        return true;
    }
    if (call.name == "plugin:shell|open") {
        auto parsed = parse_shell_open(call.body);
        if (!refused(call, parsed)) open_address(std::move(parsed).value(), parent, std::move(call));
        return true;
    }
    return false;
}

}  // namespace tarvo::host
