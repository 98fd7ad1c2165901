/*
 * Answers page requests from a sorted table of brotli streams held in memory. A request path is
 * normalised into a key by request_key, and resolve_request tries that key and its fallbacks in
 * turn through get, which searches the table and decompresses the match. The MIME type then comes
 * from the key that matched, not from the path asked for. Nothing is cached or changed between
 * calls, so each request works on its own buffers. The lookup relies on the table being sorted by
 * key.
 */
#include "app/page_files.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include "app/page_files_table.hpp"
#include "platform/sys/utf8.hpp"

namespace tarvo::app {

namespace {

// Digests of scripts the host itself injects; the last two name the same
// script. The policy never needs them: the host installs its scripts as user
// scripts, which no content-security policy restricts.
constexpr std::array<CspHash, 13> kGlobalCspHashes{{
    {CspHash::Kind::Script, "'sha256-TlQbfUo2REv8Jwb4GvP4QRGsSs2rE+4lK1RKoSocnUM='"},
    {CspHash::Kind::Script, "'sha256-x2IoxSMwz4meFPVwStwhkcd51I0mFJ0OqfCVRWaqcGQ='"},
    {CspHash::Kind::Script, "'sha256-RDjW4Gu55IScV0XaM1CqzFDlqdLKiQCsgqv2YTKddHs='"},
    {CspHash::Kind::Script, "'sha256-3WTRo1qKlvyQ2QUde3Shod5FDZILkrjcmUU+2nMNMXw='"},
    {CspHash::Kind::Script, "'sha256-4tQcEY7gEgeawcvOHwsWtF+Tf9q/XSnkHOWJXvFjzdc='"},
    {CspHash::Kind::Script, "'sha256-U9ooUSp00WygXWLXV2+VAi7c5qyvNXKnQSCqVo8PrYc='"},
    {CspHash::Kind::Script, "'sha256-+U7nQDQggkUTE7cMPGH4PB3yQuobpO8E1l2sXuvOhME='"},
    {CspHash::Kind::Script, "'sha256-k9tdH6+hl4JjNZSZSXA4ZAuCq2SIvh3+qEmDxuoNyi0='"},
    {CspHash::Kind::Script, "'sha256-c9WqtQL93k2NLXzM+8HdPnbAwwxmvC5rXVy3DSFukis='"},
    {CspHash::Kind::Script, "'sha256-c3V5YHT+oWaf7NiFiDuxk/RyKGmzLsWfxil1UlgERPs='"},
    {CspHash::Kind::Script, "'sha256-T4Ld+M6d9yE57C019/DwTFEw8P9Jzq4W5Z23Jnu7Dl8='"},
    {CspHash::Kind::Script, "'sha256-o03Ty8eEYcVwi5PO15eyhTyGWVMjz1kJ3NZOIccTldY='"},
    {CspHash::Kind::Script, "'sha256-o03Ty8eEYcVwi5PO15eyhTyGWVMjz1kJ3NZOIccTldY='"},
}};

// Inflates one complete stream, in rounds of at most 64 KiB of output, so the final size need not
// be known beforehand. The unique_ptr releases the decoder on each way out, including failure.
std::optional<std::vector<std::uint8_t>> brotli_decompress(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;

    std::vector<std::uint8_t> out;
    std::size_t available_in = size;
    const std::uint8_t* next_in = data;
    std::array<std::uint8_t, 64 * 1024> chunk{};
    for (;;) {
        std::size_t available_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        // The decoder advances next_in and lowers available_in itself, and both live outside the
        // loop, so each round resumes where the last one stopped. The output pointers start afresh
        // because the chunk is reused.
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // Appending comes before the result is examined, since the round that reports success can
        // also deliver the last bytes.
        out.insert(out.end(), chunk.data(), next_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        // An error, or a stream that ends before its last block.
        return std::nullopt;
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" escapes become their byte; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%41" passes with 0 + 2 < 3, while "%4" is copied
        // literally. The output is not scanned again, so "%2541" becomes "%41" and not "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

std::string request_key(std::string_view path) {
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // Decoding precedes the split, so an escaped slash separates segments like a plain one:
    // "/a//b%2Fc" becomes "/a/b/c". The UTF-8 step has to follow it because escapes can produce
    // arbitrary bytes. The decoded string must outlive rest, which is only a view into it.
    std::string decoded = to_valid_utf8(percent_decode(path));
    std::string_view rest = decoded;
    if (rest.empty()) {
        rest = "index.html";
    } else if (rest.front() == '/') {
        rest.remove_prefix(1);
    }

    std::string key;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = rest.size();
        if (end > start) {
            key.push_back('/');
            key.append(rest.substr(start, end - start));
        }
        start = end + 1;
    }
    // Reached with no segments when the path held nothing but separators: "//" loses one slash at
    // the end and one at the front, which leaves "/" as the key. A single "/" was already turned
    // into "index.html" above.
    return key.empty() ? std::string("/") : key;
}

std::string_view mime_type_for(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
        {".html", "text/html"},       {".htm", "text/html"},         {".js", "text/javascript"},
        {".mjs", "text/javascript"},  {".css", "text/css"},          {".json", "application/json"},
        {".map", "application/json"}, {".svg", "image/svg+xml"},     {".png", "image/png"},
        {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
        {".webp", "image/webp"},      {".ico", "image/x-icon"},      {".ttf", "font/ttf"},
        {".otf", "font/otf"},         {".woff", "font/woff"},        {".woff2", "font/woff2"},
        {".txt", "text/plain"},       {".wasm", "application/wasm"},
    }};
    const std::size_t slash = key.rfind('/');
    const std::size_t dot = key.rfind('.');
    // The dot must come after the last slash, or a folder name would supply the extension:
    // "/v1.2/readme" has none and gets the default type.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        std::string extension(key.substr(dot));
        // The lambda takes unsigned char because tolower is undefined for negative values, which a
        // plain char can hold for non-ASCII bytes.
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const auto& [ext, type] : kTypes) {
            if (ext == extension) return type;
        }
    }
    return "application/octet-stream";
}

std::optional<std::vector<std::uint8_t>> PageFileRecord::get(std::string_view key) const {
    // A binary search that gives the first key not less than the one sought, so equality still has
    // to be checked. In an unsorted table, files that are present could be missed.
    const auto it = std::lower_bound(embedded_assets.begin(), embedded_assets.end(), key,
                                     [](const EmbeddedAsset& asset, std::string_view k) { return asset.key < k; });
    if (it == embedded_assets.end() || it->key != key) return std::nullopt;
    return brotli_decompress(it->data, it->size);
}

std::vector<CspHash> PageFileRecord::csp_hashes(std::string_view page_key) const {
    std::vector<CspHash> out(global_csp_hashes.begin(), global_csp_hashes.end());
    // find leaves the map unchanged, as a const method requires; a page without an entry gets just
    // the global digests.
    if (const auto it = page_csp_hashes.find(std::string(page_key)); it != page_csp_hashes.end()) {
        out.insert(out.end(), it->second.begin(), it->second.end());
    }
    return out;
}

std::optional<PageResponse> PageFileRecord::resolve_request(std::string_view path) const {
    const std::string key = request_key(path);
    // The order sets the priority: "/about" tries "/about", "/about.html", "/about/index.html" and
    // then "/index.html". An unknown path such as "/x.png" can therefore be answered with the
    // start page as text/html. A stream that fails to decompress also moves on to the next
    // candidate. The loop variable is a copy, so it can be moved into the response.
    for (std::string candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        if (auto bytes = get(candidate)) {
            // Taken before candidate is moved from. The returned view refers to string literals
            // and not to candidate, so it stays valid after the move.
            const std::string_view type = mime_type_for(candidate);
            return PageResponse{std::move(candidate), std::move(*bytes), type};
        }
    }
    return std::nullopt;
}

PageFileRecord embedded_page_files() {
    // The values follow the field order of PageFileRecord. The digests are referenced through a
    // span, which works because the array has static lifetime; the per-page map starts empty.
    return PageFileRecord{generated_page_assets(), kGlobalCspHashes, {}};
}

}  // namespace tarvo::app
