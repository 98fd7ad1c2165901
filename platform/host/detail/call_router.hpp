// Where a page call goes: plugin keys pass the permission check and reach the
// host's few built-in plugin commands; every other name goes to the program's
// command handler. Every call leaves here settled, or taken over (by a dialog
// or the program's handler) to be settled later.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/app_handle.hpp"
#include "platform/host/detail/event_listeners.hpp"
#include "platform/host/host_config.hpp"

namespace tarvo::host {

struct CallRoute {
    const PermissionCheck& permissions;
    bool local_origin;  // the calling page came from the app's own origin
    EventListeners& listeners;
    // Asks to close the window with that label, through its close guard.
    std::function<void(const std::string& window_label)> request_close;
    // Answers a read-only query of the window plugin ("title", "inner_size")
    // with its JSON result; nothing for a query the host does not offer.
    std::function<std::optional<std::string>(std::string_view command)> window_query;
    const InvokeHandler& invoke_handler;
    // Answers the plugin commands done with the desktop's own facilities
    // (dialogs, opening an address); false for a key it does not offer.
    std::function<bool(Call&)> native_plugin = {};
};

void route_call(Call& call, const CallRoute& route);

}  // namespace tarvo::host
