#pragma once
// What the page may call of the host's built-in plugin commands. Keys have the
// form "plugin:<plugin>|<command>" (e.g. "plugin:window|close"); the program's
// own commands are never checked against this table.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::app {

// One named permission of a plugin: the commands it allows or denies.
struct Permission {
    std::string name;  // "allow-set-title", "deny-close", ...
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// A named group of permissions (a plugin's "default" set).
struct PermissionSet {
    std::string name;
    std::vector<std::string> permissions;  // names, qualified where they leave the plugin
};

// The permission vocabulary of one plugin ("core:window", "dialog", ...).
struct PluginManifest {
    std::string key;
    std::vector<Permission> permissions;
    std::optional<PermissionSet> default_set;
};

enum class ExecutionContext { Local, Remote };

// Who a permission was granted to.
struct Grant {
    ExecutionContext context = ExecutionContext::Local;
    std::vector<std::string> windows;  // label patterns
};

// The resolved table: command key -> grants. Denials and scopes are empty in
// this program and application commands are not checked.
class PermissionTable {
public:
    static PermissionTable for_main_window();

    // True when some grant admits the key for a window of that label loaded
    // from the page origin (local_origin) or from a remote address.
    bool allows(std::string_view key, std::string_view window_label, bool local_origin) const;

    const std::vector<PluginManifest>& manifests() const { return manifests_; }
    const std::map<std::string, std::vector<Grant>, std::less<>>& allowed_commands() const {
        return allowed_;
    }
    bool application_commands_checked() const { return false; }

private:
    std::vector<PluginManifest> manifests_;
    std::map<std::string, std::vector<Grant>, std::less<>> allowed_;
};

}  // namespace tarvo::app
