#include "src/audio/capture_clock.hpp"

#include <algorithm>

namespace tarvo::audio {

namespace {

std::chrono::nanoseconds magnitude(std::chrono::nanoseconds d) {
    return d < d.zero() ? -d : d;
}

}  // namespace

CaptureClock::CaptureClock(std::uint32_t sample_rate) : rate_(std::max<std::uint32_t>(1, sample_rate)) {}

std::chrono::nanoseconds CaptureClock::duration_of(std::uint64_t frames) const {
    // Whole seconds apart from the rest, so that a night's count never overflows.
    return std::chrono::seconds(frames / rate_) + std::chrono::nanoseconds(frames % rate_ * 1'000'000'000 / rate_);
}

void CaptureClock::anchor_at(Steady captured, Steady now, Wall wall_now) {
    anchored_ = true;
    anchor_frame_ = frames_;
    anchor_steady_ = captured;
    // Whole milliseconds: the two clocks are read a moment apart anyway, and
    // the stamps then read as plainly as the seconds they count.
    anchor_wall_ = std::chrono::round<std::chrono::milliseconds>(
        wall_now - std::chrono::duration_cast<Wall::duration>(now - captured));
    last_disagreement_ = std::chrono::nanoseconds::zero();
}

CaptureClock::Placement CaptureClock::place(std::uint64_t frames, Steady captured, Steady now, Wall wall_now) {
    Placement placement = Placement::continuous;
    if (!anchored_) {
        placement = Placement::first;
    } else {
        const auto offset = duration_of(frames_ - anchor_frame_);
        const auto disagreement =
            std::chrono::duration_cast<std::chrono::nanoseconds>(captured - (anchor_steady_ + offset));
        const auto captured_wall = wall_now - std::chrono::duration_cast<Wall::duration>(now - captured);
        const auto wall_disagreement =
            std::chrono::duration_cast<std::chrono::nanoseconds>(captured_wall - (anchor_wall_ + offset));
        if (disagreement - last_disagreement_ > tolerance) {
            placement = Placement::gap;
        } else if (magnitude(disagreement) > tolerance || magnitude(wall_disagreement) > tolerance) {
            placement = Placement::realigned;
        } else {
            last_disagreement_ = disagreement;
        }
    }
    if (placement != Placement::continuous) anchor_at(captured, now, wall_now);
    frames_ += frames;
    return placement;
}

CaptureClock::Wall CaptureClock::wall_time_of(std::uint64_t frame) const {
    const auto offset =
        frame >= anchor_frame_ ? duration_of(frame - anchor_frame_) : -duration_of(anchor_frame_ - frame);
    return anchor_wall_ + std::chrono::duration_cast<Wall::duration>(offset);
}

}  // namespace tarvo::audio
