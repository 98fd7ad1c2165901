#include "platform/sys/text_file.hpp"

#include "platform/sys/utf8.hpp"
#include "platform/sys/whole_file.hpp"

namespace tarvo {

std::variant<std::string, Error> read_whole_text_file(const std::filesystem::path& path) {
    auto read = read_whole_file(path);
    if (auto* text = std::get_if<std::string>(&read); text && !is_valid_utf8(*text)) return Error{invalid_utf8_text};
    return read;
}

}  // namespace tarvo
