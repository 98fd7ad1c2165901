// Linked into the program and the benchmarks only: uploads go to the server
// fixed at build time.
#include "src/sync/endpoint.hpp"

namespace tarvo::sync {

UploadEndpoint upload_endpoint() {
    return builtin_upload_endpoint();
}

}  // namespace tarvo::sync
