// The overflows of a session: one state per kind (each octave band, dB(A),
// dB(C) and their blinking thresholds), judged once a second against the
// limits of the time period.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/records/app_config.hpp"
#include "src/records/session_data.hpp"
#include "src/records/stream_events.hpp"

namespace tarvo::session {

using BandFlags = std::array<bool, 10>;

// One kind of overflow: whether it is going on, since which frame, and the
// seconds counted over the session.
class Overflow {
public:
    explicit Overflow(const char* type = "") : type_(type) {}

    // Judges one second: above `limit` it is counted, and an overflow that
    // begins opens an event (into `started`); at or below, an overflow that
    // was going on closes its open event in `events`, with its duration.
    void judge(double value, double limit, const std::string& ts, std::vector<records::OverflowEvent>& events,
               std::vector<records::OverflowEvent>& started);

    // The input was lost at `end`: an overflow going on ends there (its open
    // event closed, with its duration), and a second over the limit once the
    // input returns begins a new one.
    void interrupt(const std::string& end, std::vector<records::OverflowEvent>& events);

    const char* type() const { return type_; }
    bool active() const { return active_; }
    double seconds() const { return seconds_; }
    bool operator==(const Overflow& o) const {
        return std::string_view(type_) == o.type_ && active_ == o.active_ && start_ == o.start_ &&
               seconds_ == o.seconds_;
    }

private:
    void close(const std::string& end, std::vector<records::OverflowEvent>& events);

    const char* type_;
    bool active_ = false;
    std::optional<std::string> start_;  // the stamp of the frame that began it
    double seconds_ = 0.0;
};

class SessionOverflows {
public:
    SessionOverflows();

    // Judges a frame: bands 1 to 8 against their limits, then each weighting
    // against its limit and its blinking threshold `blinking_offset_*` above;
    // an absent level leaves both kinds as they were. Then counts the second
    // in the totals. Answers the events begun, in band order then dB(A), dB(C).
    std::vector<records::OverflowEvent> judge(const records::AnalysisResult& frame,
                                              const records::LimitSettings& limits, double blinking_offset_a,
                                              double blinking_offset_c, std::vector<records::OverflowEvent>& events);

    // The input was lost at `end`: every kind going on ends there; the
    // seconds counted stay.
    void interrupt(const std::string& end, std::vector<records::OverflowEvent>& events);

    // Any kind going on after the last frame.
    bool any_active() const { return going().any(); }
    BandFlags band_flags() const;
    const Overflow& db_a() const { return db_a_; }
    const Overflow& db_c() const { return db_c_; }
    const Overflow& blinking_db_a() const { return blinking_db_a_; }
    const Overflow& blinking_db_c() const { return blinking_db_c_; }
    records::OverflowTimesData times() const;
    bool operator==(const SessionOverflows&) const = default;

private:
    // Which of the totals' groups have a kind going on.
    struct Going {
        bool band = false;
        bool level = false;  // dB(A) or dB(C)
        bool blinking = false;
        bool any() const { return band || level || blinking; }
    };
    Going going() const;
    void count_totals();

    std::array<Overflow, 10> bands_;  // 0 and 9 are never judged
    Overflow db_a_{"db_a"};
    Overflow db_c_{"db_c"};
    Overflow blinking_db_a_{"blinking_db_a"};
    Overflow blinking_db_c_{"blinking_db_c"};
    double total_db_ = 0.0;
    double total_blinking_db_ = 0.0;
    double total_custom_band_ = 0.0;
    double total_ = 0.0;
};

}  // namespace tarvo::session
