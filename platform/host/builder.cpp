/*
 * Gathers the shared state and the hooks, then hands them to the window code. The setters only
 * store, and a second call replaces the first, so hooks must be in place before run.
 */
#include "platform/host/builder.hpp"

#include <gtk/gtk.h>

#include "platform/host/detail/gtk_window.hpp"

namespace tarvo::host {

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

Status Builder::run(HostConfig config, RunOptions options) {
    // gtk_init_check returns false without a display, where gtk_init would end the process.
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    run_window(config, PageChannel::Handlers{states_, invoke_handler_, window_event_handler_}, options, setup_);
    return {};
}

}  // namespace tarvo::host
