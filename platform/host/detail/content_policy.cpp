/*
 * Lets an HTML page's own inline scripts run under a content policy by listing their SHA-256
 * digests in it. document_policy passes other MIME types through, has inline_scripts cut the
 * script texts out of the body, and puts the digests into the script-src directive. The search is
 * a plain text scan over a lower-cased copy, not an HTML parser.
 */
#include "platform/host/detail/content_policy.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/sys/base64.hpp"
#include "platform/sys/digest.hpp"

namespace tarvo::host {
namespace {

// Keeps the length, byte for byte, so offsets found in the folded copy also fit the original text.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool has_src_attribute(std::string_view tag) {
    for (std::size_t at = tag.find("src"); at != std::string_view::npos; at = tag.find("src", at + 1)) {
        // White space before and "=" after are required, so neither "data-src=" nor "srcset="
        // counts as a src attribute.
        const bool starts_name = at > 0 && std::isspace(static_cast<unsigned char>(tag[at - 1]));
        std::size_t after = at + 3;
        while (after < tag.size() && std::isspace(static_cast<unsigned char>(tag[after]))) ++after;
        if (starts_name && after < tag.size() && tag[after] == '=') return true;
    }
    return false;
}

// The texts of the document's <script> elements that have no src.
std::vector<std::string_view> inline_scripts(std::string_view html) {
    const std::string folded = lower(html);
    std::vector<std::string_view> scripts;
    std::size_t at = 0;
    while ((at = folded.find("<script", at)) != std::string::npos) {
        const std::size_t tag_end = folded.find('>', at);
        if (tag_end == std::string::npos) break;
        const std::size_t close = folded.find("</script", tag_end);
        if (close == std::string::npos) break;
        if (!has_src_attribute(std::string_view(folded).substr(at + 7, tag_end - at - 7))) {
            // Cut from `html`, not from the folded copy: a digest matches only the exact bytes of
            // the script. The views point into the caller's text and live no longer than it.
            scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        }
        at = close;
    }
    return scripts;
}

}  // namespace

std::string document_policy(std::string_view policy, std::string_view mime_type, std::string_view body) {
    std::string out(policy);
    if (mime_type != "text/html") return out;
    std::string digests;
    for (std::string_view script : inline_scripts(body)) {
        const auto digest = sha256(script);
        digests += " 'sha256-" +
                   base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())) + "'";
    }
    if (digests.empty()) return out;
    // The trailing space keeps a longer name such as "script-src-elem" from matching.
    const std::size_t directive = out.find("script-src ");
    if (directive == std::string::npos) return out + "; script-src 'self'" + digests;
    const std::size_t end = out.find(';', directive);
    // Each digest starts with a space, so "script-src 'self'; img-src *" gets them right after
    // 'self', before the semicolon.
    out.insert(end == std::string::npos ? out.size() : end, digests);
    return out;
}

}  // namespace tarvo::host
