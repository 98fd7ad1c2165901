/*
 * Answers whether a window's page may call a built-in plugin command, by exact lookup in one table
 * fixed at compile time. The table's order is proved during compilation, because the binary search
 * behind each permission check gives wrong answers on unsorted keys. A check first requires the
 * local origin and the main window's label, and only then searches the table. The same table is
 * handed out as a read-only view for listing, so the list and the checks cannot disagree. No state
 * changes at run time, so calls need no order and no lock.
 */
#include "app/permissions.hpp"

#include <algorithm>
#include <array>

namespace tarvo::app {

namespace {

// The read-only queries of the core plugins with the window's own close, the
// event subscriptions, and the dialogs with the shell's open. Nothing that
// changes a window, opens a webview or runs a program is here. Sorted, so
// that a lookup is a binary search.
constexpr std::array<std::string_view, 93> kAdmittedKeys = {
    "plugin:app|bundle_type",
    "plugin:app|framework_version",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|version",
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:shell|open",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|available_monitors",
    "plugin:window|close",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|theme",
    "plugin:window|title",
};

// Compares each key with its neighbour, starting at 1 so that i - 1 stays in range.
constexpr bool sorted_and_distinct() {
    for (std::size_t i = 1; i < kAdmittedKeys.size(); ++i) {
        // Strictly less, so a duplicate fails as well as a misplaced key. Order is by character
        // code: "set_as_window_menu" precedes "set_as_windows_menu_for_nsapp" because '_' sorts
        // below 's'.
        if (!(kAdmittedKeys[i - 1] < kAdmittedKeys[i])) return false;
    }
    return true;
}
// Also catches an array size left too large: the unfilled entries would be empty views, which sort
// before the last real key. Too small a size does not compile by itself.
static_assert(sorted_and_distinct());

// Must match the window's label exactly, or every key is refused.
constexpr std::string_view kMainWindow = "main";

}  // namespace

bool PermissionTable::allows(std::string_view key, std::string_view window_label, bool local_origin) const {
    // The whole key must match, with no prefixes or wildcards: "plugin:window|close" passes,
    // "plugin:window|" does not.
    return local_origin && window_label == kMainWindow &&
           std::binary_search(kAdmittedKeys.begin(), kAdmittedKeys.end(), key);
}

std::span<const std::string_view> PermissionTable::admitted_keys() const {
    // The view refers to static storage, so it stays valid after the PermissionTable is gone.
    return kAdmittedKeys;
}

}  // namespace tarvo::app
