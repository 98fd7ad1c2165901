/*
 * Writes instants of the system clock as RFC 3339 text and reads such text back. Writing is in UTC
 * with three fraction digits or none. Reading goes once from left to right through a small cursor
 * that stops at the first character that does not fit and names the reason. The date and time of
 * day are checked for range only after the whole text has been read, so "trailing input" is
 * reported before a month of 13. Two smaller helpers format a fraction of a second and a local
 * time.
 */
#include "platform/sys/rfc3339.hpp"

#include <cstdio>
#include <ctime>
#include <optional>

namespace tarvo {

std::string format_rfc3339_utc(std::chrono::system_clock::time_point instant) {
    std::string text;
    format_rfc3339_utc_into(text, instant);
    return text;
}

void format_rfc3339_utc_into(std::string& out, std::chrono::system_clock::time_point instant) {
    using namespace std::chrono;
    // Every stamp the program writes is exact to the millisecond: the clock's
    // finer digits are noise to a reader and vary between texts of one instant.
    const auto since_epoch = duration_cast<nanoseconds>(floor<milliseconds>(instant.time_since_epoch()));
    // Rounding down keeps the time of day positive before 1970: 1 ms before the epoch is day -1
    // plus 86399999 ms, written as 1969-12-31T23:59:59.999+00:00.
    const auto day = floor<days>(since_epoch);
    const year_month_day date{sys_days{day}};
    const auto in_day = since_epoch - day;
    const hh_mm_ss<nanoseconds> time{in_day};
    const long long nanos = time.subseconds().count();

    char text[64];
    int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                               static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                               static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                               static_cast<int>(time.seconds().count()));
    // Whole milliseconds: the fraction has three digits or none.
    if (nanos > 0) length += std::snprintf(text + length, sizeof text - length, ".%03lld", nanos / 1000000);
    out.assign(text, static_cast<std::size_t>(length));
    out.append("+00:00");
}

std::string second_fraction_text(long long nanos) {
    // Zero and anything outside one second give no text. Otherwise the shortest of 3, 6 or 9
    // digits that loses nothing is used: 500000000 gives ".500", 1000 gives ".000001" and 1500
    // gives ".000001500".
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

std::string now_rfc3339_utc() {
    return format_rfc3339_utc(std::chrono::system_clock::now());
}

}  // namespace tarvo

namespace tarvo {

namespace {

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}
    bool at_end() const { return at_ >= text_.size(); }
    // The caller must have checked at_end() first; the index is not checked here.
    char peek() const { return text_[at_]; }
    // `digits` decimal digits as a number; false when they are not there.
    std::optional<int> number(int digits, const char*& error) {
        // Takes exactly `digits` characters, with no sign or space allowed. Callers ask for at
        // most four, so the value cannot overflow.
        int value = 0;
        for (int i = 0; i < digits; ++i, ++at_) {
            if (at_end()) return missing(error);
            const char c = text_[at_];
            if (c < '0' || c > '9') return invalid(error);
            value = value * 10 + (c - '0');
        }
        return value;
    }
    bool expect(std::string_view any_of, const char*& error) {
        // missing() and invalid() return an empty optional, so has_value() is false here: the
        // error is set and the failure returned in one step.
        if (at_end()) return missing(error).has_value();
        if (any_of.find(text_[at_]) == std::string_view::npos) return invalid(error).has_value();
        ++at_;
        return true;
    }
    void skip() { ++at_; }

private:
    static std::optional<int> missing(const char*& error) {
        error = "premature end of input";
        return std::nullopt;
    }
    static std::optional<int> invalid(const char*& error) {
        error = "input contains invalid characters";
        return std::nullopt;
    }
    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

Result<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text) {
    using namespace std::chrono;
    // Set by each failing number() or expect(), so it is not null where it is passed to fail().
    const char* error = nullptr;
    Reader r(text);
    auto year = r.number(4, error);
    if (!year || !r.expect("-", error)) return fail(error);
    auto month = r.number(2, error);
    if (!month || !r.expect("-", error)) return fail(error);
    auto day = r.number(2, error);
    if (!day || !r.expect("Tt ", error)) return fail(error);
    auto hour = r.number(2, error);
    if (!hour || !r.expect(":", error)) return fail(error);
    auto minute = r.number(2, error);
    if (!minute || !r.expect(":", error)) return fail(error);
    auto second = r.number(2, error);
    if (!second) return fail(error);

    nanoseconds fraction{0};
    if (!r.at_end() && r.peek() == '.') {
        r.skip();
        // Nanoseconds that one unit of the next digit is worth: ".25" adds 2 * 100000000 and 5 *
        // 10000000, which is 250000000. After nine digits it has become 0.
        long long scale = 100000000;
        int digits = 0;
        while (!r.at_end() && r.peek() >= '0' && r.peek() <= '9') {
            fraction += nanoseconds((r.peek() - '0') * scale);
            scale /= 10;  // digits past the ninth are read and dropped
            ++digits;
            r.skip();
        }
        if (digits == 0) return fail(r.at_end() ? "premature end of input" : "input contains invalid characters");
    }

    minutes offset{0};
    if (r.at_end()) return fail("premature end of input");
    if (r.peek() == 'Z' || r.peek() == 'z') {
        r.skip();
    } else {
        // Kept before expect() moves past it, as it is needed once the offset has been read.
        const char sign = r.peek();
        if (!r.expect("+-", error)) return fail(error);
        auto off_hours = r.number(2, error);
        if (!off_hours || !r.expect(":", error)) return fail(error);
        auto off_minutes = r.number(2, error);
        if (!off_minutes) return fail(error);
        if (*off_hours > 23 || *off_minutes > 59) return fail("input is out of range");
        offset = hours(*off_hours) + minutes(*off_minutes);
        if (sign == '-') offset = -offset;
    }
    if (!r.at_end()) return fail("trailing input");

    // Two digits can still spell month 13 or 30 February; date.ok() below refuses those, leap
    // years considered.
    const year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                              std::chrono::day{static_cast<unsigned>(*day)}};
    // 60 is a leap second, counted as the first second of the next minute.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return fail("input is out of range");
    // The text holds local time, so the offset is taken away to reach UTC: 12:00+02:00 is 10:00,
    // and 12:00-05:30 is 17:30.
    const auto instant = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second) + fraction - offset;
    return time_point_cast<system_clock::duration>(instant);
}

std::string local_time_text(std::chrono::system_clock::time_point instant, const char* pattern) {
    // Rounded down, so half a second before the epoch becomes -1 and not 0.
    const std::time_t seconds = std::chrono::floor<std::chrono::seconds>(instant).time_since_epoch().count();
    std::tm local{};
    if (!::localtime_r(&seconds, &local)) return {};
    char text[64];
    // strftime returns 0 when the text and its NUL do not fit into the buffer, and the result is
    // then empty.
    const std::size_t n = std::strftime(text, sizeof text, pattern, &local);
    return std::string(text, n);
}

}  // namespace tarvo
