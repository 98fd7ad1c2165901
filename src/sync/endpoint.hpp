// Where the uploads go. The program is linked with the built-in server (a
// build setting that nothing at run time changes); only test builds link a
// stand-in that can point the upload at a test server and trust that
// server's own certificate authority.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvo::sync {

struct UploadEndpoint {
    std::string base_url;                          // absolute https address without a trailing slash
    std::optional<std::filesystem::path> ca_file;  // none: the system's public authorities
    std::chrono::milliseconds request_timeout{60'000};
};

UploadEndpoint upload_endpoint();

// The built-in endpoint: TARVO_UPLOAD_SERVER, public authorities, 60 s.
UploadEndpoint builtin_upload_endpoint();

}  // namespace tarvo::sync
