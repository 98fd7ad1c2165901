/*
 * Computes SHA-256 and HMAC-SHA256 with libcrypto and writes bytes as hex. A libcrypto failure or
 * an unexpected digest length panics, so callers need no error path for it; only opening or
 * reading a file returns an error. sha256_file feeds its chunks through Sha256Stream, whose
 * constructor prepares the context that update and finish share.
 */
#include "platform/sys/digest.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/sys/fatal.hpp"
#include "platform/sys/whole_file.hpp"

namespace tarvo {

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // For 0x0a the high nibble 0 gives '0' and the low nibble 10 gives 'a'; the leading zero
        // stays, so the length is always twice the input's.
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

Sha256Digest sha256(std::string_view bytes) {
    Sha256Digest out{};
    unsigned int length = 0;
    // Only fails when libcrypto itself is broken (out of memory, no SHA-256 provider).
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr) != 1 || length != out.size())
        panic("SHA-256 computation failed");
    return out;
}

Sha256Digest hmac_sha256(std::string_view key, std::string_view data) {
    Sha256Digest out{};
    unsigned int length = 0;
    static const char no_key = 0;  // libcrypto refuses a null key even when it is empty
    if (!HMAC(EVP_sha256(), key.empty() ? &no_key : key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &length) ||
        length != out.size())
        panic("HMAC-SHA256 computation failed");
    return out;
}

struct Sha256Stream::Context {
    // Null when the allocation fails, which the stream's constructor checks before use; freeing
    // null does nothing.
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {
    if (!context_->md || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1)
        panic("SHA-256 computation failed");
}

// Defined here because unique_ptr needs the complete Context to delete it, and the header only
// declares that type.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view bytes) {
    if (EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()) != 1) panic("SHA-256 computation failed");
}

// Ends the stream: the context is not set up again, so neither update nor a second finish may
// follow.
Sha256Digest Sha256Stream::finish() {
    Sha256Digest out{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->md, out.data(), &length) != 1 || length != out.size())
        panic("SHA-256 computation failed");
    return out;
}

Result<Sha256Digest> sha256_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    Sha256Stream digest;
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // close() may change errno, so the cause is saved first.
            const int error = errno;
            ::close(fd);
            return fail(os_error_text(error));
        }
        if (got == 0) break;
        digest.update(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    }
    ::close(fd);
    return digest.finish();
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Two empty texts are equal without a call, which keeps their possibly null pointers away from
    // CRYPTO_memcmp.
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tarvo
