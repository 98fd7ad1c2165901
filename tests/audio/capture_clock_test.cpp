#include "src/audio/capture_clock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>

namespace tarvo::audio {
namespace {

using namespace std::chrono_literals;
using Placement = CaptureClock::Placement;
using std::chrono::nanoseconds;
using Steady = CaptureClock::Steady;
using Wall = CaptureClock::Wall;

// A device delivering buffers of `frames` frames through a layer that, as a
// sound server's client does, reckons each buffer's capture from its arrival
// (a buffer arrives once its last frame is captured); the two system clocks
// move with it.
struct Rig {
    std::uint32_t rate = 48000;
    std::uint64_t frames = 480;
    double ppm = 0.0;  // how much faster than the system's the device clock runs
    CaptureClock clock{rate};
    Steady truth{std::chrono::hours(1000)};  // when the next frame is captured
    Steady held_until{};                     // buffers captured before this arrive only then
    nanoseconds wall_offset{std::chrono::milliseconds(1700000000123) - std::chrono::hours(1000)};
    std::map<Placement, int> placements;

    Wall wall_at(Steady s) const {
        return Wall{} + std::chrono::duration_cast<Wall::duration>(s.time_since_epoch() + wall_offset);
    }
    Placement next() {
        const auto length =
            nanoseconds(static_cast<std::int64_t>(static_cast<double>(frames) * 1e9 / rate / (1.0 + ppm * 1e-6)));
        truth += length;
        const Steady now = std::max(truth, held_until);
        const Placement placed = clock.place(frames, now - length, now, wall_at(now));
        ++placements[placed];
        return placed;
    }
    void seconds(double s) {
        for (int i = 0; i < static_cast<int>(s * rate / static_cast<double>(frames) + 0.5); ++i) next();
    }
    // The sound server stops for `d`: what it captured meanwhile comes at once after.
    void stall(nanoseconds d) { held_until = truth + d; }
    // Samples that never came.
    void lose(nanoseconds d) { truth += d; }
    Wall stamp(std::uint64_t frame) const { return clock.wall_time_of(frame); }
    // Every second of samples stamped exactly one second after the one before.
    void expect_whole_seconds() const {
        for (std::uint64_t k = 1; k * rate < clock.frames(); ++k)
            ASSERT_EQ(stamp(k * rate) - stamp((k - 1) * rate), 1s) << "second " << k;
    }
};

TEST(CaptureClock, CountsWholeSecondsExactlyFromTheFirstBuffer) {
    for (std::uint32_t rate : {44100u, 48000u, 96000u}) {
        SCOPED_TRACE(rate);
        Rig rig;
        rig.rate = rate;
        rig.frames = rate / 100;
        rig.clock = CaptureClock(rate);
        const auto heard = rig.wall_at(rig.truth);
        EXPECT_EQ(rig.next(), Placement::first);
        rig.seconds(10);
        EXPECT_EQ(rig.placements[Placement::continuous], 1000);
        EXPECT_EQ(rig.stamp(0), heard);
        rig.expect_whole_seconds();
    }
}

// A sound server stopped for a moment, or a machine too busy to read: the
// samples come late, then all at once. Nothing was lost.
TEST(CaptureClock, LateButWholeIsNoGap) {
    for (auto stall : {700ms, 1200ms, 1800ms, 2500ms, 6000ms}) {
        SCOPED_TRACE(stall.count());
        Rig rig;
        const auto heard = rig.wall_at(rig.truth);
        rig.seconds(3.3);
        rig.stall(stall);
        rig.seconds(8);
        EXPECT_EQ(rig.placements[Placement::gap], 0);
        EXPECT_EQ(rig.placements[Placement::caught_up], 1);
        EXPECT_FALSE(rig.clock.holding());
        EXPECT_EQ(rig.stamp(0), heard);
        rig.expect_whole_seconds();
    }
}

TEST(CaptureClock, SamplesThatNeverCameMoveTheCountOnByTheirLength) {
    for (auto lost : {700ms, 2500ms, 7000ms}) {
        SCOPED_TRACE(lost.count());
        Rig rig;
        rig.seconds(3.3);
        rig.lose(lost);
        const std::uint64_t after = rig.clock.frames();
        const auto heard_again = rig.wall_at(rig.truth);
        EXPECT_EQ(rig.next(), Placement::held);
        rig.seconds(1);
        EXPECT_TRUE(rig.clock.holding()) << "judged only once the buffers after it have shown it";
        rig.seconds(1);
        EXPECT_EQ(rig.placements[Placement::gap], 1);
        EXPECT_FALSE(rig.clock.holding());
        EXPECT_EQ(rig.clock.gap_frame(), after);
        EXPECT_LE(std::chrono::abs(rig.stamp(after) - heard_again), 1ms);
        EXPECT_EQ(rig.stamp(after + rig.rate) - rig.stamp(after), 1s);
    }
    // Shorter than the tolerance: too short to tell from a buffer held up.
    Rig rig;
    rig.seconds(2);
    rig.lose(300ms);
    rig.seconds(3);
    EXPECT_EQ(rig.placements[Placement::continuous], 499);
}

TEST(CaptureClock, AHoleTheLayerReportsMovesTheCountOnByItsLength) {
    Rig rig;
    rig.seconds(2.5);
    const std::uint64_t hole = 1234;  // 25.7 ms at 48 kHz
    const auto hole_from = rig.stamp(rig.clock.frames());
    rig.clock.skip(hole);
    rig.truth += rig.clock.duration_of(hole);
    const std::uint64_t after = rig.clock.frames();
    rig.seconds(3);
    EXPECT_EQ(rig.placements[Placement::continuous] + rig.placements[Placement::first], 550);
    EXPECT_EQ(rig.stamp(after), hole_from + 26ms) << "on the whole millisecond nearest";
    EXPECT_EQ(rig.stamp(after + rig.rate) - rig.stamp(after), 1s);
}

// A device clock that runs apart from the system's, for hours, with buffers
// now and then held up on a busy machine: never a gap, and every second of
// samples one second after the one before.
TEST(CaptureClock, ADriftingDeviceClockOpensNoGap) {
    for (double ppm : {100.0, -100.0}) {
        SCOPED_TRACE(ppm);
        Rig rig;
        rig.ppm = ppm;
        for (int minute = 0; minute < 180; ++minute) {
            rig.seconds(59.6);
            rig.stall(400ms);
        }
        EXPECT_EQ(rig.placements[Placement::gap], 0);
        EXPECT_EQ(rig.placements[Placement::held], 0);
        rig.expect_whole_seconds();
    }
}

// The wall clock set forward or back while samples flow: stamps stay on the
// count, so that no second repeats and none goes missing.
TEST(CaptureClock, AWallClockSetForwardOrBackMovesNoStamp) {
    for (auto step : {800ms, -800ms, 5000ms, -5000ms}) {
        SCOPED_TRACE(step.count());
        Rig rig;
        rig.seconds(2.5);
        const auto start = rig.stamp(0);
        rig.wall_offset += step;
        rig.seconds(6);
        EXPECT_EQ(rig.placements[Placement::continuous], 849);
        EXPECT_EQ(rig.stamp(0), start);
        rig.expect_whole_seconds();
    }
}

TEST(CaptureClock, AStreamStartsNoEarlierThanTheOneBeforeItEnded) {
    Rig rig;
    const Wall ended = rig.wall_at(rig.truth) + 700ms;  // a clock set back since
    const auto length = rig.clock.duration_of(rig.frames);
    rig.truth += length;
    EXPECT_EQ(rig.clock.place(rig.frames, rig.truth - length, rig.truth, rig.wall_at(rig.truth), ended),
              Placement::first);
    EXPECT_EQ(rig.stamp(0), ended);
}

}  // namespace
}  // namespace tarvo::audio
