// Timestamps as they travel between the parts of the program: RFC 3339 in UTC
// with the offset written +00:00 and the fraction of the second in 3 digits
// (finer parts cut off), left out when it is zero. Texts with 6 or 9 digits
// are read as well.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/sys/result.hpp"

namespace tarvo {

// `instant` cut to the millisecond.
std::string format_rfc3339_utc(std::chrono::system_clock::time_point instant);
// The same into `out`, which allocates nothing when it has room for the text.
void format_rfc3339_utc_into(std::string& out, std::chrono::system_clock::time_point instant);

std::string now_rfc3339_utc();

// ".ddd", ".dddddd" or ".ddddddddd" for a fraction of a second given in
// nanoseconds (the fewest digits that hold it exactly); empty for zero.
std::string second_fraction_text(long long nanos);

// Reads an RFC 3339 timestamp with any offset ("2024-03-01T13:05:09.5+01:00",
// "...Z"); the error says what is wrong with the text.
Result<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

// The local time of `instant` (whole seconds) in a strftime pattern; empty
// when the local time cannot be had.
std::string local_time_text(std::chrono::system_clock::time_point instant, const char* pattern);

}  // namespace tarvo
