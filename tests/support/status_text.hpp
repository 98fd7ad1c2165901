// A Status as the tests compare it: its error text, or none when it succeeded
// (a failed comparison then prints the text).
#pragma once

#include <optional>
#include <string>

#include "platform/sys/result.hpp"

namespace tarvo::test {

inline std::optional<std::string> error_text(const Status& status) {
    if (status.ok()) return std::nullopt;
    return status.error().message;
}

}  // namespace tarvo::test
