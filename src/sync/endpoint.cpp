/*
 * Supplies the built-in upload endpoint, with the default request timeout.
 */
#include "src/sync/endpoint.hpp"

namespace tarvo::sync {

UploadEndpoint builtin_upload_endpoint() {
    return UploadEndpoint{TARVO_UPLOAD_SERVER, std::nullopt};
}

}  // namespace tarvo::sync
