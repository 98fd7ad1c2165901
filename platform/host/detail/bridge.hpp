// The message bridge between the page and the host.
//
// The host installs two small internal scripts into the top frame of every
// page it loads, before the page's own scripts run:
// - in the page's own script world, the frozen object `window.__TARVO_IPC__`;
//   the page's own client (`invoke`, `listen`) is built on it and nothing else
//   is made global;
// - in a script world of its own (`bridge_world_name`), a relay that alone
//   sees the message handler. Frames never get the relay, and page script of
//   any frame cannot reach a script world other than its own, so no frame but
//   the top one can post a call to the host. (A frame of the page's own
//   origin can still use the top frame's `__TARVO_IPC__`, as any of the
//   page's own code can; the content-security policy keeps other origins out
//   of frames.)
//
//   __TARVO_IPC__.invoke(cmd, args) -> Promise
//       Sends one call. `args` is any JSON-serialisable value (the commands
//       take an object with camelCase keys; omitted = {}); a Uint8Array or
//       ArrayBuffer is sent as a raw byte body instead. The promise resolves
//       with the host's JSON answer (already parsed) and rejects with the
//       host's JSON error value (for every refusal a plain string).
//   __TARVO_IPC__.transformCallback(fn) -> integer handler id
//   __TARVO_IPC__.unregisterCallback(id)
//       A table of page functions the host may call back by id (events).
//
// Wire format, page -> host: `invoke` hands one text per call to the relay
// as `window.postMessage({__tarvoCall: text}, '*')`; the relay passes on the
// texts posted by its own window (never a frame's) unchanged, as
//   window.webkit.messageHandlers.tarvo.postMessage(text)
// where text is N + ":" + JSON.stringify(m), with m one of
//   {"cmd": "greet", "args": {"name": "x"}}
//   {"cmd": "save_thing", "raw": "<standard base64 of the bytes>"}
// N is a non-negative integer (decimal digits) unique among the page's
// unsettled calls. It stands before the JSON so that the host can answer the
// call even when the rest cannot be read (a lone surrogate in a text, nesting
// deeper than the reader takes): such a call is rejected with the reader's
// error text.
//
// Wire format, host -> page (evaluated in the top frame; the second argument
// is always a JS string holding JSON text, so no answer can inject script):
//   __TARVO_IPC__.resolve(N, "<json answer>")
//   __TARVO_IPC__.reject(N, "<json error value>")
//   __TARVO_IPC__.event(H, "{\"event\":name,\"id\":E,\"payload\":<json>}")
// where H is a handler id registered through plugin:event|listen and E the
// event id that call answered. Answers to calls of a page that has since been
// reloaded are dropped by the host.
//
// Events:
//   invoke("plugin:event|listen", {event, target?, handler: H}) -> E
//       event: letters, digits, "-", "/", ":", "_". target absent or
//       {kind: "Any"}: every emission of that event; {kind: "WebviewWindow"
//       (or "Window", "Webview"), label: "main"}: only emissions addressed to
//       that window or to everyone.
//   invoke("plugin:event|unlisten", {event, eventId: E}) -> null
//       (then the page drops H with unregisterCallback).
//   A reload of the page drops all of its subscriptions.
// Closing: invoke("plugin:window|close") asks to close the calling window; it
// takes the same road as the title bar's close button, so the back end may
// prevent it (the promise resolves with null either way).
//
// Note for the page's client: build `invoke` directly on
// `__TARVO_IPC__.invoke`, and `listen` on transformCallback + the listen call
// above (resolve with an async unlisten function that calls unlisten and then
// unregisterCallback). Plugin keys are checked against the permission table;
// a refused key rejects with "Command <key> not allowed by ACL".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/host/app_handle.hpp"

namespace tarvo::host::bridge {

// Name of the script message handler the relay posts to.
inline constexpr std::string_view message_handler_name = "tarvo";
// The script world that holds the relay and the message handler.
inline constexpr std::string_view bridge_world_name = "tarvo-bridge";

struct PageMessage {
    std::uint64_t id = 0;
    std::string cmd;
    Body body;
};

// A message that cannot become a call. `id` is known when the message named
// one, so the page's promise can still be rejected with `text`.
struct MessageError {
    std::optional<std::uint64_t> id;
    std::string text;
};

Result<PageMessage, MessageError> parse_message(std::string_view text);

// Scripts that settle a call or deliver an event in the page.
std::string resolve_script(std::uint64_t id, std::string_view json_text);
std::string reject_script(std::uint64_t id, std::string_view json_text);
std::string event_script(std::uint64_t handler_id, std::string_view event, std::uint64_t event_id,
                         std::string_view payload_json);

// The internal scripts installed into every page: the page's bridge object,
// and the relay for the bridge's own world.
std::string_view bridge_script();
std::string_view relay_script();

}  // namespace tarvo::host::bridge
