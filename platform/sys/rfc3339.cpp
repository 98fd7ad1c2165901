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

namespace {

// Reads exactly `count` digits at `pos`.
bool digits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
    if (pos + count > text.size()) return false;
    out = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    pos += count;
    return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text) {
    using namespace std::chrono;
    std::size_t pos = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!digits(text, pos, 4, y) || !expect(text, pos, '-') || !digits(text, pos, 2, mo) || !expect(text, pos, '-') ||
        !digits(text, pos, 2, d))
        return std::nullopt;
    if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) return std::nullopt;
    ++pos;
    if (!digits(text, pos, 2, h) || !expect(text, pos, ':') || !digits(text, pos, 2, mi) || !expect(text, pos, ':') ||
        !digits(text, pos, 2, s))
        return std::nullopt;
    long long nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t count = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            if (count < 9) nanos = nanos * 10 + (text[pos] - '0');
            ++count;
            ++pos;
        }
        if (count == 0) return std::nullopt;
        for (std::size_t i = count; i < 9; ++i) nanos *= 10;
    }
    int offset_minutes = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int oh = 0, om = 0;
        if (!digits(text, pos, 2, oh) || !expect(text, pos, ':') || !digits(text, pos, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        offset_minutes = sign * (oh * 60 + om);
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;

    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // A leap second (60) is read as the last second of its minute.
    if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
    const sys_seconds whole = sys_days{date} + hours{h} + minutes{mi} + seconds{s == 60 ? 59 : s} -
                              minutes{offset_minutes};
    // The clock counts nanoseconds in 64 bits (years 1677 to 2262): instants
    // beyond are held at its ends.
    constexpr auto latest = floor<seconds>(system_clock::time_point::max()) - seconds{1};
    constexpr auto earliest = ceil<seconds>(system_clock::time_point::min()) + seconds{1};
    if (whole > latest) return system_clock::time_point::max();
    if (whole < earliest) return system_clock::time_point::min();
    return time_point_cast<system_clock::duration>(whole) + duration_cast<system_clock::duration>(nanoseconds{nanos});
}

std::string now_rfc3339_utc() { return format_rfc3339_utc(std::chrono::system_clock::now()); }

}  // namespace tarvo
