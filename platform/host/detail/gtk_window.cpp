/*
 * Shows the app's page in a GTK window with a WebKit view and turns the toolkit's signals into
 * calls on the page channel it derives from. run_window creates the backend, opens the window,
 * runs `setup` and blocks in the main loop until the window's destroy signal quits it. Page
 * messages come in through handle_message, scripts go out through evaluate, and serve answers
 * requests for the page's files. create_window sets window_ and view_ and on_destroy clears them,
 * so null means there is no window to act on.
 */
#include "platform/host/detail/gtk_window.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "platform/host/detail/bridge.hpp"
#include "platform/host/detail/callback_guard.hpp"
#include "platform/host/detail/native_plugins.hpp"
#include "platform/sys/echo_input.hpp"
#include "platform/sys/log.hpp"

namespace tarvo::host {
namespace {

// Runs work from the main loop; GLib's idle queue takes it from any thread.
void post_to_main_loop(std::function<void()> task) {
    using Task = std::function<void()>;
    // The task is moved to the heap because it outlives this call. It runs once, as the callback
    // removes its source, and GLib then calls the last function to delete it, which also happens
    // if the source is dropped before it ran.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            guard_callback([&] { (*static_cast<Task*>(p))(); });
            return G_SOURCE_REMOVE;
        },
        new Task(std::move(task)), [](gpointer p) { delete static_cast<Task*>(p); });
}

// The window and its web view. Lives until `run_window` returns; work posted
// from other threads holds it weakly and is dropped after that.
class GtkWindowBackend : public PageChannel {
public:
    GtkWindowBackend(const HostConfig& config, Handlers handlers, RunOptions options)
        : PageChannel(config, std::move(handlers), post_to_main_loop),
          identifier_(config.identifier),
          settings_(config.window),
          icon_(config.icon),
          options_(options) {}

    void open(const std::function<void(AppHandle)>& setup);
    // Brings the window to the front when a later start asks for it.
    guint watch_present_requests();

protected:
    void evaluate(const std::string& script) override;
    bool window_open() const override { return window_ != nullptr; }
    // Needs an open window. The destroy signal runs on_destroy during this call, so window_ and
    // view_ are null when it returns and the main loop has been told to quit.
    void destroy_window() override { gtk_widget_destroy(window_); }
    std::optional<std::string> window_query(std::string_view command) const override;
    bool native_plugin(Call& call) override {
        // Without a window the dialogs' parent is null.
        return answer_native_plugin(call, window_ ? GTK_WINDOW(window_) : nullptr);
    }

private:
    void handle_message(WebKitJavascriptResult* result);
    void serve(WebKitURISchemeRequest* request);
    WebKitWebContext* create_web_context();
    WebKitUserContentManager* create_content_manager();
    void create_window();
    void apply_geometry(GtkWindow* w) const;
    void apply_background() const;

    // GTK and WebKit call plain functions, so these handlers are static and those that need the
    // backend get it as the `self` they were connected with.
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    void load_start_page();
    void reload_after_end(WebKitWebProcessTerminationReason reason);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);

    std::string identifier_;
    WindowSettings settings_;
    WindowIcon icon_;
    RunOptions options_;
    // Not owned through a counted reference: the toplevel belongs to GTK and the view to the
    // toplevel. Test for null before use, since work from the main loop can still arrive after the
    // window was destroyed.
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    // When the page's web process last ended, for the pace of the next load.
    std::optional<std::chrono::steady_clock::time_point> last_page_end_;
};

void GtkWindowBackend::evaluate(const std::string& script) {
    // A script for a window that is gone is dropped without a word.
    if (!view_) return;
    // The length is passed along, so the script is not cut at a NUL byte. The call returns before
    // the script has run; a failure shows up only in the callback.
    webkit_web_view_evaluate_javascript(
        view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            // The finish call yields either a value, which is ours to release, or an error. The
            // script's result itself is not used.
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value) g_object_unref(value);
            if (error) {
                log::err(std::string("[host] page script failed: ") + error->message);
                g_error_free(error);
            }
        },
        nullptr);
}

