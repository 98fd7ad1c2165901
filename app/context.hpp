#pragma once
// The fixed description of the application the host starts with: identity,
// the one window, the page files it serves and what the page may call.
// Built once at start-up and read-only afterwards.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/page_files.hpp"
#include "app/permissions.hpp"

namespace tarvo::app {

// The program's version: the context, its package information and every
// upload report this one value.
inline constexpr std::string_view kAppVersion = "6.1.2";

// The page loads and connects to nothing but the program's own origin: the
// upload credential it can read must never leave through it. Inline styles
// stay allowed (components set them); inline scripts run only with their
// digest, and nothing is evaluated from text.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; media-src 'self' data: blob:; connect-src 'self'; frame-src 'self'; "
    "worker-src 'self' blob:; object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'self'";

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // empty: none
    std::string build;        // empty: none
};

// Options of a window. Defaults are the host's own; the context sets only
// what differs.
struct WindowConfig {
    std::string label = "main";
    std::string title;
    std::string url = "index.html";  // a page of the embedded files
    double width = 800;              // inner size, logical pixels
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool maximized = false;
    bool fullscreen = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
};

struct WindowIcon {
    std::span<const std::uint8_t> rgba;  // width * height * 4 bytes, row by row
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;  // exactly one: "main"
    bool tray_icon = false;
    // Sent with every page file; the host adds the digests of a document's
    // own inline scripts to its script-src.
    std::optional<std::string> content_security_policy;
    PackageInfo package_info;
    WindowIcon default_window_icon;
    std::shared_ptr<const PageFileRecord> page_files;
    PermissionTable permissions;

    const WindowConfig& main_window() const { return windows.front(); }
};

// Assembles the context around the given page files. Meant to run on the
// start-up's own large-stack thread.
AppContext build_context(PageFileRecord page_files);

// Parses "MAJOR.MINOR.PATCH[-pre][+build]"; nothing on a malformed text.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace tarvo::app
