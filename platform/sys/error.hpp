// A failed operation's plain error text, for results that also carry a text
// on success (so a bare std::string cannot tell the two apart).
#pragma once

#include <string>

namespace tarvo {

struct Error {
    std::string message;
};

}  // namespace tarvo
