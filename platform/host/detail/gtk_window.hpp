// The GTK window backend: the web view, its page-file scheme, the window's
// geometry and the main loop. Everything page-side is the page channel's.
#pragma once

#include <functional>

#include "platform/host/builder.hpp"
#include "platform/host/detail/page_channel.hpp"

namespace tarvo::host {

// Opens the window, runs `setup` and then the main loop until the window is
// gone. GTK must be initialised.
void run_window(const HostConfig& config, PageChannel::Handlers handlers, RunOptions options,
                const std::function<void(AppHandle)>& setup);

}  // namespace tarvo::host
