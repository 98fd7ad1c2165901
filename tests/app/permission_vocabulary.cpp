/*
 * Builds the table of commands that the page in the window "main" may call, and answers queries
 * against it. The lists of plugin commands are turned into manifests of named allow and deny
 * permissions; a resolver then expands the references of the window's capability through these
 * manifests into command keys. Each key is stored with a grant for local callers in "main", and a
 * query succeeds only if a grant fits its key, origin and window. A reference that the manifests
 * cannot resolve throws std::logic_error while the table is built, so a mistyped name does not
 * pass as a missing permission.
 */
#include "tests/app/permission_vocabulary.hpp"

#include <set>
#include <stdexcept>

namespace tarvo::app::vocabulary {

namespace {

// A plugin's commands, and which of them its default set allows. The names
// are the host's own plugin vocabulary.
struct PluginCommands {
    // The plugin part of a permission reference. Core plugins carry the prefix "core:" here, which
    // command_key takes off again.
    std::string_view key;
    // Spelled with underscores, as in command keys; the permission names made from them have
    // hyphens.
    std::vector<std::string_view> commands;
    // May also hold alias names, such as "ask". Each entry needs a command or an alias of that
    // name, or resolving the default set throws.
    std::vector<std::string_view> default_commands;
};

// Permissions that allow a command under another name.
struct PermissionAlias {
    // Compared with the whole plugin key, so an alias for a core plugin would have to include
    // "core:".
    std::string_view plugin;
    // Becomes the permission name, while the command below is what that permission allows.
    std::string_view name;
    std::string_view command;
};

// The list is built on the first call and kept until the program ends, so the returned reference
// stays valid. The views in it point to string literals, which live as long.
const std::vector<PluginCommands>& plugin_commands() {
    static const std::vector<PluginCommands> plugins = [] {
        const std::vector<std::string_view> event{"emit", "emit_to", "listen", "unlisten"};
        const std::vector<std::string_view> image{"from_bytes", "from_path", "new", "rgba", "size"};
        const std::vector<std::string_view> menu{"append",
                                                 "create_default",
                                                 "get",
                                                 "insert",
                                                 "is_checked",
                                                 "is_enabled",
                                                 "items",
                                                 "new",
                                                 "popup",
                                                 "prepend",
                                                 "remove",
                                                 "remove_at",
                                                 "set_accelerator",
                                                 "set_as_app_menu",
                                                 "set_as_help_menu_for_nsapp",
                                                 "set_as_window_menu",
                                                 "set_as_windows_menu_for_nsapp",
                                                 "set_checked",
                                                 "set_enabled",
                                                 "set_icon",
                                                 "set_text",
                                                 "text"};
        const std::vector<std::string_view> path{"basename", "dirname",   "extname", "is_absolute",
                                                 "join",     "normalize", "resolve", "resolve_directory"};
        const std::vector<std::string_view> resources{"close"};
        const std::vector<std::string_view> tray{"get_by_id",
                                                 "new",
                                                 "remove_by_id",
                                                 "set_icon",
                                                 "set_icon_as_template",
                                                 "set_menu",
                                                 "set_show_menu_on_left_click",
                                                 "set_temp_dir_path",
                                                 "set_title",
                                                 "set_tooltip",
                                                 "set_visible"};
        const std::vector<std::string_view> app_default{"bundle_type",       "identifier",      "name",
                                                        "register_listener", "remove_listener", "version",
                                                        "framework_version"};
        // Starting from a copy of the default list keeps every default command among the plugin's
        // commands; the webview and window lists are made the same way.
        std::vector<std::string_view> app = app_default;
        app.insert(app.end(), {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers",
                               "remove_data_store", "set_app_theme", "set_dock_visibility"});
        const std::vector<std::string_view> webview_default{"get_all_webviews", "webview_position", "webview_size",
                                                            "internal_toggle_devtools"};
        std::vector<std::string_view> webview = webview_default;
        webview.insert(webview.end(), {"clear_all_browsing_data", "create_webview", "create_webview_window", "print",
                                       "reparent", "set_webview_auto_resize", "set_webview_background_color",
                                       "set_webview_focus", "set_webview_position", "set_webview_size",
                                       "set_webview_zoom", "webview_close", "webview_hide", "webview_show"});
        // The window default set holds the read-only queries and the
        // internal maximise toggle; everything that changes a window is
        // outside it.
        const std::vector<std::string_view> window_default{"available_monitors",
                                                           "current_monitor",
                                                           "cursor_position",
                                                           "get_all_windows",
                                                           "inner_position",
                                                           "inner_size",
                                                           "is_always_on_top",
                                                           "is_closable",
                                                           "is_decorated",
                                                           "is_enabled",
                                                           "is_focused",
                                                           "is_fullscreen",
                                                           "is_maximizable",
                                                           "is_maximized",
                                                           "is_minimizable",
                                                           "is_minimized",
                                                           "is_resizable",
                                                           "is_visible",
                                                           "monitor_from_point",
                                                           "outer_position",
                                                           "outer_size",
                                                           "primary_monitor",
                                                           "scale_factor",
                                                           "theme",
                                                           "title",
                                                           "internal_toggle_maximize"};
        std::vector<std::string_view> window = window_default;
        // Closing is among these commands, so the default set does not cover it and the capability
        // has to name it separately.
        window.insert(window.end(), {"close",
                                     "center",
                                     "create",
                                     "destroy",
                                     "hide",
                                     "maximize",
                                     "minimize",
                                     "request_user_attention",
                                     "show",
                                     "start_dragging",
                                     "start_resize_dragging",
                                     "toggle_maximize",
                                     "unmaximize",
                                     "unminimize",
                                     "set_always_on_bottom",
                                     "set_always_on_top",
                                     "set_background_color",
                                     "set_badge_count",
                                     "set_badge_label",
                                     "set_closable",
                                     "set_content_protected",
                                     "set_cursor_grab",
                                     "set_cursor_icon",
                                     "set_cursor_position",
                                     "set_cursor_visible",
                                     "set_decorations",
                                     "set_effects",
                                     "set_enabled",
                                     "set_focus",
                                     "set_focusable",
                                     "set_fullscreen",
                                     "set_icon",
                                     "set_ignore_cursor_events",
                                     "set_max_size",
                                     "set_maximizable",
                                     "set_min_size",
                                     "set_minimizable",
                                     "set_overlay_icon",
                                     "set_position",
                                     "set_progress_bar",
                                     "set_resizable",
                                     "set_shadow",
                                     "set_simple_fullscreen",
                                     "set_size",
                                     "set_size_constraints",
                                     "set_skip_taskbar",
                                     "set_theme",
                                     "set_title",
                                     "set_title_bar_style",
                                     "set_visible_on_all_workspaces"});
        const std::vector<std::string_view> dialog{"message", "open", "save"};
        const std::vector<std::string_view> shell{"execute", "kill", "open", "spawn", "stdin_write"};
        // Each row holds the key, the commands and the default set. Where one list stands twice,
        // the default set allows all of the plugin's commands; for the shell it allows one of
        // five.
        return std::vector<PluginCommands>{
            {"core:app", app, app_default},
            {"core:event", event, event},
            {"core:image", image, image},
            {"core:menu", menu, menu},
            {"core:path", path, path},
            {"core:resources", resources, resources},
            {"core:tray", tray, tray},
            {"core:webview", webview, webview_default},
            {"core:window", window, window_default},
            // "ask" and "confirm" travel as messages.
            {"dialog", dialog, {"ask", "confirm", "message", "save", "open"}},
            {"shell", shell, {"open"}},
        };
    }();
    return plugins;
}

// Because of these rows "dialog:allow-ask" yields the key "plugin:dialog|message"; a key
// "plugin:dialog|ask" does not arise.
constexpr PermissionAlias kAliases[] = {
    {"dialog", "ask", "message"},
    {"dialog", "confirm", "message"},
};

// Turns a command name into the ending of its permission names: "set_icon" becomes "set-icon",
// which then gives "allow-set-icon" and "deny-set-icon".
std::string permission_suffix(std::string_view command) {
    std::string out(command);
    for (char& c : out) {
        if (c == '_') c = '-';
    }
    return out;
}

// Gives each command and each alias a pair of permissions, one that allows and one that denies.
// For "close" of "core:window" these are "allow-close" and "deny-close", both holding the command
// "close" unchanged.
std::vector<PluginManifest> build_manifests() {
    std::vector<PluginManifest> manifests;
    for (const PluginCommands& plugin : plugin_commands()) {
        // The default set is present from the start, though empty, so the loop below may append to
        // it without a test.
        PluginManifest manifest{std::string(plugin.key), {}, PermissionSet{"default", {}}};
        // Works on the manifest by reference, so it may be called only before the manifest is
        // moved into the list at the end of the round.
        const auto add = [&](std::string_view name, std::string_view command) {
            const std::string suffix = permission_suffix(name);
            manifest.permissions.push_back({"allow-" + suffix, {std::string(command)}, {}});
            manifest.permissions.push_back({"deny-" + suffix, {}, {std::string(command)}});
        };
        for (std::string_view command : plugin.commands) add(command, command);
        // Without these pairs the members "allow-ask" and "allow-confirm" of the dialog's default
        // set would name no permission, and expanding the set would throw.
        for (const PermissionAlias& alias : kAliases) {
            if (alias.plugin == plugin.key) add(alias.name, alias.command);
        }
        for (std::string_view command : plugin.default_commands) {
            // Stored without the plugin's key, which the resolver puts in front; the members of
            // the umbrella set below are stored with theirs.
            manifest.default_set->permissions.push_back("allow-" + permission_suffix(command));
        }
        manifests.push_back(std::move(manifest));
    }
    // The core umbrella holds no permission of its own, only the core plugins' defaults.
    manifests.push_back({"core",
                         {},
                         PermissionSet{"default",
                                       {"core:path:default", "core:event:default", "core:window:default",
                                        "core:webview:default", "core:app:default", "core:image:default",
                                        "core:resources:default", "core:menu:default", "core:tray:default"}}});
    return manifests;
}

// What the page in the window "main" is given.
constexpr std::string_view kMainWindowCapability[] = {
    "core:default",      "core:window:allow-close", "dialog:default",
    "dialog:allow-open", "shell:default",           "shell:allow-open",
};

// Expands permission references into command keys. It keeps a reference to the manifests and no
// copy, so the list must outlive it and stay unchanged while it is in use.
class Resolver {
public:
    explicit Resolver(const std::vector<PluginManifest>& manifests) : manifests_(manifests) {}

