/*
 * Loads a file's bytes, then refuses them unless they are UTF-8.
 */
#include "platform/sys/text_file.hpp"

#include "platform/sys/utf8.hpp"
#include "platform/sys/whole_file.hpp"

namespace tarvo {

Result<std::string> read_whole_text_file(const std::filesystem::path& path) {
    auto read = read_whole_file(path);
    // Test ok() first: a failed read has no text to check.
    if (read.ok() && !is_valid_utf8(read.value())) return fail(invalid_utf8_text);
    return read;
}

}  // namespace tarvo
