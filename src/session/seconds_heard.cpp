/*
 * Counts missing seconds by flooring stamps to whole epoch seconds and subtracting.
 */
#include "src/session/seconds_heard.hpp"

namespace tarvo::session {

std::int64_t whole_second(std::chrono::system_clock::time_point at) {
    return std::chrono::floor<std::chrono::seconds>(at.time_since_epoch()).count();
}

std::uint64_t seconds_not_heard(std::optional<std::chrono::system_clock::time_point> last_row,
                                std::chrono::system_clock::time_point start,
                                std::chrono::system_clock::time_point next) {
    const std::int64_t first_unheard = last_row ? whole_second(*last_row) + 1 : whole_second(start);
    // Last row at 10.9 and next at 13.2 give 13 - 11 = 2.
    const std::int64_t missing = whole_second(next) - first_unheard;
    // A next within the last row's second gives -1, which would wrap when unsigned.
    return missing > 0 ? static_cast<std::uint64_t>(missing) : 0;
}

}  // namespace tarvo::session
