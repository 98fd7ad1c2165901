#pragma once
// The host's whole plugin vocabulary (every command of every plugin, allowed
// or denied by name, and the plugins' default sets) and the capability of the
// window "main" resolved through it. The program admits a fixed list of keys;
// this derivation is the independent account of what that list must hold.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::app::vocabulary {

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

// The resolved capability: command key -> grants. Denials and scopes are empty.
class ResolvedCapability {
public:
    static ResolvedCapability for_main_window();

    // True when some grant admits the key for a window of that label loaded
    // from the page origin (local_origin) or from a remote address.
    bool allows(std::string_view key, std::string_view window_label, bool local_origin) const;

    const std::vector<PluginManifest>& manifests() const { return manifests_; }
    const std::map<std::string, std::vector<Grant>, std::less<>>& allowed_commands() const { return allowed_; }

private:
    std::vector<PluginManifest> manifests_;
    std::map<std::string, std::vector<Grant>, std::less<>> allowed_;
};

}  // namespace tarvo::app::vocabulary
