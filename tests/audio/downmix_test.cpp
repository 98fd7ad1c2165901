/*
 * Checks that interleaved frames are averaged to mono, both as a returned vector of doubles and as
 * floats appended to a queue.
 */
#include "src/audio/downmix.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tarvo::audio {
namespace {

TEST(DownmixChannels, AveragesEachInterleavedFrame) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        unsigned channels;
        std::vector<double> expected;
    };
    // An incomplete last frame is still divided by the full channel count: with two channels the
    // lone 0.5 gives 0.25.
    const Case cases[] = {
        {"mono stays", {0.5f, -0.25f}, 1, {0.5, -0.25}},
        {"stereo with a last lone sample", {1.0f, 0.5f, -1.0f, 0.0f, 0.5f}, 2, {0.75, -0.5, 0.25}},
        {"three channels",
         {0.3f, 0.6f, 0.9f, -0.3f, 0.0f, 0.0f},
         3,
         {((double{0.3f} + double{0.6f}) + double{0.9f}) / 3, double{-0.3f} / 3}},
        {"nothing", {}, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(downmix_channels(c.samples, c.channels), c.expected);
        // The audio thread's form appends the same means as floats to what is queued.
        std::vector<float> queued = {9.0f};
        append_downmix(c.samples, c.channels, queued);
        // The 9 already queued must stay in front, which shows that samples are appended and
        // nothing is overwritten.
        std::vector<float> expected = {9.0f};
        for (double mean : c.expected) expected.push_back(static_cast<float>(mean));
        EXPECT_EQ(queued, expected);
    }
}

}  // namespace
}  // namespace tarvo::audio
