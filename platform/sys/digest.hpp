// SHA-256, HMAC-SHA256 and the hex form in which every digest of the program
// is written.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarvo {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Lower-case hex, two digits per byte, high nibble first.
std::string to_hex(std::span<const std::uint8_t> bytes);
inline std::string to_hex(std::string_view bytes) {
    return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Sha256Digest sha256(std::string_view bytes);
Sha256Digest hmac_sha256(std::string_view key, std::string_view data);

// Equality whose running time does not depend on where the texts differ
// (only on their lengths).
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace tarvo
