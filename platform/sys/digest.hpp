// SHA-256, HMAC-SHA256 and the hex form in which every digest of the program
// is written.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/sys/result.hpp"

namespace tarvo {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Lower-case hex, two digits per byte, high nibble first.
std::string to_hex(std::span<const std::uint8_t> bytes);
inline std::string to_hex(std::string_view bytes) {
    return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Sha256Digest sha256(std::string_view bytes);
Sha256Digest hmac_sha256(std::string_view key, std::string_view data);

// SHA-256 over data that arrives in pieces.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;
    void update(std::string_view bytes);
    Sha256Digest finish();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// The digest of a file's content, read in chunks (files of any size); the
// error is the system's text.
Result<Sha256Digest> sha256_file(const std::filesystem::path& path);

// Equality whose running time does not depend on where the texts differ
// (only on their lengths).
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace tarvo
