// What the session tests share: a session manager on clocks the test sets,
// frames built from a few levels, and times written as UTC texts.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/sys/rfc3339.hpp"
#include "src/records/stream_events.hpp"
#include "src/session/manager.hpp"

namespace tarvo::test {

// Wall and monotonic clocks that move only when the test moves them.
struct ManualClock {
    std::chrono::system_clock::time_point wall{};
    // Read by the data file's writer thread as well.
    std::atomic<std::chrono::steady_clock::time_point> steady{};

    void advance(std::chrono::milliseconds by) {
        wall += by;
        steady = steady.load() + by;
    }
};

// "2024-03-01T13:05:09+00:00" and the like, read as an instant.
inline std::chrono::system_clock::time_point utc(const std::string& text) {
    return parse_rfc3339(text).value();
}

inline session::SessionIo manual_io(const std::shared_ptr<ManualClock>& clock) {
    session::SessionIo io;
    io.wall_now = [clock] { return clock->wall; };
    io.steady_now = [clock] { return clock->steady.load(); };
    return io;
}

// A frame at `ts` with every band at `bands` and the given weighted levels;
// the instant and short-term levels follow dB(A) and dB(C).
inline records::AnalysisResult frame_at(const std::string& ts, std::optional<double> db_a, std::optional<double> db_c,
                                        double bands = 50.0) {
    records::AnalysisResult f;
    f.timestamp = ts;
    f.db_per_band.fill(bands);
    f.db_a = db_a;
    f.db_c = db_c;
    f.secondary_db_a = f.instant_db_a = db_a;
    f.secondary_db_c = f.instant_db_c = db_c;
    return f;
}

// The frame `second` seconds after 2024-03-01 10:00:00 UTC.
inline std::string second_text(int second) {
    return format_rfc3339_utc(utc("2024-03-01T10:00:00Z") + std::chrono::seconds(second));
}

}  // namespace tarvo::test
