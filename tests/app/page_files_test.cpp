/*
 * Checks how a request path becomes an embedded page file: the path is normalised to a key, the
 * key is looked up with fallbacks, and the stored Brotli stream is decompressed. The fixture
 * compresses a handful of known texts at set-up, so both the chosen key and the body can be
 * compared. The tests at the end turn to the table and the script digests built into the program.
 */
#include "app/page_files.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tarvo::app {
namespace {

// Makes one complete Brotli stream of the text. The check is an EXPECT because GoogleTest's ASSERT
// macros need a function that returns void.
std::vector<std::uint8_t> compress(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    // Passed in as the room available and set by the encoder to the bytes written, to which the
    // buffer is then cut.
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// Copies byte for byte with the length taken from the vector, so zero bytes and bytes that are not
// UTF-8 survive the comparison.
std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// A small page build: a main page, a help site with its own index pages and
// an empty style sheet, and one logo stored once under two keys.
class PageFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The keys stand in ascending byte order, as the embedded table's must; put a new one in
        // its sorted place.
        const std::vector<std::pair<std::string, std::string>> files = {
            {"/assets/index-AbC123_x.js", "console.log('main')"},
            {"/brenmoor_logo.png", "\x89PNG logo bytes"},
            {"/help/404.html", "<h1>missing</h1>"},
            {"/help/brenmoor_logo.png", "\x89PNG logo bytes"},
            {"/help/en/index.html", "<h1>English</h1>"},
            {"/help/index.html", "<h1>Help home</h1>"},
            {"/help/vp-icons.css", ""},
            {"/index.html", "<div id=\"app\"></div>"},
            {"/naïve file.txt", "unicode key"},
        };
        blobs_.reserve(files.size());
        for (const auto& [key, text] : files) {
            keys_.push_back(key);
            blobs_.push_back(compress(text));
        }
        // Entries refer to the keys and streams, so they are made once both vectors are complete:
        // growing a vector moves its elements.
        for (std::size_t i = 0; i < files.size(); ++i) {
            assets_.push_back({keys_[i], blobs_[i].data(), blobs_[i].size()});
        }
        record_.embedded_assets = assets_;
    }

    // The keys and streams are declared before the table and the record built from them, so they
    // are destroyed after them.
    std::vector<std::string> keys_;
    std::vector<std::vector<std::uint8_t>> blobs_;
    std::vector<EmbeddedAsset> assets_;
    PageFileRecord record_;
};

// The response names the stored key, not the requested path, so each row shows which fallback
// answered: "/help/404" is met by adding ".html", "/help" by its index page. An unknown path is
// still answered, so a failed lookup shows in the key and body, not in a missing response.
TEST_F(PageFilesTest, ResolvesRequestPathsToKeysWithFallbacks) {
    struct Case {
        std::string_view path;
        std::string_view key;
        std::string_view body;
    };
    const Case cases[] = {
        {"/", "/index.html", "<div id=\"app\"></div>"},
        {"", "/index.html", "<div id=\"app\"></div>"},
        {"/index.html", "/index.html", "<div id=\"app\"></div>"},
        // Neither the key nor its ".html" form exists: the folder's index page.
        {"/help", "/help/index.html", "<h1>Help home</h1>"},
        {"/help/", "/help/index.html", "<h1>Help home</h1>"},
        {"/help/en/", "/help/en/index.html", "<h1>English</h1>"},
        {"/help/404", "/help/404.html", "<h1>missing</h1>"},
        // Escapes are decoded before the lookup.
        {"/help/en/index%2Ehtml", "/help/en/index.html", "<h1>English</h1>"},
        {"/na%C3%AFve%20file.txt", "/naïve file.txt", "unicode key"},
        // Empty segments vanish and a backslash separates like a slash.
        {"//help///en//index.html", "/help/en/index.html", "<h1>English</h1>"},
        {"/help\\en\\index.html", "/help/en/index.html", "<h1>English</h1>"},
        {"/help%5Cen%5Cindex.html", "/help/en/index.html", "<h1>English</h1>"},
        // Unknown files fall through to the main page, never to a disk path.
        {"/nowhere.js", "/index.html", "<div id=\"app\"></div>"},
        {"/help/../index.html", "/index.html", "<div id=\"app\"></div>"},
        {"/../../etc/passwd", "/index.html", "<div id=\"app\"></div>"},
        // An empty file is an answer, not a miss.
        {"/help/vp-icons.css", "/help/vp-icons.css", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path));
        const auto response = record_.resolve_request(c.path);
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(response->key, c.key);
        EXPECT_EQ(as_text(response->bytes), c.body);
    }
}

