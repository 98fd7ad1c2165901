/*
 * Checks the application context that build_context makes from a page file record: its window
 * settings, version, icon and permissions, and the host configuration derived from it. Tests that
 * look at pages or permissions pass the embedded record, while those about the version or the icon
 * pass an empty one. The last test needs no context and runs parse_semantic_version over a table
 * of texts.
 */
#include "app/context.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace tarvo::app {
namespace {

TEST(AppContext, DescribesTheOneMainWindow) {
    const AppContext context = build_context(embedded_page_files());
    EXPECT_EQ(context.product_name, "tarvo-brenmoor");
    EXPECT_EQ(context.identifier, "com.tarvo.brenmoor");
    EXPECT_EQ(context.content_security_policy, kContentSecurityPolicy);
    EXPECT_FALSE(context.tray_icon);

    // Asserted, not expected, because the checks below read the window and would have nothing to
    // read from an empty list.
    ASSERT_EQ(context.windows.size(), 1u);
    const WindowConfig& window = context.main_window();
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.title, "TARVO");
    EXPECT_EQ(window.url, "index.html");
    EXPECT_EQ(window.width, 1200);
    EXPECT_EQ(window.height, 800);
    EXPECT_EQ(window.min_width, 800);
    EXPECT_EQ(window.min_height, 600);
    EXPECT_FALSE(window.max_width || window.max_height);
    EXPECT_TRUE(window.resizable && window.maximizable && window.minimizable && window.closable);
    EXPECT_TRUE(window.decorations && window.visible && window.focus);
    EXPECT_FALSE(window.center || window.fullscreen || window.maximized || window.always_on_top);

    EXPECT_TRUE(context.permissions.allows("plugin:window|close", window.label, true));
    ASSERT_TRUE(context.page_files);
    // The count includes one repeated digest, so it is 13 although 12 values differ.
    EXPECT_EQ(context.page_files->global_csp_hashes.size(), 13u);
}

// What the host is started with carries the context's values unchanged.
TEST(AppContext, HandsTheHostItsWindowPagesAndPermissions) {
    AppContext context = build_context(embedded_page_files());
    auto built = context.host_config();
    ASSERT_TRUE(built.ok());
    const host::HostConfig config = std::move(built).value();
    EXPECT_EQ(config.identifier, "com.tarvo.brenmoor");
    EXPECT_EQ(config.window.title, "TARVO");
    EXPECT_EQ(config.window.min_width, 800);
    // Equal addresses mean that the pixels were not copied, so the context has to outlive the
    // configuration.
    EXPECT_EQ(config.icon.rgba.data(), context.default_window_icon.rgba.data());  // used in place
    EXPECT_EQ(config.content_security_policy, kContentSecurityPolicy);

    ASSERT_TRUE(config.page_files);
    // The host's callback and the record must answer the same path with the same bytes, here for a
    // folder path that needs the index page fallback.
    const auto page = config.page_files("/help/en/");
    const auto direct = context.page_files->resolve_request("/help/en/");
    ASSERT_TRUE(page && direct);
    EXPECT_EQ(page->bytes, direct->bytes);
    EXPECT_EQ(page->mime_type, "text/html");

    ASSERT_TRUE(config.permissions);
    // The last argument says whether the caller is local: the same command is refused to a remote
    // one, and minimize is refused even to a local one.
    EXPECT_TRUE(config.permissions("plugin:window|close", "main", true));
    EXPECT_FALSE(config.permissions("plugin:window|close", "main", false));
    EXPECT_FALSE(config.permissions("plugin:window|minimize", "main", true));

    // Done last, since it empties the context the checks above compare with; without a window
    // host_config must return an error.
    context.windows.clear();
    auto refused = context.host_config();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "the application context describes no window");
}

TEST(AppContext, VersionIsOneValueEverywhere) {
    const AppContext context = build_context(PageFileRecord{});
    EXPECT_EQ(context.version, "6.1.2");
    // A new version has to change the literal above and the three numbers below along with the
    // constant.
    EXPECT_EQ(context.version, kAppVersion);
    const PackageInfo& package = context.package_info;
    EXPECT_EQ(package.name, "tarvo-brenmoor");
    EXPECT_EQ(package.version.major, 6u);
    EXPECT_EQ(package.version.minor, 1u);
    EXPECT_EQ(package.version.patch, 2u);
    EXPECT_TRUE(package.version.pre_release.empty() && package.version.build.empty());
}

TEST(AppContext, WindowIconIsOpaqueArtOnTransparentCorners) {
    const WindowIcon icon = build_context(PageFileRecord{}).default_window_icon;
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    // 32 * 32 pixels of four bytes each make 4096.
    ASSERT_EQ(icon.rgba.size(), 4096u);
    EXPECT_EQ(icon.rgba[3], 0);                          // top-left corner pixel
    // Row 16, column 16 is pixel 528, whose alpha is byte 528 * 4 + 3 = 2115.
    EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 0xff);  // centre
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
        // Alpha is packed in as well, so pixels that differ in opacity alone count as different
        // colours.
        colours.insert(icon.rgba[i] << 24 | icon.rgba[i + 1] << 16 | icon.rgba[i + 2] << 8 | icon.rgba[i + 3]);
    }
    EXPECT_GE(colours.size(), 3u);  // transparent, background, bars
}

TEST(SemanticVersion, ParsesOnlyWellFormedTexts) {
    struct Case {
        std::string_view text;
        bool ok;
        std::uint64_t major, minor, patch;
        std::string_view pre, build;
    };
    // A leading zero, an empty identifier and a fourth number are refused. In "1.2.3+x-y" the
    // hyphen comes after the plus and so belongs to the build part.
    const Case cases[] = {
        {"6.1.2", true, 6, 1, 2, "", ""},
        {"0.0.0", true, 0, 0, 0, "", ""},
        {"10.20.30-rc.1+build.5", true, 10, 20, 30, "rc.1", "build.5"},
        {"1.2.3+x-y", true, 1, 2, 3, "", "x-y"},
        {"1.2", false, 0, 0, 0, "", ""},
        {"1.2.3.4", false, 0, 0, 0, "", ""},
        {"01.2.3", false, 0, 0, 0, "", ""},
        {"-1.2.3", false, 0, 0, 0, "", ""},
        {"1.2.3-", false, 0, 0, 0, "", ""},
        {"1.2.3-a..b", false, 0, 0, 0, "", ""},
        {"1.x.3", false, 0, 0, 0, "", ""},
        {"", false, 0, 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const auto version = parse_semantic_version(c.text);
        ASSERT_EQ(version.has_value(), c.ok);
        // Refused texts end here; the zeros in their rows are fillers and are not compared.
        if (!version) continue;
        EXPECT_EQ(version->major, c.major);
        EXPECT_EQ(version->minor, c.minor);
        EXPECT_EQ(version->patch, c.patch);
        EXPECT_EQ(version->pre_release, c.pre);
        EXPECT_EQ(version->build, c.build);
    }
}

}  // namespace
}  // namespace tarvo::app
