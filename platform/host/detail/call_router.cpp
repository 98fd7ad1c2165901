/*
 * Decides who answers a page call. Names with the plugin prefix must pass the permission check and
 * then go to the event table, the close request, the window queries or the native plugin, in that
 * order; other names go to the program's handler. Both handlers tell by their return value whether
 * they took the call, and a call that nobody takes is rejected, so the page's promise does not
 * stay pending.
 */
#include "platform/host/detail/call_router.hpp"

#include <optional>

#include "platform/sys/echo_input.hpp"

namespace tarvo::host {
namespace {

constexpr std::string_view plugin_prefix = "plugin:";

// An unsigned integer argument, or nothing.
std::optional<std::uint64_t> count_arg(const json::Value& args, std::string_view key) {
    const json::Value* v = args.find(key);
    // The sign is kept apart from the magnitude, so without the last test -3 would pass as 3.
    if (!v || !v->is_integer() || v->as_integer().negative) return std::nullopt;
    return v->as_integer().magnitude;
}

// The result points into `args`, so it must not be used once the call's body has been changed or
// moved away.
const std::string* text_arg(const json::Value& args, std::string_view key) {
    const json::Value* v = args.find(key);
    return v && v->is_string() ? &v->as_string() : nullptr;
}

void reject_text(Call& call, std::string_view text) {
    call.reject(json_string(text));
}

void event_listen(Call& call, const CallRoute& route) {
    const auto* args = std::get_if<json::Value>(&call.body);
    if (!args || !args->is_object()) return reject_text(call, "plugin:event|listen expects an argument object");
    const std::string* event = text_arg(*args, "event");
    if (!event || !valid_event_name(*event)) {
        return reject_text(call, "plugin:event|listen: event names hold only letters, digits, `-`, `/`, `:` and `_`");
    }
    auto handler = count_arg(*args, "handler");
    if (!handler) return reject_text(call, "plugin:event|listen: `handler` must be a callback id");

    std::optional<std::string> window_label;
    // A null target counts as absent: the label stays empty and the listener hears every emission
    // of the event.
    if (const json::Value* target = args->find("target"); target && !target->is_null()) {
        const std::string* kind = target->is_object() ? text_arg(*target, "kind") : nullptr;
        if (!kind) return reject_text(call, "plugin:event|listen: `target` must name its kind");
        // Kinds other than "Any" are not told apart; {kind: "Window", label: "main"} simply yields
        // the label "main".
        if (*kind != "Any") {
            const std::string* label = text_arg(*target, "label");
            if (!label) return reject_text(call, "plugin:event|listen: a window target needs a `label`");
            window_label = *label;
        }
    }
    std::uint64_t id = route.listeners.listen(*event, std::move(window_label), *handler);
    call.resolve(std::to_string(id));
}

void event_unlisten(Call& call, const CallRoute& route) {
    const auto* args = std::get_if<json::Value>(&call.body);
    const std::string* event = args ? text_arg(*args, "event") : nullptr;
    auto event_id = args ? count_arg(*args, "eventId") : std::nullopt;
    if (!event || !event_id) return reject_text(call, "plugin:event|unlisten expects `event` and `eventId`");
    // The outcome is not looked at, so the page gets null whether or not the id was still
    // registered.
    route.listeners.unlisten(*event, *event_id);
    call.resolve("null");
}

void plugin_call(Call& call, const CallRoute& route) {
    // With no permission function set, every plugin call is refused. The check comes before the
    // name is looked at, so a refusal does not reveal whether the command exists.
    if (!route.permissions || !route.permissions(call.name, call.window_label, route.local_origin)) {
        return reject_text(call, "Command " + echo_input(call.name) + " not allowed by ACL");
    }
    if (call.name == "plugin:event|listen") return event_listen(call, route);
    if (call.name == "plugin:event|unlisten") return event_unlisten(call, route);
    if (call.name == "plugin:window|close") {
        // Settle first: a close that goes through takes the page with it.
        std::string label = call.window_label;
        call.resolve("null");
        if (route.request_close) route.request_close(label);
        return;
    }
    constexpr std::string_view window_prefix = "plugin:window|";
    if (call.name.starts_with(window_prefix) && route.window_query) {
        // The query gets the bare name, for example "title" for "plugin:window|title"; an empty
        // answer lets the call go on to the native plugin.
        if (auto answer = route.window_query(std::string_view(call.name).substr(window_prefix.size()))) {
            return call.resolve(std::move(*answer));
        }
    }
    // After true the call may have been moved away to be answered later, so it is not touched
    // again here.
    if (route.native_plugin && route.native_plugin(call)) return;
    reject_text(call, "plugin command " + echo_input(call.name) + " is not available in this program");
}

}  // namespace

void route_call(Call& call, const CallRoute& route) {
    if (call.name.starts_with(plugin_prefix)) return plugin_call(call, route);
    // A handler that moves the call out must return true; after false, the rejection below would
    // fall on the moved-from call and be ignored.
    if (route.invoke_handler && route.invoke_handler(call)) return;
    reject_text(call, "command " + echo_input(call.name) + " not found");
}

}  // namespace tarvo::host
