// The arguments of the dialog plugin's commands and the shell plugin's open,
// read from a page call. The desktop side (GTK dialogs, the default handler)
// is in native_plugins.hpp.
//
//   invoke("plugin:dialog|message", {message, title?, kind?, buttons?, okLabel?, cancelLabel?})
//       -> true when the affirmative button was chosen, false for the other
//          one or when the dialog was closed (Escape, close button).
//       kind: "info" (default), "warning" or "error".
//       buttons: "Ok" (default; a plain message), "OkCancel" (confirm) or
//       "YesNo" (ask); okLabel / cancelLabel replace the button texts.
//   invoke("plugin:dialog|open", {title?, defaultPath?, directory?, multiple?, filters?})
//       -> null when cancelled, else the chosen path, or an array of paths
//          when `multiple` is true.
//   invoke("plugin:dialog|save", {title?, defaultPath?, filters?})
//       -> null when cancelled, else the chosen path (an existing file is
//          replaced only after the dialog's own confirmation).
//       filters: [{name, extensions: ["pdf", ...]}]; defaultPath: a folder to
//       start in, or a file path whose folder is shown and whose name is proposed.
//   invoke("plugin:shell|open", {path}) -> null once the desktop's default
//       handler was started. Only http, https and mailto addresses are opened.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/host/detail/bridge.hpp"
#include "platform/sys/result.hpp"

namespace tarvo::host {

enum class MessageKind { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo };

struct MessageRequest {
    std::string message;
    std::optional<std::string> title;
    MessageKind kind = MessageKind::Info;
    MessageButtons buttons = MessageButtons::Ok;
    std::optional<std::string> ok_label;
    std::optional<std::string> cancel_label;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

struct FileRequest {
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::vector<FileFilter> filters;
    bool directory = false;  // open only
    bool multiple = false;   // open only
};

// A refusal's error is the text the page's promise is rejected with.
Result<MessageRequest> parse_message_request(const Body& body);
// `save`: the save form, which takes neither `directory` nor `multiple`.
Result<FileRequest> parse_file_request(const Body& body, bool save);
// The address to open, or why it is not opened.
Result<std::string> parse_shell_open(const Body& body);

}  // namespace tarvo::host
