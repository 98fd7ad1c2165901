/*
 * Turns a text posted by the page into a PageMessage, and turns answers and events into script
 * text for the page to evaluate. In the page, invoke files a promise under a fresh number and
 * posts that number ahead of the JSON; parse_message splits the two, and the resolve or reject
 * script names the same number so that settle finds the promise. The C++ functions keep no state:
 * pending calls and callbacks live in the page's maps.
 */
#include "platform/host/detail/bridge.hpp"

#include "platform/sys/base64.hpp"

namespace tarvo::host::bridge {
namespace {

// Largest id a page number holds exactly; larger ones would not round-trip.
constexpr std::uint64_t max_safe_integer = (std::uint64_t{1} << 53) - 1;

// Escapes text that is already JSON once more, so that it becomes a string literal: {"a":1} turns
// into "{\"a\":1}", which the page hands to JSON.parse.
std::string js_string(std::string_view json_text) {
    std::string out;
    out.reserve(json_text.size() + json_text.size() / 8 + 2);
    json::write_escaped(out, json_text);
    return out;
}

// `fn` goes in unescaped, so it must be a fixed method name. Settling call 5 with null gives
// window.__TARVO_IPC__.resolve(5,"null").
std::string call_script(std::string_view fn, std::uint64_t id, std::string_view json_text) {
    return "window.__TARVO_IPC__." + std::string(fn) + "(" + std::to_string(id) + "," + js_string(json_text) + ")";
}

}  // namespace

Result<PageMessage, MessageError> parse_message(std::string_view text) {
    // The id first: whatever follows it, the call it names gets an answer.
    const std::size_t colon = text.find(':');
    const std::string_view digits = text.substr(0, colon);
    // Without a colon, `digits` is the whole text, hence the npos test. Sixteen digits are as many
    // as max_safe_integer (9007199254740991) has, and they keep the sum below from overflowing 64
    // bits.
    if (colon == std::string_view::npos || digits.empty() || digits.size() > 16) {
        return fail(MessageError{std::nullopt, "bridge message has no valid id"});
    }
    std::uint64_t id = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return fail(MessageError{std::nullopt, "bridge message has no valid id"});
        id = id * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Still needed after the length test, as sixteen digits reach up to 9999999999999999.
    if (id > max_safe_integer) return fail(MessageError{std::nullopt, "bridge message has no valid id"});

    // From here on the id is known, so each failure carries it and the page's promise can be
    // rejected. A text that ends at the colon gives an empty view here, not an exception.
    auto parsed = json::parse(text.substr(colon + 1));
    if (!parsed.ok()) return fail(MessageError{id, "the call's arguments cannot be read: " + parsed.error().full()});
    json::Value& root = parsed.value();
    if (!root.is_object()) return fail(MessageError{id, "bridge message is not an object"});

    PageMessage msg;
    msg.id = id;
    const json::Value* cmd = root.find("cmd");
    if (!cmd || !cmd->is_string()) return fail(MessageError{msg.id, "bridge message has no command name"});
    msg.cmd = cmd->as_string();

    const json::Value* raw = root.find("raw");
    const json::Value* args = root.find("args");
    // Presence decides, not the value: a `raw` that is null or a number still selects this branch
    // and is refused as not being base64.
    if (raw) {
        if (args) return fail(MessageError{msg.id, "bridge message carries both args and raw"});
        auto bytes = raw->is_string() ? base64_decode(raw->as_string()) : std::nullopt;
        if (!bytes) return fail(MessageError{msg.id, "bridge message raw body is not base64 text"});
        msg.body = std::vector<std::uint8_t>(bytes->begin(), bytes->end());
    } else if (args) {
        // Taken over whatever its JSON type, so a command that needs an object has to check for
        // one itself, as event_listen does.
        msg.body = *args;
    } else {
        msg.body = json::Value(json::Object{});
    }
    return msg;
}

std::string resolve_script(std::uint64_t id, std::string_view json_text) {
    return call_script("resolve", id, json_text);
}

std::string reject_script(std::uint64_t id, std::string_view json_text) {
    return call_script("reject", id, json_text);
}

std::string event_script(std::uint64_t handler_id, std::string_view event, std::uint64_t event_id,
                         std::string_view payload_json) {
    std::string record = "{\"event\":";
    json::write_escaped(record, event);
    record += ",\"id\":" + std::to_string(event_id) + ",\"payload\":";
    // Inserted as it stands, so the payload must already be valid JSON, or JSON.parse throws in
    // the page. Event "tick" with id 3 and payload null gives
    // {"event":"tick","id":3,"payload":null}.
    record += payload_json;
    record += "}";
    return call_script("event", handler_id, record);
}

// The first line of the script makes a second run harmless, keeping the maps and counters of the
// first. postMessage and stringify are captured at the start, so page code that replaces them
// later does not alter the bridge. toBase64 works in pieces of 0x8000 bytes because apply passes
// each byte as an argument and engines limit their number. settle removes the entry before
// settling, so a second answer for the same id finds nothing; if posting throws, invoke removes
// the entry and rejects.
std::string_view bridge_script() {
    // Installed at document start in the top frame only; the help pages shown
    // in a frame never talk to the host.
    static constexpr std::string_view script = R"JS((() => {
  if (window.__TARVO_IPC__) return;
  const send = window.postMessage.bind(window);
  const stringify = JSON.stringify;
  const post = (id, m) => send({ __tarvoCall: id + ':' + stringify(m) }, '*');
  const pending = new Map();
  const callbacks = new Map();
  let nextCall = 1;
  let nextCallback = 1;
  const toBase64 = (bytes) => {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(s);
  };
  const settle = (id, text, ok) => {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    let value;
    try { value = JSON.parse(text); } catch (e) { p.reject(String(e)); return; }
    (ok ? p.resolve : p.reject)(value);
  };
  const ipc = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = nextCall++;
        pending.set(id, { resolve, reject });
        try {
          if (args instanceof ArrayBuffer) args = new Uint8Array(args);
          if (args instanceof Uint8Array) post(id, { cmd, raw: toBase64(args) });
          else post(id, { cmd, args: args === undefined ? {} : args });
        } catch (e) {
          pending.delete(id);
          reject(String(e));
        }
      });
    },
    transformCallback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) { callbacks.delete(id); },
    resolve(id, text) { settle(id, text, true); },
    reject(id, text) { settle(id, text, false); },
    event(handlerId, text) {
      const fn = callbacks.get(handlerId);
      if (fn) fn(JSON.parse(text));
    },
  };
  Object.defineProperty(window, '__TARVO_IPC__', { value: Object.freeze(ipc) });
})();)JS";
    return script;
}

// The type tests let the page's other messages to itself pass by; null is tested separately
// because its typeof is also 'object'.
std::string_view relay_script() {
    // Runs in the bridge's own world of the top frame. A frame that posts to
    // its parent is the message's source, not this window, and is ignored.
    static constexpr std::string_view script = R"JS((() => {
  const handler = window.webkit.messageHandlers.tarvo;
  window.addEventListener('message', (e) => {
    if (e.source !== window) return;
    const d = e.data;
    if (d === null || typeof d !== 'object' || typeof d.__tarvoCall !== 'string') return;
    handler.postMessage(d.__tarvoCall);
  });
})();)JS";
    return script;
}

}  // namespace tarvo::host::bridge
