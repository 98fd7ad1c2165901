/*
 * Builds the fixed description of the application and turns it into the configuration the host
 * starts with. build_context fills in one window, the identity strings, the parsed version, an
 * icon computed at compile time and the page files, which move into a shared read-only record.
 * host_config later copies these values out and wraps the page files and the permission table in
 * callbacks that hold their own reference or copy, so they do not depend on the context staying
 * alive. A built-in version that the strict parser rejects ends in a panic while the context is
 * built.
 */
#include "app/context.hpp"

#include <array>
#include <charconv>

#include "platform/sys/fatal.hpp"

namespace tarvo::app {

namespace {

constexpr std::uint32_t kIconSize = 32;

// The window icon: three level bars in the accent colour on a dark rounded
// square, drawn at compile time so the program carries it as constant data.
constexpr std::array<std::uint8_t, kIconSize * kIconSize * 4> make_window_icon() {
    // Zero-filled pixels are already fully transparent, so the loop can skip those outside the
    // rounded square without writing them.
    std::array<std::uint8_t, kIconSize * kIconSize * 4> pixels{};
    constexpr int kCorner = 6;
    struct Bar {
        int left, right, top;
    };
    // Left and top are inclusive and right is exclusive, so each bar is 4 pixels wide. The bars
    // share their last row, 25, so a smaller top makes a longer bar: top 8 gives 18 rows, top 18
    // gives 8.
    constexpr Bar kBars[] = {{7, 11, 18}, {14, 18, 8}, {21, 25, 13}};
    for (int y = 0; y < static_cast<int>(kIconSize); ++y) {
        for (int x = 0; x < static_cast<int>(kIconSize); ++x) {
            // Distance into the rounded corner, if the pixel lies in one.
            const int cx = x < kCorner ? kCorner - x : (x > 31 - kCorner ? x - (31 - kCorner) : 0);
            const int cy = y < kCorner ? kCorner - y : (y > 31 - kCorner ? y - (31 - kCorner) : 0);
            // Both offsets are 0 away from the corners, so straight edges pass. Pixel (0,0) gives
            // 36 + 36 = 72, above 36, and is cut; (2,2) gives 16 + 16 = 32 and stays.
            const bool inside = cx * cx + cy * cy <= kCorner * kCorner;
            bool bar = false;
            for (const Bar& b : kBars) {
                bar = bar || (x >= b.left && x < b.right && y >= b.top && y < 26);
            }
            std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * kIconSize + x) * 4];
            if (!inside) continue;  // transparent
            if (bar) {
                p[0] = 0x66, p[1] = 0x7e, p[2] = 0xea;  // accent
            } else {
                p[0] = 0x0f, p[1] = 0x11, p[2] = 0x12;  // page background
            }
            p[3] = 0xff;
        }
    }
    return pixels;
}

constexpr auto kWindowIcon = make_window_icon();
static_assert(kWindowIcon.size() == 4096);

bool parse_number(std::string_view text, std::uint64_t& out) {
    // No sign, no leading zeros except "0" itself.
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
    // For an unsigned type from_chars accepts no sign, and it reports an error when the value
    // exceeds 64 bits. It also stops quietly at the first non-digit, so the end must be compared
    // too: "3.4" stops at the dot and is refused.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

bool valid_identifiers(std::string_view text) {
    if (text.empty()) return false;
    std::size_t start = 0;
    // The bound includes text.size(): after a trailing dot, as in "rc.", start equals the size,
    // and one more round finds the empty identifier and rejects it.
    while (start <= text.size()) {
        std::size_t end = text.find('.', start);
        if (end == std::string_view::npos) end = text.size();
        if (end == start) return false;
        for (char c : text.substr(start, end - start)) {
            const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!ok) return false;
        }
        start = end + 1;
    }
    return true;
}

// The version is built in: a malformed one is this build's own mistake.
SemanticVersion parse_version_or_panic(std::string_view text) {
    auto version = parse_semantic_version(text);
    if (!version) panic("malformed version " + std::string(text));
    return *version;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    // The build part is cut off first because it may contain a dash itself: in "1.2.3+a-b" the
    // dash belongs to the build. A "+" or "-" with nothing after it fails, so an empty field in
    // the result means the part was absent.
    if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        if (!valid_identifiers(version.build)) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(text.substr(dash + 1));
        if (!valid_identifiers(version.pre_release)) return std::nullopt;
        text = text.substr(0, dash);
    }
    const std::size_t first = text.find('.');
    // With no first dot, second is npos as well, so "1" and "1.2" both fail the next check. A
    // third dot stays in the patch text, where parse_number refuses it.
    const std::size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    if (!parse_number(text.substr(0, first), version.major) ||
        !parse_number(text.substr(first + 1, second - first - 1), version.minor) ||
        !parse_number(text.substr(second + 1), version.patch)) {
        return std::nullopt;
    }
    return version;
}

AppContext build_context(PageFileRecord page_files) {
    WindowConfig main_window;
    main_window.label = "main";
    main_window.title = "TARVO";
    main_window.url = "index.html";
    main_window.width = 1200;
    main_window.height = 800;
    main_window.min_width = 800;
    main_window.min_height = 600;
    // The page's own background (ui/src/app.css) from the window's first frame.
    main_window.background_rgb = 0x0f1112;

    AppContext context;
    context.product_name = "tarvo-brenmoor";
    context.version = std::string(kAppVersion);
    context.identifier = "com.tarvo.brenmoor";
    context.content_security_policy = std::string(kContentSecurityPolicy);
    context.windows.push_back(std::move(main_window));
    context.package_info = PackageInfo{"tarvo-brenmoor", parse_version_or_panic(kAppVersion)};
    context.default_window_icon = WindowIcon{kWindowIcon, kIconSize, kIconSize};
    context.page_files = std::make_shared<const PageFileRecord>(std::move(page_files));
    context.permissions = PermissionTable::for_main_window();
    return context;
}

Result<host::HostConfig> AppContext::host_config() const {
    // This check must come before main_window(), whose front() is undefined on an empty vector.
    if (windows.empty()) return fail("the application context describes no window");
    host::HostConfig config;
    config.identifier = identifier;
    config.window = main_window();
    config.icon = default_window_icon;
    config.content_security_policy = content_security_policy;
    if (page_files) {
        // The captured shared_ptr keeps the record alive for as long as the host holds the
        // callback.
        config.page_files = [files = page_files](std::string_view path) -> std::optional<host::PageFile> {
            auto response = files->resolve_request(path);
            if (!response) return std::nullopt;
            return host::PageFile{std::move(response->bytes), response->mime_type};
        };
    }
    config.permissions = [table = permissions](std::string_view key, std::string_view label, bool local_origin) {
        return table.allows(key, label, local_origin);
    };
    return config;
}

}  // namespace tarvo::app
