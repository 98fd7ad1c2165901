// JSON forms of the 16- and 32-bit unsigned fields of records (channel counts,
// sample rates): whole non-negative numbers that fit the field.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "platform/json/record.hpp"

namespace tarvo::json {

template <class U>
struct NarrowUnsignedCodec {
    static std::string expected() { return "u" + std::to_string(std::numeric_limits<U>::digits); }
    static void write(Writer& w, U v) { w.number(static_cast<std::uint64_t>(v)); }
    static DecodeResult read(const Value& v, Mode, U& out) {
        if (!v.is_integer()) return detail::invalid_type(v, expected());
        const Integer& i = v.as_integer();
        if (i.negative || i.magnitude > std::numeric_limits<U>::max()) return detail::invalid_value(v, expected());
        out = static_cast<U>(i.magnitude);
        return std::nullopt;
    }
};

template <>
struct Codec<std::uint16_t> : NarrowUnsignedCodec<std::uint16_t> {};
template <>
struct Codec<std::uint32_t> : NarrowUnsignedCodec<std::uint32_t> {};

}  // namespace tarvo::json
