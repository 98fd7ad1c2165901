// When each sample of a capture stream was heard, on the wall clock.
//
// The sample count is anchored to the capture instant of the stream's first
// buffer and counted on in whole nanoseconds (samples x 10^9 / rate, so whole
// seconds stay whole at 44.1 and 48 kHz). Each buffer's own capture instant is
// held against the count: when they disagree by more than half a second the
// anchor moves to the buffer. A sudden jump means samples that were never
// delivered (a suspended device, a sound-server hiccup): a gap. A slow
// drift means the device's clock runs apart from the system's, or the wall
// clock was set: the stamps follow the clock again, no gap.
#pragma once

#include <chrono>
#include <cstdint>

namespace tarvo::audio {

class CaptureClock {
public:
    using Steady = std::chrono::steady_clock::time_point;
    using Wall = std::chrono::system_clock::time_point;

    enum class Placement {
        first,       // the stream's first buffer: the count starts here
        continuous,  // where the count expected it
        gap,         // after samples that never came; the count starts again here
        realigned,   // the count had drifted from the clock and was set right
    };

    // Count and clock may disagree by this much before the anchor moves.
    static constexpr std::chrono::milliseconds tolerance{500};

    explicit CaptureClock(std::uint32_t sample_rate);

    // Places the next buffer of `frames` frames, whose first frame was captured
    // at `captured` on the monotonic clock; `now` and `wall_now` are the two
    // clocks read together.
    Placement place(std::uint64_t frames, Steady captured, Steady now, Wall wall_now);

    // Frames placed so far; the next buffer's first frame has this index.
    std::uint64_t frames() const { return frames_; }
    // When frame `frame` was captured, on the wall clock. Meant for frames of
    // the buffer just placed and later ones.
    Wall wall_time_of(std::uint64_t frame) const;

    // The length of `frames` frames, exact to the nanosecond.
    std::chrono::nanoseconds duration_of(std::uint64_t frames) const;

private:
    void anchor_at(Steady captured, Steady now, Wall wall_now);

    std::uint64_t rate_;
    std::uint64_t frames_ = 0;
    bool anchored_ = false;
    std::uint64_t anchor_frame_ = 0;
    Steady anchor_steady_{};
    Wall anchor_wall_{};
    std::chrono::nanoseconds last_disagreement_{0};
};

}  // namespace tarvo::audio