std::optional<std::string> GtkWindowBackend::window_query(std::string_view command) const {
    // A closed window answers like an unknown query, with nothing.
    if (!window_) return std::nullopt;
    if (command == "title") return json_string(gtk_window_get_title(GTK_WINDOW(window_)));
    if (command == "inner_size") {
        // Physical pixels of the page area, as the page's own size query reads them.
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
        return "{\"width\":" + std::to_string(gtk_widget_get_allocated_width(GTK_WIDGET(view_)) * scale) +
               ",\"height\":" + std::to_string(gtk_widget_get_allocated_height(GTK_WIDGET(view_)) * scale) + "}";
    }
    return std::nullopt;
}

void GtkWindowBackend::handle_message(WebKitJavascriptResult* result) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // A string is taken as it is, because turning it into JSON would add quotes and escapes around
    // it; other values become JSON text. A value with no JSON form, such as undefined, gives null
    // and is passed on as an empty message.
    char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    std::string text = raw ? raw : "";
    g_free(raw);
    // The sender's address is read from the view, not from the message, so the message's text has
    // no say in it.
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    receive(text, uri ? uri : "");
}

void GtkWindowBackend::serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = PageChannel::serve(uri ? uri : "", path ? path : "");
    // The request has to be finished on this path too, or the page would wait for its answer
    // without end.
    if (!served) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", uri ? uri : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // Moves the file's bytes to the heap and lets the GBytes delete them, since WebKit reads the
    // stream after this function has returned. This way the contents are not copied.
    auto* bytes = new std::vector<std::uint8_t>(std::move(served->file.bytes));
    gsize size = bytes->size();
    GBytes* body = g_bytes_new_with_free_func(
        bytes->data(), size, [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    // The temporary string supplies the terminating NUL and lives until the call is over, by which
    // time WebKit has its own copy.
    webkit_uri_scheme_response_set_content_type(reply, std::string(served->file.mime_type).c_str());
    webkit_uri_scheme_response_set_status(reply, 200, nullptr);
    if (served->policy) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", served->policy->c_str());
        webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
    }
    webkit_uri_scheme_request_finish_with_response(request, reply);
    // These drop our own references only; the request, reply and stream hold theirs for as long as
    // they still need the data.
    g_object_unref(reply);
    g_object_unref(stream);
    g_bytes_unref(body);
}

// The caller gets a reference to release. The scheme must be registered here, before the view made
// with this context loads its first page, as that page comes through it.
WebKitWebContext* GtkWindowBackend::create_web_context() {
    // Page storage lives in the application's own per-user folders.
    gchar* data_dir = g_build_filename(g_get_user_data_dir(), identifier_.c_str(), nullptr);
    gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), identifier_.c_str(), nullptr);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_free(data_dir);
    g_free(cache_dir);
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
    // The context holds its own reference to the data manager.
    g_object_unref(data);

    webkit_web_context_register_uri_scheme(
        web_context, "tarvo",
        [](WebKitURISchemeRequest* request, gpointer self) {
            guard_callback([&] { static_cast<GtkWindowBackend*>(self)->serve(request); });
        },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Marking the scheme as secure and CORS-enabled lets WebKit treat its pages as a secure origin
    // and lets them make cross-origin requests to it, which it would not do by default for a
    // scheme it does not know.
    webkit_security_manager_register_uri_scheme_as_secure(security, "tarvo");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tarvo");

    // Off unless the run asks for it: neither the permission nor the signal handler exists in a
    // normal run.
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    return web_context;
}

WebKitUserContentManager* GtkWindowBackend::create_content_manager() {
    // The message handler exists only in the bridge's own world, where no page
    // script runs; the relay there is installed in the top frame alone.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string handler(bridge::message_handler_name);
    std::string world(bridge::bridge_world_name);
    webkit_user_content_manager_register_script_message_handler_in_world(content, handler.c_str(), world.c_str());
    // The signal's detail is the handler's name, so it must be the same string as the one
    // registered above.
    g_signal_connect(content, ("script-message-received::" + handler).c_str(), G_CALLBACK(on_script_message), this);
    std::string bridge_source(bridge::bridge_script());
    // Runs in the page's own script world at document start, before the page's scripts, so they
    // find the bridge in place.
    WebKitUserScript* script = webkit_user_script_new(bridge_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    std::string relay_source(bridge::relay_script());
    WebKitUserScript* relay =
        webkit_user_script_new_for_world(relay_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
    webkit_user_content_manager_add_script(content, relay);
    webkit_user_script_unref(relay);
    return content;
}

// The engine puts together again only the parts of the window that changed, instead of the whole
// window for every change: a blinking dot under an open dialog's dimming layer otherwise costs a
// composite of the whole window at each blink, for as long as the dialog is left open. An engine
// without the switch composes as it always did.
void compose_only_damage(WebKitSettings* settings) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        // Features are borrowed from the list, so the list is released only after the loop. They
        // are matched by identifier and not by position.
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), "UseDamagingInformationForCompositing") == 0)
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
    webkit_feature_list_unref(features);
}

