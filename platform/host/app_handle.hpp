// What the rest of the program sees of the host: the application handle, the
// page's calls and the window events.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/host/state_registry.hpp"
#include "platform/json/json.hpp"

namespace tarvo::host {

// What a call carries: a JSON value (normally an object) or raw bytes.
using Body = std::variant<tarvo::json::Value, std::vector<std::uint8_t>>;

// `text` as a JSON string value: the form of every refusal text.
std::string json_string(std::string_view text);

// One event on its way to the page. No window label: addressed to every
// window; a label: addressed to that window.
struct Emission {
    std::optional<std::string> window_label;
    std::string event;
    std::string payload_json;
};

// Where emissions go. The running host delivers them on its main loop; tests
// record them.
using EventSink = std::function<void(Emission)>;

// A cheap copyable handle to the running application, usable from any thread.
// Emitting never blocks: the host hands the event to its main loop.
class AppHandle {
public:
    AppHandle(std::shared_ptr<StateRegistry> states, EventSink sink);

    void emit(std::string_view event, std::string payload_json) const;
    void emit_to(std::string_view window_label, std::string_view event, std::string payload_json) const;

    StateRegistry& states() const { return *states_; }

private:
    std::shared_ptr<StateRegistry> states_;
    std::shared_ptr<const EventSink> sink_;
};

// Settles a call in the page: resolved with a JSON text, or rejected with a
// JSON value given as text.
using Responder = std::function<void(bool resolved, std::string json_text)>;

// One call of the page. Settles at most once: later resolve/reject calls are
// ignored. An answer that comes later (a dialog's, a paced login's) is given
// by whoever took the call over by moving it.
class Call {
public:
    Call(std::string name, Body body, AppHandle app, Responder responder, std::string window_label = "main");
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    // Takes the call over, e.g. to settle it later from a dialog's response or
    // another thread; the moved-from call counts as settled and answers nothing.
    Call(Call&& other) noexcept;
    Call& operator=(Call&&) = delete;

    std::string name;
    Body body;
    AppHandle app;
    std::string window_label;  // the calling window

    void resolve(std::string json_text);
    void reject(std::string json_value_text);
    bool settled() const { return settled_; }

private:
    Responder responder_;
    bool settled_ = false;
};

class Window {
public:
    Window(std::string label, AppHandle app) : label_(std::move(label)), app_(std::move(app)) {}

    const std::string& label() const { return label_; }
    const AppHandle& app_handle() const { return app_; }
    // Sends an event addressed to this window.
    void emit(std::string_view event, std::string payload_json) const {
        app_.emit_to(label_, event, std::move(payload_json));
    }

private:
    std::string label_;
    AppHandle app_;
};

enum class WindowEventKind { CloseRequested, Focused, Destroyed };

struct WindowEvent {
    explicit WindowEvent(WindowEventKind kind, bool focused = false) : kind(kind), focused(focused) {}

    WindowEventKind kind;
    bool focused;  // Focused: gained (true) or lost (false)

    // Only a close request can be prevented; the window then stays open.
    void prevent_close() { close_prevented_ = kind == WindowEventKind::CloseRequested; }
    bool close_prevented() const { return close_prevented_; }

private:
    bool close_prevented_ = false;
};

using WindowEventHandler = std::function<void(const Window&, WindowEvent&)>;

// The program's handler of the page's own commands: false when it does not
// know the command (the call is left untouched).
using InvokeHandler = std::function<bool(Call&)>;

}  // namespace tarvo::host
