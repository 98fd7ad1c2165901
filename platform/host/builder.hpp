// Puts the application together and runs it: one GTK window holding the web
// view that shows the page files, the page's calls and events, and the close
// guard.
#pragma once

#include <exception>
#include <functional>
#include <memory>

#include "app/context.hpp"
#include "platform/host/app_handle.hpp"
#include "platform/host/call_router.hpp"

namespace tarvo::host {

struct RunOptions {
    // Lets WebKitWebDriver drive the window. For tests only.
    bool automation = false;
};

class Builder {
public:
    Builder();

    template <class T>
    Builder& manage(std::shared_ptr<T> state) {
        states_->manage<T>(std::move(state));
        return *this;
    }
    // Runs once on the main thread after the window exists, before the loop.
    Builder& setup(std::function<void(AppHandle)> hook);
    Builder& invoke_handler(InvokeHandler handler);
    Builder& on_window_event(WindowEventHandler handler);

    // Opens the context's main window on `tarvo://localhost/` and runs the
    // main loop until the window is gone. Throws std::runtime_error when the
    // display cannot be opened.
    void run(app::AppContext context, RunOptions options = {});

private:
    std::shared_ptr<StateRegistry> states_;
    std::function<void(AppHandle)> setup_;
    InvokeHandler invoke_handler_;
    WindowEventHandler window_event_handler_;
};

// Ends the process with status 101 after an exception escaped a callback: a
// panic's hook has already reported it, anything else is reported first.
[[noreturn]] void end_after_escaped_exception(std::exception_ptr e) noexcept;

// Runs `fn` at a C callback boundary: an exception must never unwind through
// GTK frames.
template <class Fn>
void guard_callback(Fn&& fn) noexcept {
    try {
        fn();
    } catch (...) {
        end_after_escaped_exception(std::current_exception());
    }
}

}  // namespace tarvo::host
