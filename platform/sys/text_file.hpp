// Reading a small file whole as UTF-8 text: bytes that are no valid UTF-8
// make the read fail, as an unreadable file does, rather than reach a parser
// that would report them as a syntax fault.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "platform/sys/result.hpp"

namespace tarvo {

inline constexpr const char* invalid_utf8_text = "stream did not contain valid UTF-8";

// The file's text, or the system's error text, or invalid_utf8_text.
Result<std::string> read_whole_text_file(const std::filesystem::path& path);

}  // namespace tarvo