// Called before the window is shown, so that size, position and state hold from its first
// appearance and the focus setting is in place when it is mapped.
void GtkWindowBackend::apply_geometry(GtkWindow* w) const {
    const WindowSettings& config = settings_;
    // The page's document title never reaches the title bar: nothing connects it.
    gtk_window_set_title(w, config.title.c_str());
    gtk_window_set_default_size(w, static_cast<gint>(config.width), static_cast<gint>(config.height));
    GdkGeometry hints{};
    int hint_mask = 0;
    // GTK takes the two minimums as a pair under one flag, so when just one is set the other
    // becomes 0, meaning no limit.
    if (config.min_width || config.min_height) {
        hints.min_width = static_cast<gint>(config.min_width.value_or(0));
        hints.min_height = static_cast<gint>(config.min_height.value_or(0));
        hint_mask |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
        // A missing maximum becomes the largest 16-bit value: with only max_width 1200 set, the
        // height limit is 32767. A 0 here would be taken as a real limit.
        hints.max_width = static_cast<gint>(config.max_width.value_or(G_MAXINT16));
        hints.max_height = static_cast<gint>(config.max_height.value_or(G_MAXINT16));
        hint_mask |= GDK_HINT_MAX_SIZE;
    }
    if (hint_mask) gtk_window_set_geometry_hints(w, nullptr, &hints, static_cast<GdkWindowHints>(hint_mask));
    gtk_window_set_resizable(w, config.resizable);
    gtk_window_set_decorated(w, config.decorations);
    gtk_window_set_deletable(w, config.closable);
    gtk_window_set_keep_above(w, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(w, config.skip_taskbar);
    gtk_window_set_focus_on_map(w, config.focus);
    if (config.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    if (config.maximized) gtk_window_maximize(w);
    if (config.fullscreen) gtk_window_fullscreen(w);

    // Four bytes per pixel are required before the raw pointer is handed over: a 32 by 32 icon
    // needs exactly 4096 bytes, with rows 128 bytes apart. Data of another size leaves the window
    // without this icon. The product is computed as size_t so that it does not wrap in a narrower
    // type.
    if (icon_.width && icon_.height && icon_.rgba.size() == std::size_t{icon_.width} * icon_.height * 4) {
        // The pixels are constant data of the program: used in place.
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon_.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                     static_cast<int>(icon_.width), static_cast<int>(icon_.height),
                                                     static_cast<int>(icon_.width * 4), nullptr, nullptr);
        gtk_window_set_icon(w, pixbuf);
        // The window keeps its own reference to the pixbuf.
        g_object_unref(pixbuf);
    }
}

// The page's own background from the window's first frame: the window and
// the web view otherwise show white until the page has loaded and painted,
// seconds on a busy machine.
void GtkWindowBackend::apply_background() const {
    // Without a set colour, both widgets keep their defaults.
    if (!settings_.background_rgb) return;
    // Only the low 24 bits count. For 0x1e2a38, red is 0x1e, or 30 / 255 = about 0.118, green is
    // 42 / 255 and blue is 56 / 255.
    const std::uint32_t rgb = *settings_.background_rgb & 0xffffffU;
    const GdkRGBA colour{static_cast<double>((rgb >> 16) & 0xffU) / 255.0,
                         static_cast<double>((rgb >> 8) & 0xffU) / 255.0, static_cast<double>(rgb & 0xffU) / 255.0,
                         1.0};
    // Both the view and the window are painted, as the window can show before the view has drawn.
    // Both pointers must be set by now, which is why create_window calls this after creating them.
    webkit_web_view_set_background_color(view_, &colour);
    char css[64];
    // Six digits with leading zeros keep a dark colour valid: 0x000a14 becomes #000a14. The text
    // is always 37 characters, well within the buffer.
    std::snprintf(css, sizeof css, "window { background-color: #%06x; }", static_cast<unsigned>(rgb));
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

// Builds from the inside out: context and content manager first, then the view that needs them,
// then the window around it. Signals are connected before the load starts, so the handlers see the
// first page as well.
void GtkWindowBackend::create_window() {
    // A text caret that blinks repaints the whole window under an open dialog twice a second for as long
    // as the dialog is left open, all night at a first start. The web process takes the blink from
    // these settings (it ignores GTK's blink timeout), so the caret stays visible without blinking.
    g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, nullptr);
    WebKitWebContext* web_context = create_web_context();
    WebKitUserContentManager* content = create_content_manager();

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    compose_only_damage(settings);

    // The context, the content manager and the automation flag can be given only at construction,
    // so the view is made with g_object_new and its properties instead of being set up afterwards.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                         content, "settings", settings, "is-controlled-by-automation",
                                         options_.automation ? TRUE : FALSE, nullptr));
    // The view holds its own references to these, so ours are dropped.
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(web_context);  // the view keeps it
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    apply_geometry(GTK_WINDOW(window_));
    apply_background();
    // The window takes over the view here, and destroying the window destroys the view with it.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

    // The page loads even when the window is to start hidden; `visible` decides only whether it is
    // shown now.
    load_start_page();
    if (settings_.visible) gtk_widget_show_all(window_);
}

