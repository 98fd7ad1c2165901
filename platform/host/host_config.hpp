// What the host is started with: its window, where the page files come from
// and what the page may call. The host defines these shapes; the program fills
// them in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::host {

// Options of the window. Defaults are the host's own; a program sets only
// what differs.
struct WindowSettings {
    std::string label = "main";
    std::string title;
    std::string url = "index.html";  // a page of the program's own origin
    double width = 800;              // inner size, logical pixels
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    bool center = false;
    bool resizable = true;
    // Both stay on: the system's title bar offers them and GTK 3 has no switch
    // that takes them away.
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
    // What the window shows before its page has painted (0xRRGGBB); none
    // leaves the system theme's and the web view's own (white).
    std::optional<std::uint32_t> background_rgb;
};

struct WindowIcon {
    std::span<const std::uint8_t> rgba;  // width * height * 4 bytes, row by row; used in place
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// One file of the page origin as it is sent.
struct PageFile {
    std::vector<std::uint8_t> bytes;
    std::string_view mime_type;  // static text
};

// Answers a request path of the page origin ("/", "/help/en/", ...); nothing
// when no file answers it. Called on the main thread.
using PageLookup = std::function<std::optional<PageFile>(std::string_view path)>;

// Whether the page in the window with that label, loaded from the program's
// own origin (local_origin) or from elsewhere, may call a plugin command
// ("plugin:window|close").
using PermissionCheck = std::function<bool(std::string_view key, std::string_view window_label, bool local_origin)>;

struct HostConfig {
    // Names the per-user folders of the web view's storage.
    std::string identifier;
    WindowSettings window;
    WindowIcon icon;
    // Sent with every page file; a document's own inline scripts are added to
    // its script-src by their digests.
    std::optional<std::string> content_security_policy;
    PageLookup page_files;
    PermissionCheck permissions;
};

}  // namespace tarvo::host
