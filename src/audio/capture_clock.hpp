// When each sample of a capture stream was heard, on the wall clock.
//
// The sample count is anchored to the wall-clock time of the stream's first
// buffer and counted on in whole nanoseconds (samples x 10^9 / rate, so whole
// seconds stay whole at 44.1 and 48 kHz): consecutive seconds of samples are
// stamped exactly one second apart. Only samples that were really lost move
// the count away from that: a hole the layer reports, or buffers that stay
// later than the count expects. The wall clock is read only at the anchor, so
// a clock set forward or back while the stream runs neither repeats a second
// nor opens a false gap; a device clock that drifts from the system's moves
// the stamps by its drift alone.
//
// Each buffer's capture instant on the monotonic clock (as far as the layer
// can tell) is held against the count. Buffers held up on the way (a busy
// machine, a sound server stopped for a moment) come late and then in a burst
// that catches up: late but whole, no gap. Samples that never came leave every
// later buffer late by as much. So a buffer later than the count expects by
// more than the tolerance is held: the buffers after it tell which it was.
// The lateness the count expects follows slow changes (drift) and falls at
// once to any buffer that comes earlier.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace tarvo::audio {

class CaptureClock {
public:
    using Steady = std::chrono::steady_clock::time_point;
    using Wall = std::chrono::system_clock::time_point;

    enum class Placement {
        first,       // the stream's first buffer: the count starts here
        continuous,  // where the count expected it
        held,        // late: whether samples were lost before it shows later
        caught_up,   // the late buffers caught up: nothing was lost
        gap,         // samples were lost before frame `gap_frame()`: the count moved on by them
    };

    // Buffers may come this much later than the count expects before they are held.
    static constexpr std::chrono::milliseconds tolerance{500};
    // Held buffers that have not caught up after this much capture time are
    // after samples that were lost. A stalled sound server's backlog comes in
    // a burst: its capture instants lie close together, far under this.
    static constexpr std::chrono::milliseconds settle{1500};
    // The fastest the expected lateness rises with the capture time: ten
    // times the drift of a poor device clock (100 parts per million).
    static constexpr double drift_allowance = 1e-3;

    explicit CaptureClock(std::uint32_t sample_rate);

    // Places the next buffer of `frames` frames, whose first frame was captured
    // at `captured` on the monotonic clock; `now` and `wall_now` are the two
    // clocks read together. The first buffer's wall-clock time is never put
    // before `not_before` (where an earlier stream of the same input ended).
    Placement place(std::uint64_t frames, Steady captured, Steady now, Wall wall_now, Wall not_before = Wall::min());
    // Samples the layer reports lost (a hole in the stream): the count moves
    // on by them, so later samples keep their times. Buffers held before the
    // hole came whole (the layer tells what was lost): they stop being held
    // first, and keep their times.
    void skip(std::uint64_t frames);

    bool anchored() const { return anchored_; }
    // Frames placed so far; the next buffer's first frame has this index.
    std::uint64_t frames() const { return frames_; }
    // While held: the first frame of the buffers held. After a gap: the
    // first frame heard again.
    std::uint64_t gap_frame() const { return held_ ? held_->frame : anchor_frame_; }
    bool holding() const { return held_.has_value(); }
    // Judges the held buffers now, as their settling would: samples were
    // lost before them by as much as they came later than expected. For a
    // holder that has no room to hold more.
    void settle_held();
    // When frame `frame` was captured, on the wall clock. Meant for frames of
    // the buffers placed and later ones.
    Wall wall_time_of(std::uint64_t frame) const;

    // The length of `frames` frames, exact to the nanosecond.
    std::chrono::nanoseconds duration_of(std::uint64_t frames) const;

private:
    struct Held {
        std::uint64_t frame;             // the first frame held
        Steady captured;                 // when it was captured, as the layer said
        std::chrono::nanoseconds least;  // the least lateness of a held buffer so far
    };

    // How much later than the count the layer says `frames_` was captured.
    std::chrono::nanoseconds lateness(Steady captured) const;
    void follow_lateness(std::chrono::nanoseconds late, Steady captured);
    // The count starts again at `frame`, `lost` later than it would have.
    void anchor_again(std::uint64_t frame, std::chrono::nanoseconds lost);

    std::uint64_t rate_;
    std::uint64_t frames_ = 0;
    bool anchored_ = false;
    std::uint64_t anchor_frame_ = 0;
    Steady anchor_steady_{};
    Wall anchor_wall_{};
    // The lateness of a buffer that came straight through, and when it was measured.
    std::chrono::nanoseconds expected_lateness_{0};
    Steady lateness_measured_{};
    std::optional<Held> held_;
};

}  // namespace tarvo::audio
