/*
 * Ties one frame index to an instant on each of two clocks and derives other frames' times by
 * counting from there. The first place() sets this anchor; later calls measure how late a buffer
 * is against it and then follow small changes, hold, or move the anchor. skip() and settle_held()
 * move it too, so a time read from wall_time_of() holds only until the next move.
 */
#include "src/audio/capture_clock.hpp"

#include <algorithm>

namespace tarvo::audio {

CaptureClock::CaptureClock(std::uint32_t sample_rate) : rate_(std::max<std::uint32_t>(1, sample_rate)) {}

std::chrono::nanoseconds CaptureClock::duration_of(std::uint64_t frames) const {
    // Whole seconds apart from the rest, so that a night's count never overflows.
    return std::chrono::seconds(frames / rate_) + std::chrono::nanoseconds(frames % rate_ * 1'000'000'000 / rate_);
}

std::chrono::nanoseconds CaptureClock::lateness(Steady captured) const {
    // The unsigned difference needs frames_ at or past anchor_frame_; anchors are set only at
    // frames_ or at an earlier held frame.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        captured - (anchor_steady_ + duration_of(frames_ - anchor_frame_)));
}

// Falls at once to a buffer that came earlier; rises no faster than a
// drifting device clock could make it, so that buffers held up on the way
// barely move it.
void CaptureClock::follow_lateness(std::chrono::nanoseconds late, Steady captured) {
    if (late <= expected_lateness_) {
        expected_lateness_ = late;
    } else {
        const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(captured - lateness_measured_);
        // One second after the last measurement, a buffer 4 ms later than expected raises the
        // expectation by 1 ms only.
        const auto allowance =
            std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(since.count()) * drift_allowance));
        // An instant before the last measurement gives a negative allowance; the floor of zero
        // keeps clamp's bounds in order.
        expected_lateness_ += std::clamp(late - expected_lateness_, std::chrono::nanoseconds::zero(),
                                         std::max(allowance, std::chrono::nanoseconds::zero()));
    }
    lateness_measured_ = std::max(lateness_measured_, captured);
}

// On whole milliseconds, as at the first anchor.
void CaptureClock::anchor_again(std::uint64_t frame, std::chrono::nanoseconds lost) {
    const Wall wall = std::chrono::round<std::chrono::milliseconds>(wall_time_of(frame) +
                                                                    std::chrono::duration_cast<Wall::duration>(lost));
    // Both clocks' anchors move by the same amount, rounding included. wall_time_of() still needs
    // the old anchor here, so the wall time and frame are assigned afterwards.
    anchor_steady_ +=
        std::chrono::duration_cast<Steady::duration>(duration_of(frame - anchor_frame_) + (wall - wall_time_of(frame)));
    anchor_wall_ = wall;
    anchor_frame_ = frame;
}

void CaptureClock::skip(std::uint64_t frames) {
    held_.reset();
    frames_ += frames;
    if (anchored_) anchor_again(frames_, std::chrono::nanoseconds::zero());
}

void CaptureClock::settle_held() {
    if (!held_) return;
    // With 20 ms expected and a least lateness of 2020 ms, 2000 ms count as lost.
    anchor_again(held_->frame, held_->least - expected_lateness_);
    held_.reset();
}

CaptureClock::Placement CaptureClock::place(std::uint64_t frames, Steady captured, Steady now, Wall wall_now,
                                            Wall not_before) {
    Placement placement = Placement::continuous;
    if (!anchored_) {
        anchored_ = true;
        anchor_frame_ = frames_;
        anchor_steady_ = captured;
        // Whole milliseconds: the two clocks are read a moment apart anyway,
        // and the stamps then read as plainly as the seconds they count.
        const Wall heard = std::chrono::round<std::chrono::milliseconds>(
            wall_now - std::chrono::duration_cast<Wall::duration>(now - captured));
        anchor_wall_ = std::max(not_before, heard);
        lateness_measured_ = captured;
        placement = Placement::first;
    } else if (!held_) {
        const auto late = lateness(captured);
        if (late - expected_lateness_ > tolerance) {
            held_ = Held{frames_, captured, late};
            placement = Placement::held;
        } else {
            follow_lateness(late, captured);
        }
    } else {
        const auto late = lateness(captured);
        held_->least = std::min(held_->least, late);
        // Tested before the settling time, so a late catch-up still wins: with 0 expected,
        // latenesses of 800, 650 and 480 ms give held, held, caught_up.
        if (held_->least - expected_lateness_ <= tolerance) {
            held_.reset();
            follow_lateness(late, captured);
            placement = Placement::caught_up;
        } else if (captured - held_->captured >= settle) {
            anchor_again(held_->frame, held_->least - expected_lateness_);
            held_.reset();
            placement = Placement::gap;
        } else {
            placement = Placement::held;
        }
    }
    // Advanced last, because the branches above take frames_ as this buffer's first frame.
    frames_ += frames;
    return placement;
}

CaptureClock::Wall CaptureClock::wall_time_of(std::uint64_t frame) const {
    // Frames before the anchor count backwards from it, so after a gap they too read later by the
    // loss.
    const auto offset =
        frame >= anchor_frame_ ? duration_of(frame - anchor_frame_) : -duration_of(anchor_frame_ - frame);
    return anchor_wall_ + std::chrono::duration_cast<Wall::duration>(offset);
}

}  // namespace tarvo::audio
