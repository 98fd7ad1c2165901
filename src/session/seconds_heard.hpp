// The one rule for the seconds of a recording that were not heard, used by
// the running recording, its stop and the completion of a folder alike. The
// data file holds each row's whole second; a recording spans the whole
// seconds from its start's to its end's (the end's own not included), and
// every one of them is a row or not heard: never both, never twice.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace tarvo::session {

// The whole second a stamp falls in, as the data file holds it.
std::int64_t whole_second(std::chrono::system_clock::time_point at);

// The seconds without a row up to `next` (a row's stamp, or the end of the
// recording): those after the last row's second, or from the start's second
// on when there is no row yet, and before `next`'s.
std::uint64_t seconds_not_heard(std::optional<std::chrono::system_clock::time_point> last_row,
                                std::chrono::system_clock::time_point start,
                                std::chrono::system_clock::time_point next);

}  // namespace tarvo::session
