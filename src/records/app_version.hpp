// The program's version: the window context, its package information and
// every upload report this one value.
#pragma once

#include <string_view>

namespace tarvo::records {

inline constexpr std::string_view app_version = "6.1.2";

}  // namespace tarvo::records
