#include "src/audio/capture_clock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace tarvo::audio {
namespace {

using namespace std::chrono_literals;
using Placement = CaptureClock::Placement;
using std::chrono::nanoseconds;

// A device delivering buffers of `frames` frames, and the two system clocks,
// all moved by hand.
struct Rig {
    std::uint32_t rate = 48000;
    std::uint64_t frames = 480;
    CaptureClock clock{rate};
    std::chrono::steady_clock::time_point steady{std::chrono::hours(1000)};
    std::chrono::system_clock::time_point wall{std::chrono::milliseconds(1700000000123)};
    // The wall-clock time at which the device really captured its next frame.
    std::chrono::system_clock::time_point truth = wall;

    // The next buffer, heard `late` after it was captured (a reader held up),
    // on a device whose clock runs `ppm` parts per million fast.
    Placement next(nanoseconds late = 0ns, double ppm = 0.0) {
        const auto length =
            nanoseconds(static_cast<std::int64_t>(static_cast<double>(frames) * 1e9 / rate / (1.0 + ppm * 1e-6)));
        const auto captured = steady + (truth - wall);  // the layer knows when it was captured
        steady += length + late;
        wall += length + late;
        const Placement placed = clock.place(frames, captured, steady, wall);
        truth += length;
        return placed;
    }
    // Samples that never came.
    void skip(nanoseconds gap) { truth += gap; }
    std::chrono::system_clock::time_point stamp(std::uint64_t frame) const { return clock.wall_time_of(frame); }
};

TEST(CaptureClock, CountsWholeSecondsExactlyFromTheFirstBuffer) {
    for (std::uint32_t rate : {44100u, 48000u, 96000u}) {
        SCOPED_TRACE(rate);
        Rig rig;
        rig.rate = rate;
        rig.frames = rate / 100;
        rig.clock = CaptureClock(rate);
        const auto heard = rig.truth;
        EXPECT_EQ(rig.next(), Placement::first);
        // Jitter well inside the tolerance moves nothing.
        for (int i = 0; i < 1000; ++i) EXPECT_EQ(rig.next(i % 7 == 0 ? 40ms : 0ms), Placement::continuous);
        EXPECT_EQ(rig.stamp(0), heard);
        for (std::uint64_t k = 1; k <= 10; ++k) EXPECT_EQ(rig.stamp(k * rate) - rig.stamp(0), std::chrono::seconds(k));
    }
}

TEST(CaptureClock, SamplesThatNeverCameAreAGap) {
    Rig rig;
    rig.next();
    for (int i = 0; i < 299; ++i) rig.next();  // three seconds
    const auto start = rig.stamp(0);
    rig.skip(7s);
    const std::uint64_t after = rig.clock.frames();
    const auto heard_again = rig.truth;
    EXPECT_EQ(rig.next(), Placement::gap);
    EXPECT_EQ(rig.stamp(after), heard_again);
    EXPECT_EQ(rig.stamp(after) - start, 10s);
    EXPECT_EQ(rig.next(), Placement::continuous);
    // Shorter than the tolerance: too short to tell from jitter.
    rig.skip(300ms);
    EXPECT_EQ(rig.next(), Placement::continuous);
}

TEST(CaptureClock, AReaderHeldUpStampsWhenTheSamplesWereHeard) {
    Rig rig;
    rig.next();
    // The buffers queue for two seconds, then come in a burst.
    const std::uint64_t held = rig.clock.frames();
    const auto captured_then = rig.truth;
    EXPECT_EQ(rig.next(2s), Placement::continuous);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(rig.next(-10ms), Placement::continuous);
    EXPECT_EQ(rig.stamp(held), captured_then);
}

TEST(CaptureClock, StaysWithTheWallClockWhenTheDeviceClockDrifts) {
    for (double ppm : {1000.0, -1000.0}) {
        SCOPED_TRACE(ppm);
        Rig rig;
        rig.next(0ns, ppm);
        nanoseconds worst{0};
        int realigned = 0;
        // An hour of 10-ms buffers.
        for (int i = 0; i < 360000; ++i) {
            const std::uint64_t first = rig.clock.frames();
            const auto truth = rig.truth;
            const Placement placed = rig.next(0ns, ppm);
            ASSERT_NE(placed, Placement::gap) << "a drift is no gap, buffer " << i;
            realigned += placed == Placement::realigned;
            const auto error = rig.stamp(first) - truth;
            worst = std::max(worst, nanoseconds(error < error.zero() ? -error : error));
        }
        EXPECT_LE(worst, CaptureClock::tolerance + 10ms);
        EXPECT_GE(realigned, 6) << "3.6 s of drift in an hour";
    }
}

TEST(CaptureClock, FollowsTheWallClockWhenItIsSet) {
    Rig rig;
    rig.next();
    rig.next();
    rig.wall += 5s;  // the time was set, the samples flow on
    rig.truth += 5s;
    const std::uint64_t first = rig.clock.frames();
    const auto truth = rig.truth;
    EXPECT_EQ(rig.next(), Placement::realigned);
    EXPECT_EQ(rig.stamp(first), truth);
}

}  // namespace
}  // namespace tarvo::audio
