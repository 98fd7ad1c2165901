// A start that cannot go on tells why in a window of its own, where a display
// can be opened, before the program ends: a person who started it from the
// desktop sees no terminal.
#pragma once

#include <string>

namespace tarvo::host {

// Shows `headline` and `details` in an error dialog titled `title` and waits
// until it is closed. False at once when no display can be opened.
bool show_start_failure(const std::string& title, const std::string& headline, const std::string& details);

}  // namespace tarvo::host