    // Command keys ("plugin:window|close") a permission reference allows.
    std::set<std::string> allowed_keys(std::string_view reference) const {
        // A set, so a command reached by several ways within one reference counts once:
        // "dialog:default" gives the keys for message, open and save, although its "ask",
        // "confirm" and "message" all lead to the first.
        std::set<std::string> keys;
        collect(reference, keys);
        return keys;
    }

private:
    // Searches for the exact key and returns a reference into the list. An unknown key throws, so
    // callers need no test for a missing plugin.
    const PluginManifest& manifest(std::string_view key) const {
        for (const PluginManifest& m : manifests_) {
            if (m.key == key) return m;
        }
        throw std::logic_error("unknown plugin " + std::string(key));
    }

    // Joins plugin and command into the form in which queries arrive: "core:window" and "close"
    // become "plugin:window|close", "dialog" and "open" become "plugin:dialog|open".
    static std::string command_key(std::string_view plugin, std::string_view command) {
        // Five is the length of "core:".
        if (plugin.starts_with("core:")) plugin.remove_prefix(5);
        return "plugin:" + std::string(plugin) + "|" + std::string(command);
    }

    // Adds the commands of one reference to the keys, calling itself for the members of a default
    // set. "core:default" leads to "core:window:default", that to "core:window:allow-title", and
    // this adds "plugin:window|title". A set must not contain itself, directly or through another
    // set, or the calls would not end.
    void collect(std::string_view reference, std::set<std::string>& keys) const {
        // The last colon divides the reference, because plugin keys may contain one:
        // "core:window:allow-close" is the plugin "core:window" and the name "allow-close".
        const std::size_t colon = reference.rfind(':');
        if (colon == std::string_view::npos) throw std::logic_error("unqualified permission");
        const PluginManifest& plugin = manifest(reference.substr(0, colon));
        const std::string_view name = reference.substr(colon + 1);
        // The set's name is tried before the single permissions, so a permission called "default"
        // would be hidden by it.
        if (plugin.default_set && plugin.default_set->name == name) {
            for (const std::string& member : plugin.default_set->permissions) {
                // A member without a colon belongs to the same plugin: "allow-ask" becomes
                // "dialog:allow-ask". The joined string lives until the call returns, so the view
                // passed down stays valid.
                collect(member.find(':') == std::string::npos ? plugin.key + ":" + member : member, keys);
            }
            return;
        }
        for (const Permission& permission : plugin.permissions) {
            if (permission.name != name) continue;
            // The result is a plain set of allowed keys and cannot express a denial, so one is
            // refused loudly instead of being dropped.
            if (!permission.deny.empty()) throw std::logic_error("denials are not granted");
            // An alias and its command insert the same key, which the set keeps once.
            for (const std::string& command : permission.allow) keys.insert(command_key(plugin.key, command));
            return;
        }
        throw std::logic_error("unknown permission " + std::string(reference));
    }

