// Outside input repeated inside a message: the error texts the page receives
// and the lines written to the terminal. Input of any size and content can
// arrive (the page sends what it likes), so a message repeats only a short,
// printable prefix of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvo {

// Most bytes of one input a message repeats.
inline constexpr std::size_t echoed_input_limit = 128;

// `text` with every control character (C0, DEL and C1) written as \u{..}, so
// that none reaches a terminal raw; all other bytes as they are.
std::string escape_control_characters(std::string_view text);
bool has_control_character(std::string_view text);

// Input as a message repeats it: at most `echoed_input_limit` bytes, cut
// before a character that would not fit and followed by "…" when cut, with
// its control characters escaped.
std::string echo_input(std::string_view text);

}  // namespace tarvo
