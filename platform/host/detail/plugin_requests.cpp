/*
 * Turns the body of a plugin call into a typed request, or into an error text naming the command
 * and what it expects. Small readers fetch one argument each and treat absent and null alike, so
 * the defaults in the request structs stand. The text and flag readers report a wrong type through
 * a shared `ok`, which the parsers test once per group. Nothing here opens a dialog or launches
 * anything.
 */
#include "platform/host/detail/plugin_requests.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace tarvo::host {
namespace {

using json::Value;

// The call's argument object, or nothing for a byte body or another value.
const Value* argument_object(const Body& body) {
    // The body is a variant; a JSON null, list or text gives nullptr just as bytes do.
    const auto* value = std::get_if<Value>(&body);
    return value && value->is_object() ? value : nullptr;
}

// An optional text argument: absent and null give nothing; `ok` turns false
// for any other kind of value.
std::optional<std::string> optional_text(const Value& args, std::string_view key, bool& ok) {
    // `ok` is never set back to true, so one flag can collect the result of several reads.
    const Value* v = args.find(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) {
        ok = false;
        return std::nullopt;
    }
    return v->as_string();
}

// Only real booleans count: absent and null mean false, while 1 or "true" clears `ok`.
bool optional_flag(const Value& args, std::string_view key, bool& ok) {
    const Value* v = args.find(key);
    if (!v || v->is_null()) return false;
    if (!v->is_bool()) {
        ok = false;
        return false;
    }
    return v->as_bool();
}

// An optional argument naming one of `choices`: sets `out` when present;
// false when it is present but names none of them.
template <class E>
bool pick(const Value& args, std::string_view key, std::initializer_list<std::pair<std::string_view, E>> choices,
          E& out) {
    // An absent argument is a success that leaves `out` alone, so the caller's default survives.
    // Names are compared exactly: "ok" does not match "Ok".
    const Value* v = args.find(key);
    if (!v || v->is_null()) return true;
    if (!v->is_string()) return false;
    for (const auto& [name, value] : choices) {
        if (v->as_string() == name) {
            out = value;
            return true;
        }
    }
    return false;
}

// For "dialog|open" the text begins "plugin:dialog|open ", the key the page itself used.
Failure<Error> refusal(std::string_view command, std::string_view text) {
    return fail("plugin:" + std::string(command) + " " + std::string(text));
}

// An empty list means that no filters were given; nullopt means that the argument is malformed.
// One bad entry refuses the whole list.
std::optional<std::vector<FileFilter>> file_filters(const Value& args) {
    std::vector<FileFilter> filters;
    const Value* list = args.find("filters");
    if (!list || list->is_null()) return filters;
    if (!list->is_array()) return std::nullopt;
    for (const Value& entry : list->as_array()) {
        // An entry that is no object yields two null pointers, so the single test below covers it
        // together with missing and wrongly typed members.
        const Value* name = entry.is_object() ? entry.find("name") : nullptr;
        const Value* extensions = entry.is_object() ? entry.find("extensions") : nullptr;
        if (!name || !name->is_string() || !extensions || !extensions->is_array()) return std::nullopt;
        FileFilter filter{name->as_string(), {}};
        for (const Value& extension : extensions->as_array()) {
            if (!extension.is_string()) return std::nullopt;
            std::string_view text = extension.as_string();
            // Removes one leading dot, since the dialog side adds "*." itself: ".tar.gz" is stored
            // as "tar.gz" and becomes "*.tar.gz".
            if (text.starts_with(".")) text.remove_prefix(1);
            filter.extensions.emplace_back(text);
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};

// Accepts http and https addresses with a host, and mailto addresses with a recipient part. In the
// character test the cast to unsigned char matters: where char is signed, bytes from 0x80 up would
// be negative and count as control characters.
bool openable_address(const std::string& address) {
    // No spaces or control characters: the address goes to another program.
    if (std::any_of(address.begin(), address.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; })) {
        return false;
    }
    // The encoded flag keeps percent escapes as written instead of decoding them. A failed parse
    // gives null, for which unique_ptr does not call the deleter.
    std::unique_ptr<GUri, UriDeleter> uri(g_uri_parse(address.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!uri) return false;
    const std::string scheme = g_uri_get_scheme(uri.get());  // lower case
    if (scheme == "http" || scheme == "https") {
        const char* host = g_uri_get_host(uri.get());
        // The host can be missing or present but empty, as when three slashes follow the scheme;
        // both are refused.
        return host && *host;
    }
    // A mailto address has no host; its recipient is the path. "mailto:" alone and
    // "mailto:?subject=x" both have an empty path and are refused.
    if (scheme == "mailto") return *g_uri_get_path(uri.get()) != '\0';
    return false;
}

}  // namespace

Result<MessageRequest> parse_message_request(const Body& body) {
    constexpr std::string_view command = "dialog|message";
    const Value* args = argument_object(body);
    // `args` may be null here; the check on `message` below then refuses the call, so `*args` is
    // valid from there on.
    const Value* message = args ? args->find("message") : nullptr;
    if (!message || !message->is_string()) return refusal(command, "expects `message`: the text to show");
    MessageRequest request;
    request.message = message->as_string();
    bool ok = true;
    request.title = optional_text(*args, "title", ok);
    request.ok_label = optional_text(*args, "okLabel", ok);
    request.cancel_label = optional_text(*args, "cancelLabel", ok);
    if (!ok) return refusal(command, "takes texts for `title`, `okLabel` and `cancelLabel`");

    // `request.kind` already holds Info and changes only when a known name is given; `buttons`
    // works the same way with Ok.
    if (!pick(*args, "kind",
              {{"info", MessageKind::Info}, {"warning", MessageKind::Warning}, {"error", MessageKind::Error}},
              request.kind)) {
        return refusal(command, "takes for `kind` one of \"info\", \"warning\" and \"error\"");
    }
    if (!pick(*args, "buttons",
              {{"Ok", MessageButtons::Ok}, {"OkCancel", MessageButtons::OkCancel}, {"YesNo", MessageButtons::YesNo}},
              request.buttons)) {
        return refusal(command, "takes for `buttons` one of \"Ok\", \"OkCancel\" and \"YesNo\"");
    }
    return request;
}

Result<FileRequest> parse_file_request(const Body& body, bool save) {
    const std::string_view command = save ? "dialog|save" : "dialog|open";
    // Static, so that `args` can point at it like at a real argument object; it is only ever read.
    static const Value no_arguments = Value(json::Object{});
    const Value* args = argument_object(body);
    // A call without arguments is a plain dialog; bytes are no arguments.
    if (!args) {
        const auto* value = std::get_if<Value>(&body);
        if (value && value->is_null())
            args = &no_arguments;
        else
            return refusal(command, "expects an argument object");
    }
    FileRequest request;
    bool ok = true;
    request.title = optional_text(*args, "title", ok);
    request.default_path = optional_text(*args, "defaultPath", ok);
    if (!ok) return refusal(command, "takes texts for `title` and `defaultPath`");
    // A save skips both flags without checking them, so even a wrongly typed `multiple` is ignored
    // and the defaults stay false.
    if (!save) {
        request.directory = optional_flag(*args, "directory", ok);
        request.multiple = optional_flag(*args, "multiple", ok);
        if (!ok) return refusal(command, "takes true or false for `directory` and `multiple`");
    }
    auto filters = file_filters(*args);
    if (!filters) return refusal(command, "takes for `filters` a list of {name, extensions: [texts]}");
    request.filters = std::move(*filters);
    return request;
}

Result<std::string> parse_shell_open(const Body& body) {
    constexpr std::string_view command = "shell|open";
    const Value* args = argument_object(body);
    const Value* path = args ? args->find("path") : nullptr;
    if (!path || !path->is_string()) return refusal(command, "expects `path`: the address to open");
    if (!openable_address(path->as_string())) {
        return refusal(command, "opens only http, https and mailto addresses");
    }
    // The text is returned as the page wrote it: a scheme in capitals passes the check, which sees
    // it in lower case, and stays in capitals.
    return path->as_string();
}

}  // namespace tarvo::host
