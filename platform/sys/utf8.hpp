// UTF-8 validity as the standard defines it: shortest forms only, no
// surrogates, nothing above U+10FFFF.
#pragma once

#include <string_view>

namespace tarvo {

bool is_valid_utf8(std::string_view text);

}  // namespace tarvo
