/*
 * Checks the fixed table of admitted plugin commands against the capability resolved through the
 * plugin vocabulary. Both are built for the window "main" and asked the same question: may this
 * key run for this window label and origin. Hand-written cases pin single answers, a comparison of
 * the two key lists ties table and vocabulary together, and literal counts pin the vocabulary
 * itself, so a mistake shared by both accounts would still show.
 */
#include "app/permissions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/permission_vocabulary.hpp"

namespace tarvo::app {
namespace {

// GoogleTest builds a new fixture for each test, and both members are const, so no test can change
// what another one sees.
class PermissionsTest : public ::testing::Test {
protected:
    const PermissionTable table_ = PermissionTable::for_main_window();
    // The capability resolved through the host's whole plugin vocabulary.
    const vocabulary::ResolvedCapability vocabulary_ = vocabulary::ResolvedCapability::for_main_window();
};

// The expected answers are written out by hand and come from neither the table nor the vocabulary.
// A wrong rule that found its way into both would pass the comparison test below but fail here.
TEST_F(PermissionsTest, MainWindowGetsExactlyItsGrantedPluginCommands) {
    struct Case {
        std::string_view key;
        bool admitted;
    };
    // Refused names sit next to admitted ones that contain them: "internal_toggle_maximize" is
    // admitted while "toggle_maximize" is not, so a lookup by substring would fail. The malformed
    // keys near the end, such as an empty command after the bar, need a match on the whole key as
    // well.
    const Case cases[] = {
        {"plugin:window|close", true},
        {"plugin:window|inner_size", true},
        {"plugin:window|title", true},
        {"plugin:window|internal_toggle_maximize", true},
        {"plugin:window|minimize", false},
        {"plugin:window|maximize", false},
        {"plugin:window|toggle_maximize", false},
        {"plugin:window|set_title", false},
        {"plugin:window|set_size", false},
        {"plugin:window|start_dragging", false},
        {"plugin:window|destroy", false},
        {"plugin:event|listen", true},
        {"plugin:event|unlisten", true},
        {"plugin:event|emit_to", true},
        {"plugin:dialog|message", true},
        {"plugin:dialog|open", true},
        {"plugin:dialog|save", true},
        // Asking and confirming travel as messages; no command of that name.
        {"plugin:dialog|ask", false},
        {"plugin:dialog|confirm", false},
        {"plugin:shell|open", true},
        {"plugin:shell|execute", false},
        {"plugin:shell|spawn", false},
        {"plugin:shell|kill", false},
        {"plugin:shell|stdin_write", false},
        {"plugin:app|version", true},
        {"plugin:app|app_hide", false},
        {"plugin:app|default_window_icon", false},
        {"plugin:app|set_app_theme", false},
        {"plugin:webview|webview_size", true},
        {"plugin:webview|print", false},
        {"plugin:webview|clear_all_browsing_data", false},
        {"plugin:webview|create_webview_window", false},
        {"plugin:menu|popup", true},
        {"plugin:tray|set_title", true},
        {"plugin:path|resolve_directory", true},
        {"plugin:resources|close", true},
        {"plugin:image|rgba", true},
        // The core prefix is not part of a key; unknown plugins hold nothing.
        {"plugin:core:window|close", false},
        {"plugin:fs|read_file", false},
        {"plugin:window|", false},
        {"window|close", false},
        // The program's own commands are never in the table.
        {"get_session_settings", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(table_.allows(c.key, "main", true), c.admitted) << c.key;
    }
}

TEST_F(PermissionsTest, OtherWindowsAndRemotePagesGetNothing) {
    for (const std::string_view key : table_.admitted_keys()) {
        // This first check shows that the key is admitted at all, so the refusals after it can
        // come only from the changed origin or label. "Main" shows that labels are compared with
        // regard to case, and the empty label must match no window.
        EXPECT_TRUE(table_.allows(key, "main", true)) << key;
        EXPECT_FALSE(table_.allows(key, "main", false)) << key;
        EXPECT_FALSE(table_.allows(key, "help", true)) << key;
        EXPECT_FALSE(table_.allows(key, "Main", true)) << key;
        EXPECT_FALSE(table_.allows(key, "", true)) << key;
    }
}

// The fixed list admits exactly what the capability resolves to, no more.
TEST_F(PermissionsTest, AdmittedKeysAreWhatTheCapabilityResolvesTo) {
    // The views point into keys owned by the fixture's map, which outlives this vector.
    std::vector<std::string_view> resolved;
    for (const auto& [key, grants] : vocabulary_.allowed_commands()) resolved.push_back(key);
    // Vectors compare position by position, and the map yields its keys in ascending order without
    // repeats. The table must therefore list its keys sorted the same way; a right set of keys in
    // another order fails here.
    EXPECT_EQ(std::vector<std::string_view>(table_.admitted_keys().begin(), table_.admitted_keys().end()), resolved);
    // Same answers for every command the vocabulary knows, granted or not.
    for (const vocabulary::PluginManifest& plugin : vocabulary_.manifests()) {
        std::string_view name = plugin.key;
        // Turns a manifest key into the plugin part of a command key: "core:window" becomes
        // "window", and its command "close" gives "plugin:window|close". Keys without the prefix,
        // such as "dialog", stay whole. Only the view moves; the manifest keeps its key.
        if (name.starts_with("core:")) name.remove_prefix(5);
        for (const vocabulary::Permission& p : plugin.permissions) {
            for (const std::string& command : p.allow) {
                const std::string key = "plugin:" + std::string(name) + "|" + command;
                EXPECT_EQ(table_.allows(key, "main", true), vocabulary_.allows(key, "main", true)) << key;
            }
        }
    }
}

TEST_F(PermissionsTest, GrantsPerPluginAndDoubledReferences) {
    std::map<std::string, std::size_t> per_plugin;
    std::size_t grants = 0;
    for (const auto& [key, list] : vocabulary_.allowed_commands()) {
        // Groups by the text before the bar, so "plugin:dialog|open" counts under "plugin:dialog".
        // A key without a bar would be kept whole, form a group of its own and break the
        // comparison below.
        per_plugin[key.substr(0, key.find('|'))]++;
        grants += list.size();
    }
    // These eleven counts add up to the 93 keys expected below, so a command moved from one plugin
    // to another is noticed even though the total stays the same.
    const std::map<std::string, std::size_t> expected = {
        {"plugin:app", 7},     {"plugin:event", 4},     {"plugin:image", 5}, {"plugin:menu", 22},
        {"plugin:path", 8},    {"plugin:resources", 1}, {"plugin:tray", 11}, {"plugin:webview", 4},
        {"plugin:window", 27}, {"plugin:dialog", 3},    {"plugin:shell", 1},
    };
    EXPECT_EQ(per_plugin, expected);
    EXPECT_EQ(vocabulary_.allowed_commands().size(), 93u);
    EXPECT_EQ(table_.admitted_keys().size(), 93u);
    // Dialog and shell open are reached through their default set and on
    // their own: two equal grants, the rest one each.
    EXPECT_EQ(grants, 95u);
    EXPECT_EQ(vocabulary_.allowed_commands().at("plugin:dialog|open").size(), 2u);
    EXPECT_EQ(vocabulary_.allowed_commands().at("plugin:shell|open").size(), 2u);
    EXPECT_EQ(vocabulary_.allowed_commands().at("plugin:dialog|message").size(), 1u);
    EXPECT_FALSE(table_.application_commands_checked());
}

TEST_F(PermissionsTest, ManifestsNameOnePermissionPerCommandAndDirection) {
    using namespace vocabulary;
    // The pointers refer to manifests held by the fixture and stay valid for the whole test. Two
    // manifests with the same key would fall together here and lower the count checked next.
    std::map<std::string, const PluginManifest*> by_key;
    for (const PluginManifest& m : vocabulary_.manifests()) by_key[m.key] = &m;
    ASSERT_EQ(by_key.size(), 12u);  // eleven plugins and the core umbrella

    const PluginManifest& window = *by_key.at("core:window");
    std::size_t allows = 0;
    for (const Permission& p : window.permissions) {
        // One command in one direction means sizes of 1 + 0 or 0 + 1. That is what lets the loop
        // count allowed commands by counting permissions with a non-empty allow list.
        ASSERT_EQ(p.allow.size() + p.deny.size(), 1u) << p.name;
        if (!p.allow.empty()) ++allows;
        if (p.name == "allow-set-always-on-top") {
            EXPECT_EQ(p.allow.front(), "set_always_on_top");
        }
    }
    EXPECT_EQ(allows, 76u);  // 27 granted and 49 refused commands

    const PermissionSet& core = *by_key.at("core")->default_set;
    // The comparison depends on the order of the names as well as on the names themselves, so a
    // reordered default set fails.
    const std::vector<std::string> order = {"core:path:default",      "core:event:default", "core:window:default",
                                            "core:webview:default",   "core:app:default",   "core:image:default",
                                            "core:resources:default", "core:menu:default",  "core:tray:default"};
    EXPECT_EQ(core.permissions, order);
}

}  // namespace
}  // namespace tarvo::app
