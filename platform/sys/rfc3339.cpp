#include "platform/sys/rfc3339.hpp"

#include <cstdio>

namespace tarvo {

std::string format_rfc3339_utc(std::chrono::system_clock::time_point instant) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<nanoseconds>(instant.time_since_epoch());
    const auto day = floor<days>(since_epoch);
    const year_month_day date{sys_days{day}};
    const auto in_day = since_epoch - day;
    const hh_mm_ss<nanoseconds> time{in_day};
    const long long nanos = time.subseconds().count();

    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return std::string(text) + second_fraction_text(nanos) + "+00:00";
}

std::string second_fraction_text(long long nanos) {
    if (nanos <= 0 || nanos >= 1000000000) return {};
    char text[16];
    if (nanos % 1000000 == 0) {
        std::snprintf(text, sizeof text, ".%03lld", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
        std::snprintf(text, sizeof text, ".%06lld", nanos / 1000);
    } else {
        std::snprintf(text, sizeof text, ".%09lld", nanos);
    }
    return text;
}

std::string now_rfc3339_utc() { return format_rfc3339_utc(std::chrono::system_clock::now()); }

}  // namespace tarvo
