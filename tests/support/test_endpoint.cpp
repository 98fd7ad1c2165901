// Linked into test builds only, in place of the built-in endpoint: the test
// names its own server and certificate authority in the environment (and may
// shorten the request time-out); without them the built-in one applies.
#include <cstdlib>

#include "src/sync/endpoint.hpp"

namespace tarvo::sync {

UploadEndpoint upload_endpoint() {
    UploadEndpoint endpoint = builtin_upload_endpoint();
    if (const char* url = std::getenv("TARVO_TEST_UPLOAD_URL")) endpoint.base_url = url;
    if (const char* ca = std::getenv("TARVO_TEST_UPLOAD_CA")) endpoint.ca_file = std::filesystem::path(ca);
    if (const char* ms = std::getenv("TARVO_TEST_UPLOAD_TIMEOUT_MS")) {
        endpoint.request_timeout = std::chrono::milliseconds(std::atol(ms));
    }
    return endpoint;
}

}  // namespace tarvo::sync