void GtkWindowBackend::load_start_page() {
    // A delayed reload can come due after the window was destroyed but while the backend still
    // exists.
    if (!view_) return;
    // The slash is added here, so a url of "index.html" gives the origin followed by
    // "/index.html".
    std::string start = std::string(app_origin) + "/" + settings_.url;
    webkit_web_view_load_uri(view_, start.c_str());
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "it crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "it exceeded its memory limit";
        // Covers an end requested through the API and any reason that a newer engine may add.
        default:
            return "it was ended";
    }
}

// The page's web process ended (a graphics driver, memory pressure): the
// back end measures and records on, and the page is loaded again to show it.
// A page whose process ends again soon after is loaded at a calmer pace, so
// that a fault at every load never turns into a storm of new processes.
void GtkWindowBackend::reload_after_end(WebKitWebProcessTerminationReason reason) {
    // The channel is told first, before a new load can begin for the next page.
    page_ended();
    const auto now = std::chrono::steady_clock::now();
    // Measured from one end to the next, against the previous value, so it must come before the
    // update below. With ends at 0, 4 and 20 seconds, the first reloads at once, the second waits
    // 5 seconds, and the third, 16 seconds after the second, reloads at once again. The steady
    // clock keeps changes of the system time out of this.
    const bool again_soon = last_page_end_ && now - *last_page_end_ < std::chrono::seconds(10);
    last_page_end_ = now;
    log::err(std::string("[host] the page's web process ended (") + termination_text(reason) +
             (again_soon ? "); loading the page again in 5 s" : "); loading the page again"));
    if (!again_soon) {
        load_start_page();
        return;
    }
    using Weak = std::weak_ptr<PageChannel>;
    // The backend may be gone when the timer fires, so it holds a weak pointer: if lock fails,
    // nothing is loaded. The cast back is valid because the pointer was taken from this very
    // object. GLib deletes the heap copy once the one-shot source is removed.
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, 5,
        [](gpointer p) -> gboolean {
            guard_callback([&] {
                if (auto window = static_cast<Weak*>(p)->lock())
                    std::static_pointer_cast<GtkWindowBackend>(window)->load_start_page();
            });
            return G_SOURCE_REMOVE;
        },
        new Weak(weak_from_this()), [](gpointer p) { delete static_cast<Weak*>(p); });
}

void GtkWindowBackend::open(const std::function<void(AppHandle)>& setup) {
    const AppHandle& handle = app();
    create_window();
    // Runs with the window already created but before run_window enters the main loop. An empty
    // `setup` is allowed.
    if (setup) setup(handle);
}

