#include "platform/host/builder.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/host/native_plugins.hpp"
#include "platform/host/content_policy.hpp"
#include "platform/sys/echo_input.hpp"
#include "platform/sys/fatal.hpp"
#include "platform/sys/log.hpp"

namespace tarvo::host {
namespace {

constexpr std::string_view app_origin = "tarvo://localhost";

bool is_app_uri(std::string_view uri) {
    return uri == app_origin || (uri.starts_with(app_origin) && uri.substr(app_origin.size()).starts_with("/"));
}

// Everything the running window needs. Lives until `Builder::run` returns;
// work posted from other threads holds it weakly and is dropped after that.
class Runtime : public std::enable_shared_from_this<Runtime> {
public:
    Runtime(app::AppContext context, RunOptions options, std::shared_ptr<StateRegistry> states,
            InvokeHandler invoke_handler, WindowEventHandler window_handler)
        : context_(std::move(context)),
          options_(options),
          states_(std::move(states)),
          invoke_handler_(std::move(invoke_handler)),
          window_handler_(std::move(window_handler)),
          label_(context_.main_window().label) {}

    AppHandle make_app_handle() {
        return AppHandle(states_, [weak = weak_from_this(), main = main_thread_](Emission e) {
            on_main_thread(weak, main, [e = std::move(e)](Runtime& rt) { rt.deliver(e); });
        });
    }

    void open(const std::function<void(AppHandle)>& setup);

private:
    using Task = std::function<void(Runtime&)>;
    struct Posted {
        std::weak_ptr<Runtime> runtime;
        Task task;
    };

    // Runs `task` on the main thread: at once when already there, else from
    // the main loop (never blocking the caller).
    static void on_main_thread(const std::weak_ptr<Runtime>& weak, std::thread::id main, Task task) {
        if (std::this_thread::get_id() == main) {
            if (auto rt = weak.lock()) task(*rt);
            return;
        }
        post(weak, std::move(task));
    }

    static void post(const std::weak_ptr<Runtime>& weak, Task task) {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                auto* posted = static_cast<Posted*>(p);
                guard_callback([&] {
                    if (auto rt = posted->runtime.lock()) posted->task(*rt);
                });
                return G_SOURCE_REMOVE;
            },
            new Posted{weak, std::move(task)}, [](gpointer p) { delete static_cast<Posted*>(p); });
    }

    void evaluate(const std::string& script);
    void deliver(const Emission& e);
    void handle_message(WebKitJavascriptResult* result);
    Responder make_responder(std::uint64_t call_id);
    bool page_is_local() const;
    void fire(WindowEvent& event);
    void request_close(const std::string& label);
    std::optional<std::string> window_query(std::string_view command) const;
    void serve(WebKitURISchemeRequest* request);

    WebKitWebContext* create_web_context();
    void create_window();

    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);

    app::AppContext context_;
    RunOptions options_;
    std::shared_ptr<StateRegistry> states_;
    InvokeHandler invoke_handler_;
    WindowEventHandler window_handler_;
    std::string label_;
    std::thread::id main_thread_ = std::this_thread::get_id();
    std::optional<AppHandle> app_;

    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    EventListeners listeners_;
    // Counts committed page loads: answers meant for an earlier page are dropped.
    std::uint64_t page_generation_ = 0;
};

void Runtime::evaluate(const std::string& script) {
    if (!view_) return;
    webkit_web_view_evaluate_javascript(
        view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value) g_object_unref(value);
            if (error) {
                log::err(std::string("[host] page script failed: ") + error->message);
                g_error_free(error);
            }
        },
        nullptr);
}

void Runtime::deliver(const Emission& e) {
    for (const auto& d : listeners_.recipients(e.event, e.window_label)) {
        evaluate(bridge::event_script(d.handler_id, e.event, d.event_id, e.payload_json));
    }
}

Responder Runtime::make_responder(std::uint64_t call_id) {
    return [weak = weak_from_this(), main = main_thread_, generation = page_generation_, call_id](
               bool resolved, std::string text) {
        on_main_thread(weak, main, [=, text = std::move(text)](Runtime& rt) {
            if (rt.page_generation_ != generation) return;
            rt.evaluate(resolved ? bridge::resolve_script(call_id, text) : bridge::reject_script(call_id, text));
        });
    };
}

