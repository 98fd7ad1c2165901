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
#include "platform/host/host_config.hpp"
#include "platform/sys/result.hpp"
#include "src/records/app_version.hpp"

namespace tarvo::app {

inline constexpr std::string_view kAppVersion = records::app_version;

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

// The window options and the icon are in the host's own terms.
using WindowConfig = host::WindowSettings;
using WindowIcon = host::WindowIcon;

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

    // What the host is started with; fails when the context describes no window.
    Result<host::HostConfig> host_config() const;
};

// Assembles the context around the given page files. Meant to run on the
// start-up's own large-stack thread.
AppContext build_context(PageFileRecord page_files);

// Parses "MAJOR.MINOR.PATCH[-pre][+build]"; nothing on a malformed text.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace tarvo::app