TEST_F(PageFilesTest, RequestKeyKeepsDotDotAndReplacesBadUtf8) {
    struct Case {
        std::string_view path;
        std::string_view key;
    };
    // Only a path of exactly "/" becomes the main page here: "//" loses its empty segments and
    // stays "/". Bad bytes become U+FFFD, one mark for each broken piece: E2 82 is a valid
    // beginning and gets one mark, while A0 may not follow ED, so ED A0 80 gets three.
    const Case cases[] = {
        {"/help/../x", "/help/../x"},
        {"/a/./b/", "/a/./b"},
        {"/%", "/%"},  // a lone "%" is not an escape
        {"/%4", "/%4"},
        {"/%zz", "/%zz"},
        {"/%41%62", "/Ab"},
        {"/%FF.js", "/\xEF\xBF\xBD.js"},                          // not UTF-8
        {"/%C3", "/\xEF\xBF\xBD"},                                // cut-off sequence
        {"/%E2%82x", "/\xEF\xBF\xBDx"},                           // one mark for the partial sequence
        {"/%C0%AF", "/\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong "/" stays harmless
        {"/%ED%A0%80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"/%F0%9F%8E%B5", "/\xF0\x9F\x8E\xB5"},                   // four-byte character kept
        {"/", "/index.html"},
        {"//", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path));
        EXPECT_EQ(request_key(c.path), c.key);
    }
}

TEST_F(PageFilesTest, GetDecompressesEachRequestAndMissesUnknownKeys) {
    const auto logo = record_.get("/brenmoor_logo.png");
    const auto help_logo = record_.get("/help/brenmoor_logo.png");
    ASSERT_TRUE(logo && help_logo);
    EXPECT_EQ(*logo, *help_logo);
    EXPECT_EQ(as_text(*logo), "\x89PNG logo bytes");
    // A second request gets its own fresh copy.
    EXPECT_EQ(record_.get("/brenmoor_logo.png"), logo);

    EXPECT_FALSE(record_.get("/missing.png"));
    EXPECT_FALSE(record_.get("index.html"));  // keys begin with "/"
    // The lookup by key has no fallbacks; the same text given to resolve_request finds the help
    // index page.
    EXPECT_FALSE(record_.get("/help"));
}

TEST_F(PageFilesTest, DamagedStreamIsAMissNotGarbage) {
    // Entry 0 is the script, the first key of the fixture. Shrinking a vector does not reallocate
    // it, so the entry's pointer stays valid and its size alone needs correcting.
    blobs_[0].resize(blobs_[0].size() / 2);  // cut off the stream of the script
    assets_[0].size = blobs_[0].size();
    record_.embedded_assets = assets_;
    EXPECT_FALSE(record_.get("/assets/index-AbC123_x.js"));
}

TEST_F(PageFilesTest, NoFileAtAllIsNotFound) {
    PageFileRecord empty;
    // With an empty table even the last fallback, the main page, is missing, so there is no
    // response.
    EXPECT_FALSE(empty.resolve_request("/"));
    EXPECT_FALSE(empty.resolve_request("/help/"));
}

TEST(PageMimeType, ChosenByExtension) {
    struct Case {
        std::string_view key;
        std::string_view type;
    };
    // Case does not matter in an extension, and a dot in a folder name does not start one:
    // "/help.d/README" gets the general type, as does an extension that is not known.
    const Case cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-Co9hOcYF.js", "text/javascript"},
        {"/assets/index-qdezxl8H.css", "text/css"},
        {"/help/hashmap.json", "application/json"},
        {"/Geist.ttf", "font/ttf"},
        {"/help/assets/inter-roman-latin.Di8DUHzh.woff2", "font/woff2"},
        {"/brenmoor_logo.png", "image/png"},
        {"/icon.SVG", "image/svg+xml"},
        {"/help.d/README", "application/octet-stream"},
        {"/archive.tar.gz", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mime_type_for(c.key), c.type) << c.key;
    }
}

TEST(EmbeddedPageFiles, CarriesScriptDigestsAndNoPageDigests) {
    const PageFileRecord record = embedded_page_files();
    ASSERT_EQ(record.global_csp_hashes.size(), 13u);
    std::set<std::string_view> distinct;
    for (const CspHash& hash : record.global_csp_hashes) {
        EXPECT_EQ(hash.kind, CspHash::Kind::Script);
        // The opening quote and "sha256-" take 8 characters, the Base64 form of a 32-byte digest
        // 44 and the closing quote 1, which makes 53.
        ASSERT_EQ(hash.value.size(), 53u) << hash.value;
        EXPECT_TRUE(hash.value.starts_with("'sha256-")) << hash.value;
        EXPECT_TRUE(hash.value.ends_with("='")) << hash.value;
        distinct.insert(hash.value);
    }
    // One less than the 13 entries, because the last two are equal.
    EXPECT_EQ(distinct.size(), 12u);
    EXPECT_EQ(record.global_csp_hashes[11].value, record.global_csp_hashes[12].value);
    EXPECT_TRUE(record.page_csp_hashes.empty());
    // With no digests of its own the page gets the global ones, the repeated one included.
    EXPECT_EQ(record.csp_hashes("/index.html").size(), 13u);
}

TEST(EmbeddedPageFiles, TableIsSortedSoLookupsFindEveryKey) {
    const PageFileRecord record = embedded_page_files();
    for (std::size_t i = 1; i < record.embedded_assets.size(); ++i) {
        // Strictly less, so a key that stands twice fails as well as one out of order.
        EXPECT_LT(record.embedded_assets[i - 1].key, record.embedded_assets[i].key);
    }
    for (const EmbeddedAsset& asset : record.embedded_assets) {
        // Getting a file also decompresses it, so this finds damaged streams as well as lost keys.
        EXPECT_TRUE(record.get(asset.key).has_value()) << asset.key;
    }
}

}  // namespace
}  // namespace tarvo::app
