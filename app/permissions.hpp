#pragma once
// What the page may call of the host's built-in plugin commands. Keys have the
// form "plugin:<plugin>|<command>" (e.g. "plugin:window|close"); the program's
// own commands are never checked against this table.

#include <span>
#include <string_view>

namespace tarvo::app {

// Admits the page of the window "main", loaded from the program's own origin,
// to a fixed list of plugin commands; everyone else gets nothing.
class PermissionTable {
public:
    static PermissionTable for_main_window() { return {}; }

    // True when the key is admitted for a window of that label loaded from
    // the page origin (local_origin) or from a remote address.
    bool allows(std::string_view key, std::string_view window_label, bool local_origin) const;

    // Every admitted key, sorted.
    std::span<const std::string_view> admitted_keys() const;
    bool application_commands_checked() const { return false; }
};

}  // namespace tarvo::app
