/*
 * Turns each second's levels into overflow events and counted seconds. SessionOverflows::judge
 * hands a frame's values to one Overflow per kind, which reports a beginning through `started` and
 * closes its event in `events` once the value falls back. Closing looks only in `events`, so the
 * caller must add the answered events there before the next frame or interruption. The active
 * flags left by the judging drive the totals and the band flags.
 */
#include "src/session/overflow.hpp"

#include <algorithm>

#include "src/session/manager.hpp"

namespace tarvo::session {

void Overflow::judge(double value, double limit, const std::string& ts, std::vector<records::OverflowEvent>& events,
                     std::vector<records::OverflowEvent>& started) {
    // Strictly above: with a limit of 90, the values 91, 92, 90 count two seconds, open an event
    // at the first stamp and close it at the third.
    const bool over = value > limit;
    if (over) {
        seconds_ += 1.0;
        if (!active_) {
            start_ = ts;
            started.push_back(records::OverflowEvent{ts, type_, value, limit, std::nullopt, std::nullopt});
        }
    } else if (active_) {
        close(ts, events);
    }
    active_ = over;
}

void Overflow::interrupt(const std::string& end, std::vector<records::OverflowEvent>& events) {
    if (!active_) return;
    close(end, events);
    active_ = false;
}

// Searches from the newest event back for this kind's event without an end. When none is found
// only the start is forgotten; when the stamps give no duration, the event still gets its end.
void Overflow::close(const std::string& end, std::vector<records::OverflowEvent>& events) {
    auto open = std::find_if(events.rbegin(), events.rend(), [&](const records::OverflowEvent& e) {
        return e.overflow_type == type_ && !e.end_timestamp;
    });
    if (open != events.rend()) {
        open->end_timestamp = end;
        if (start_) {
            auto duration = session_duration_secs(*start_, end);
            if (duration.ok()) open->duration_secs = duration.value();
        }
    }
    start_.reset();
}

SessionOverflows::SessionOverflows()
    : bands_{Overflow("band_0"), Overflow("band_1"), Overflow("band_2"), Overflow("band_3"), Overflow("band_4"),
             Overflow("band_5"), Overflow("band_6"), Overflow("band_7"), Overflow("band_8"), Overflow("band_9")} {}

std::vector<records::OverflowEvent> SessionOverflows::judge(const records::AnalysisResult& frame,
                                                            const records::LimitSettings& limits,
                                                            double blinking_offset_a, double blinking_offset_c,
                                                            std::vector<records::OverflowEvent>& events) {
    const std::string& ts = frame.timestamp;
    std::vector<records::OverflowEvent> started;
    for (std::size_t band = 1; band <= 8; ++band) {
        bands_[band].judge(frame.db_per_band[band], limits.per_band_limits[band], ts, events, started);
    }
    // With a limit of 95 and an offset of 3, a level of 97 is over the limit but not yet blinking;
    // 99 is both.
    auto weighted = [&](const std::optional<double>& level, double limit, double blinking_offset, Overflow& level_kind,
                        Overflow& blinking_kind) {
        if (!level) return;
        level_kind.judge(*level, limit, ts, events, started);
        blinking_kind.judge(*level, limit + blinking_offset, ts, events, started);
    };
    weighted(frame.db_a, limits.db_a_limit, blinking_offset_a, db_a_, blinking_db_a_);
    weighted(frame.db_c, limits.db_c_limit, blinking_offset_c, db_c_, blinking_db_c_);
    // After the judging, since the totals read the flags it leaves.
    count_totals();
    return started;
}

void SessionOverflows::interrupt(const std::string& end, std::vector<records::OverflowEvent>& events) {
    for (Overflow& band : bands_) band.interrupt(end, events);
    // Pointers, as a list of the objects themselves would hold copies.
    for (Overflow* level : {&db_a_, &blinking_db_a_, &db_c_, &blinking_db_c_}) level->interrupt(end, events);
}

SessionOverflows::Going SessionOverflows::going() const {
    return {std::any_of(bands_.begin(), bands_.end(), [](const Overflow& o) { return o.active(); }),
            db_a_.active() || db_c_.active(), blinking_db_a_.active() || blinking_db_c_.active()};
}

// A group counts a second once, however many of its kinds are going on: bands 2 and 5 over
// together with dB(A) add one to the band total, one to the level total and one to the overall
// total, which is therefore not their sum.
void SessionOverflows::count_totals() {
    const Going now = going();
    if (now.level) total_db_ += 1.0;
    if (now.blinking) total_blinking_db_ += 1.0;
    if (now.band) total_custom_band_ += 1.0;
    if (now.any()) total_ += 1.0;
}

BandFlags SessionOverflows::band_flags() const {
    BandFlags flags{};
    for (std::size_t band = 0; band < bands_.size(); ++band) flags[band] = bands_[band].active();
    return flags;
}

records::OverflowTimesData SessionOverflows::times() const {
    records::OverflowTimesData t;
    for (std::size_t band = 0; band < bands_.size(); ++band) t.per_band[band] = bands_[band].seconds();
    t.db_a = db_a_.seconds();
    t.db_c = db_c_.seconds();
    t.blinking_db_a = blinking_db_a_.seconds();
    t.blinking_db_c = blinking_db_c_.seconds();
    t.total_db = total_db_;
    t.total_blinking_db = total_blinking_db_;
    t.total_custom_band = total_custom_band_;
    t.total = total_;
    return t;
}

}  // namespace tarvo::session
