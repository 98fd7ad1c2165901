// Puts the application together and runs it: one GTK window holding the web
// view that shows the page files, the page's calls and events, and the close
// guard.
#pragma once

#include <functional>
#include <memory>

#include "platform/host/app_handle.hpp"
#include "platform/host/host_config.hpp"
#include "platform/sys/result.hpp"

namespace tarvo::host {

struct RunOptions {
    // Lets WebKitWebDriver drive the window. For tests only.
    bool automation = false;
    // A descriptor that becomes readable when a later start on the same home
    // asks for the window (-1: none); `take_present_request` then takes the
    // request and tells whether to bring the window to the front.
    int present_requests = -1;
    std::function<bool()> take_present_request;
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

    // Opens the configured window on `tarvo://localhost/` and runs the main
    // loop until the window is gone. Fails when the display cannot be opened.
    Status run(HostConfig config, RunOptions options = {});

private:
    std::shared_ptr<StateRegistry> states_;
    std::function<void(AppHandle)> setup_;
    InvokeHandler invoke_handler_;
    WindowEventHandler window_event_handler_;
};

}  // namespace tarvo::host
