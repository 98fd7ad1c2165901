#pragma once
// The page files compiled into the program and the lookup that answers the
// web view's requests for the application's own origin.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::app {

// One file of the page build: its key ("/" + path below the build folder) and
// the file's bytes as one brotli stream. Tables are sorted by key.
struct EmbeddedAsset {
    std::string_view key;
    const std::uint8_t* data;
    std::size_t size;
};

// A content-security digest as the web view would receive it, e.g.
// 'sha256-…='. Only script digests exist in this program.
struct CspHash {
    enum class Kind { Script };
    Kind kind = Kind::Script;
    std::string_view value;
};

// The answer to one page request: the key that matched, the decompressed
// bytes and their MIME type.
struct PageResponse {
    std::string key;
    std::vector<std::uint8_t> bytes;
    std::string_view mime_type;
};

// The page files with their two digest lists. Read-only after start-up and
// shared by every request handler, so all members are const operations.
struct PageFileRecord {
    std::span<const EmbeddedAsset> embedded_assets;  // sorted by key
    std::span<const CspHash> global_csp_hashes;
    std::map<std::string, std::vector<CspHash>> page_csp_hashes;

    // The file's bytes, decompressed anew on every call; nothing when the key
    // is not in the table (or its stored stream is damaged).
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

    // The global digests followed by the page's own ones.
    std::vector<CspHash> csp_hashes(std::string_view page_key) const;

    // Answers a request path of the page origin: normalises it into a key and
    // falls back to key + ".html", key + "/index.html" and "/index.html".
    // Nothing when all four are missing.
    std::optional<PageResponse> resolve_request(std::string_view path) const;
};

// The record of the page build compiled into this program.
PageFileRecord embedded_page_files();

// The key a request path names before any fallback: trailing "/" removed,
// percent escapes decoded, "" -> "/index.html", segments split at "/" and
// "\\" with empty ones dropped.
std::string request_key(std::string_view path);

// MIME type chosen by the key's file extension.
std::string_view mime_type_for(std::string_view key);

}  // namespace tarvo::app
