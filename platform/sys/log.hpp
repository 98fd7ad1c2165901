// The program's one way to write a line to standard output or standard error.
// Each line goes out whole, in one write under one lock, so lines written by
// different threads (the audio thread, the window thread, workers) never land
// inside each other.
#pragma once

#include <string_view>

namespace tarvo::log {

// Writes `line` followed by a line break to standard output.
void out(std::string_view line) noexcept;

// Writes `line` followed by a line break to standard error.
void err(std::string_view line) noexcept;

}  // namespace tarvo::log
