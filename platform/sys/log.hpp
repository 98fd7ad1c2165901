// The program's one way to write a line to standard output or standard error.
// Each line goes out whole, in one write under one lock, so lines written by
// different threads (the audio thread, the window thread, workers) never land
// inside each other. A line stays one line: its control characters and the
// characters read as line breaks are written escaped (see one_line_text).
#pragma once

#include <string_view>

namespace tarvo::log {

// Writes `line`, escaped, followed by a line break to standard output.
void out(std::string_view line) noexcept;

// Writes `line`, escaped, followed by a line break to standard error.
void err(std::string_view line) noexcept;

// Writes a text of several lines (a report of the program's own) in one
// write to standard error, each of its lines escaped as `err` escapes one,
// followed by a line break.
void err_lines(std::string_view text) noexcept;

}  // namespace tarvo::log
