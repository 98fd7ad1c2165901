// The content-security policy a page file is served with.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::host {

// `policy` as sent with a file of this MIME type: an HTML document's own
// inline scripts (the page build's, e.g. the help site's) are added to its
// script-src by their SHA-256 digests, so that they run while no other inline
// script does. Every other file gets `policy` as it is.
std::string document_policy(std::string_view policy, std::string_view mime_type, std::string_view body);

}  // namespace tarvo::host