guint GtkWindowBackend::watch_present_requests() {
    // Source ids are never 0 in GLib, so 0 tells run_window that there is no watch to remove. Both
    // the descriptor and the function are needed.
    if (options_.present_requests < 0 || !options_.take_present_request) return 0;
    return g_unix_fd_add(
        options_.present_requests, G_IO_IN,
        [](gint, GIOCondition, gpointer self) -> gboolean {
            guard_callback([&] {
                auto* window = static_cast<GtkWindowBackend*>(self);
                // The request is taken before the window is looked at, so it is used up even when
                // there is no window to present.
                if (!window->options_.take_present_request() || !window->window_) return;
                gtk_window_present(GTK_WINDOW(window->window_));
                log::err("[host] Another start on this home: the window is brought to the front");
            });
            // Stays installed for later requests, until run_window removes it.
            return G_SOURCE_CONTINUE;
        },
        this);
}

void GtkWindowBackend::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    guard_callback([&] { static_cast<GtkWindowBackend*>(self)->handle_message(result); });
}

gboolean GtkWindowBackend::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer) {
    // TRUE tells WebKit that the decision was made here, FALSE leaves it to the engine's default.
    // New windows are refused whatever their address.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A missing address is checked as an empty one instead of skipping the check.
    std::string_view target = uri ? uri : "";
    if (may_navigate(target)) return FALSE;
    log::err("[host] refused navigation to " + echo_input(target));
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void GtkWindowBackend::on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer self) {
    // At the commit the new document replaces the old one, so the channel hears of it on first
    // loads, reloads and later navigations alike. The earlier and later stages of a load are
    // ignored.
    if (load_event == WEBKIT_LOAD_COMMITTED) static_cast<GtkWindowBackend*>(self)->page_committed();
}

void GtkWindowBackend::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                                 gpointer self) {
    guard_callback([&] { static_cast<GtkWindowBackend*>(self)->reload_after_end(reason); });
}

gboolean GtkWindowBackend::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    // Kept outside the lambda because guard_callback returns nothing.
    bool prevented = false;
    guard_callback([&] {
        WindowEvent event{WindowEventKind::CloseRequested};
        static_cast<GtkWindowBackend*>(self)->fire(event);
        prevented = event.close_prevented();
    });
    // TRUE stops GTK here and the window stays open. FALSE lets the default handling destroy it,
    // which leads on to on_destroy.
    return prevented ? TRUE : FALSE;
}

gboolean GtkWindowBackend::on_focus(GtkWidget*, GdkEventFocus* focus, gpointer self) {
    guard_callback([&] {
        // Serves both focus signals: `in` is nonzero when focus is gained and zero when it is
        // lost.
        WindowEvent event{WindowEventKind::Focused, focus->in != 0};
        static_cast<GtkWindowBackend*>(self)->fire(event);
    });
    // FALSE lets GTK go on with its own focus handling.
    return FALSE;
}

void GtkWindowBackend::on_destroy(GtkWidget*, gpointer self) {
    guard_callback([&] {
        auto* window = static_cast<GtkWindowBackend*>(self);
        // Cleared before the event is fired, so code that runs on it already finds the window
        // closed and does not touch dying widgets. Quitting comes last and lets run_window return
        // after the handlers are done.
        window->view_ = nullptr;
        window->window_ = nullptr;
        WindowEvent event{WindowEventKind::Destroyed};
        window->fire(event);
        gtk_main_quit();
    });
}

void GtkWindowBackend::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    // When the driver asks for a web view, it gets the existing one instead of a new one. WebKit
    // accepts only a view that was created as controlled by automation, which create_window sets
    // from the same option.
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer window) -> WebKitWebView* {
                         return static_cast<GtkWindowBackend*>(window)->view_;
                     }),
                     self);
}

}  // namespace

void run_window(const HostConfig& config, PageChannel::Handlers handlers, RunOptions options,
                const std::function<void(AppHandle)>& setup) {
    // Must be owned by a shared_ptr, since the delayed reload calls weak_from_this. This reference
    // keeps the backend alive for the whole main loop, as the signal handlers hold only a bare
    // pointer.
    auto window = std::make_shared<GtkWindowBackend>(config, std::move(handlers), options);
    window->open(setup);
    const guint present_watch = window->watch_present_requests();
    gtk_main();
    // The watch also holds a bare pointer to the backend, so it is removed before `window` goes
    // out of scope.
    if (present_watch) g_source_remove(present_watch);
}

}  // namespace tarvo::host