bool Runtime::page_is_local() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri && is_app_uri(uri);
}

void Runtime::handle_message(WebKitJavascriptResult* result) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    std::string text = raw ? raw : "";
    g_free(raw);

    auto parsed = bridge::parse_message(text);
    if (auto* error = std::get_if<bridge::MessageError>(&parsed)) {
        if (error->id) {
            make_responder(*error->id)(false, json_string(error->text));
        } else {
            log::err("[host] dropped a page message: " + error->text);
        }
        return;
    }
    auto& message = std::get<bridge::PageMessage>(parsed);
    Call call(std::move(message.cmd), std::move(message.body), *app_, make_responder(message.id), label_);
    CallRoute route{context_.permissions, page_is_local(), listeners_,
                    [this](const std::string& label) { request_close(label); },
                    [this](std::string_view command) { return window_query(command); }, invoke_handler_};
    route.native_plugin = [this](Call& c) { return answer_native_plugin(c, window_ ? GTK_WINDOW(window_) : nullptr); };
    route_call(call, route);
}

void Runtime::fire(WindowEvent& event) {
    if (window_handler_) window_handler_(Window(label_, *app_), event);
}

void Runtime::request_close(const std::string& label) {
    if (label != label_ || !window_) return;
    WindowEvent event{WindowEventKind::CloseRequested};
    fire(event);
    if (event.close_prevented()) return;
    // Not from inside the web view's own callback: it would be torn down under it.
    post(weak_from_this(), [](Runtime& rt) {
        if (rt.window_) gtk_widget_destroy(rt.window_);
    });
}

std::optional<std::string> Runtime::window_query(std::string_view command) const {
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

void Runtime::serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<app::PageResponse> response;
    if (uri && is_app_uri(uri) && context_.page_files) response = context_.page_files->resolve_request(path ? path : "");
    if (!response) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", uri ? uri : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* bytes = new std::vector<std::uint8_t>(std::move(response->bytes));
    gsize size = bytes->size();
    GBytes* body = g_bytes_new_with_free_func(bytes->data(), size,
                                              [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                              bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(reply, std::string(response->mime_type).c_str());
    webkit_uri_scheme_response_set_status(reply, 200, nullptr);
    if (context_.content_security_policy) {
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), size);
        const std::string policy = document_policy(*context_.content_security_policy, response->mime_type, text);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
        webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
    }
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
    g_object_unref(stream);
    g_bytes_unref(body);
}

WebKitWebContext* Runtime::create_web_context() {
    // Page storage lives in the application's own per-user folders.
    gchar* data_dir = g_build_filename(g_get_user_data_dir(), context_.identifier.c_str(), nullptr);
    gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), context_.identifier.c_str(), nullptr);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir,
                                                                    "base-cache-directory", cache_dir, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_free(data_dir);
    g_free(cache_dir);
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    webkit_web_context_register_uri_scheme(
        web_context, "tarvo",
        [](WebKitURISchemeRequest* request, gpointer self) {
            guard_callback([&] { static_cast<Runtime*>(self)->serve(request); });
        },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "tarvo");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tarvo");

    if (options_.automation) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    return web_context;
}

