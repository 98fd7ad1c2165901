// Writing a whole buffer to a file descriptor, through short writes and
// interrupted calls.
#pragma once

#include <string_view>

namespace tarvo {

// False on failure, with errno telling why.
bool write_all(int fd, std::string_view data);

}  // namespace tarvo