    const std::vector<PluginManifest>& manifests_;
};

}  // namespace

ResolvedCapability ResolvedCapability::for_main_window() {
    ResolvedCapability table;
    // The manifests are put in the table before the resolver is made, since it refers to them. The
    // resolver ends with this function, so nothing refers to the manifests' old place if the table
    // is moved on return.
    table.manifests_ = build_manifests();
    const Resolver resolver(table.manifests_);
    // One grant per reference of the capability: a command reached through
    // two references holds two equal grants, which admit exactly as one.
    for (std::string_view reference : kMainWindowCapability) {
        for (const std::string& key : resolver.allowed_keys(reference)) {
            // The first grant for a key creates its list. "plugin:dialog|open" gets two, one from
            // "dialog:default" and one from "dialog:allow-open".
            table.allowed_[key].push_back(Grant{ExecutionContext::Local, {"main"}});
        }
    }
    return table;
}

// Takes a full command key such as "plugin:window|close" and refuses unless a grant fits.
// "plugin:window|minimize" is refused to every caller, because neither the window default set nor
// the capability names it.
bool ResolvedCapability::allows(std::string_view key, std::string_view window_label, bool local_origin) const {
    // A lookup that does not insert, so asking for an unknown key leaves the table as it was.
    const auto it = allowed_.find(key);
    if (it == allowed_.end()) return false;
    const ExecutionContext context = local_origin ? ExecutionContext::Local : ExecutionContext::Remote;
    for (const Grant& grant : it->second) {
        // A grant for the other origin is passed over, not taken as a refusal, since a later one
        // may still fit.
        if (grant.context != context) continue;
        for (const std::string& pattern : grant.windows) {
            // Compared as a whole and with regard to case; no wildcards are expanded, so "main"
            // does not cover "main2".
            if (pattern == window_label) return true;
        }
    }
    return false;
}

}  // namespace tarvo::app::vocabulary