void Runtime::create_window() {
    const app::WindowConfig& config = context_.main_window();
    WebKitWebContext* web_context = create_web_context();

    // The message handler exists only in the bridge's own world, where no page
    // script runs; the relay there is installed in the top frame alone.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string handler(bridge::message_handler_name);
    std::string world(bridge::bridge_world_name);
    webkit_user_content_manager_register_script_message_handler_in_world(content, handler.c_str(), world.c_str());
    g_signal_connect(content, ("script-message-received::" + handler).c_str(), G_CALLBACK(on_script_message), this);
    std::string bridge_source(bridge::bridge_script());
    WebKitUserScript* script =
        webkit_user_script_new(bridge_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    std::string relay_source(bridge::relay_script());
    WebKitUserScript* relay =
        webkit_user_script_new_for_world(relay_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
    webkit_user_content_manager_add_script(content, relay);
    webkit_user_script_unref(relay);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                         content, "settings", settings, "is-controlled-by-automation",
                                         options_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(web_context);  // the view keeps it
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(window_);
    // The page's document title never reaches the title bar: nothing connects it.
    gtk_window_set_title(w, config.title.c_str());
    gtk_window_set_default_size(w, static_cast<gint>(config.width), static_cast<gint>(config.height));
    GdkGeometry hints{};
    int hint_mask = 0;
    if (config.min_width || config.min_height) {
        hints.min_width = static_cast<gint>(config.min_width.value_or(0));
        hints.min_height = static_cast<gint>(config.min_height.value_or(0));
        hint_mask |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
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

    const app::WindowIcon& icon = context_.default_window_icon;
    if (icon.width && icon.height && icon.rgba.size() == std::size_t{icon.width} * icon.height * 4) {
        // The pixels are constant data of the program: used in place.
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                     static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                     static_cast<int>(icon.width * 4), nullptr, nullptr);
        gtk_window_set_icon(w, pixbuf);
        g_object_unref(pixbuf);
    }

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

    std::string start = std::string(app_origin) + "/" + config.url;
    webkit_web_view_load_uri(view_, start.c_str());
    if (config.visible) gtk_widget_show_all(window_);
}

void Runtime::open(const std::function<void(AppHandle)>& setup) {
    app_ = make_app_handle();
    create_window();
    if (setup) setup(*app_);
}

void Runtime::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    guard_callback([&] { static_cast<Runtime*>(self)->handle_message(result); });
}

gboolean Runtime::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view target = uri ? uri : "";
    if (is_app_uri(target) || target == "about:blank" || target == "about:srcdoc") return FALSE;
    log::err("[host] refused navigation to " + echo_input(target));
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void Runtime::on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer self) {
    if (load_event != WEBKIT_LOAD_COMMITTED) return;
    auto* rt = static_cast<Runtime*>(self);
    ++rt->page_generation_;
    rt->listeners_.clear();
}

gboolean Runtime::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    bool prevented = false;
    guard_callback([&] {
        WindowEvent event{WindowEventKind::CloseRequested};
        static_cast<Runtime*>(self)->fire(event);
        prevented = event.close_prevented();
    });
    return prevented ? TRUE : FALSE;
}

gboolean Runtime::on_focus(GtkWidget*, GdkEventFocus* focus, gpointer self) {
    guard_callback([&] {
        WindowEvent event{WindowEventKind::Focused, focus->in != 0};
        static_cast<Runtime*>(self)->fire(event);
    });
    return FALSE;
}

void Runtime::on_destroy(GtkWidget*, gpointer self) {
    guard_callback([&] {
        auto* rt = static_cast<Runtime*>(self);
        rt->view_ = nullptr;
        rt->window_ = nullptr;
        WindowEvent event{WindowEventKind::Destroyed};
        rt->fire(event);
        gtk_main_quit();
    });
}

void Runtime::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer rt) -> WebKitWebView* {
                         return static_cast<Runtime*>(rt)->view_;
                     }),
                     self);
}

}  // namespace

void end_after_escaped_exception(std::exception_ptr e) noexcept {
    report_escaped_exception(e);  // says nothing for a panic: its hook already ran
    std::fflush(nullptr);
    std::_Exit(101);
}

Builder::Builder() : states_(std::make_shared<StateRegistry>()) {}

Builder& Builder::setup(std::function<void(AppHandle)> hook) {
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    invoke_handler_ = std::move(handler);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
    window_event_handler_ = std::move(handler);
    return *this;
}

void Builder::run(app::AppContext context, RunOptions options) {
    if (context.windows.empty()) throw std::runtime_error("the application context describes no window");
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
    auto runtime = std::make_shared<Runtime>(std::move(context), options, states_, invoke_handler_,
                                             window_event_handler_);
    runtime->open(setup_);
    gtk_main();
}

}  // namespace tarvo::host
