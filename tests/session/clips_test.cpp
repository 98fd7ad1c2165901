// Overflow clips of a recording: pre-roll, post-roll, re-rises, the peak
// gain, names that never overwrite a clip, and a failing disk. Clips are
// finished on a worker thread; close() waits for it, so no test sleeps.
#include "src/session/clips.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "src/session/wav.hpp"
#include "tests/session/full_disk_sink.hpp"
#include "tests/session/stalling_sink.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/wait_until.hpp"

namespace tarvo::session {
namespace {

constexpr const char* clip_time = "2024-03-01_14-05-09";
constexpr const char* clip_name = "overflow_2024-03-01_14-05-09.wav";

// A signal whose every sample tells where it came from.
float source(std::uint64_t index) {
    return static_cast<float>(index % 977 + 1) / 2048.0f;
}

std::set<std::string> files_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Feeds captured samples and frames as the session manager does, keeping
// the previous frame's overflow state.
struct Capture {
    Capture(ClipRecorder& recorder, std::uint32_t sample_rate, std::uint16_t channel_count)
        : clips(recorder), rate(sample_rate), channels(channel_count) {}
    ClipRecorder& clips;
    std::uint32_t rate;
    std::uint16_t channels;
    std::uint64_t fed = 0;
    bool was_overflowing = false;
    std::vector<Status> statuses;

    void seconds(double s) { samples(static_cast<std::uint64_t>(std::llround(s * rate)) * channels); }
    void samples(std::uint64_t n) {
        for (std::uint64_t i = 0; i < n; ++i, ++fed) {
            Status st = clips.write_sample(source(fed));
            if (!st.ok()) statuses.push_back(std::move(st));
        }
    }
    void frame(bool overflowing, const std::string& timestamp) {
        (void)clips.on_frame(overflowing, was_overflowing, timestamp);
        was_overflowing = overflowing;
    }
};

struct Clips : ::testing::Test {
    test::TempHome home;
    std::filesystem::path folder = home.root() / "session";
    void SetUp() override { std::filesystem::create_directories(folder); }

    ClipSeams seams() {
        ClipSeams s = default_clip_seams();
        s.local_time = [] { return std::string(clip_time); };
        return s;
    }

    // The final file holds source samples first..first+count, scaled by the
    // gain of their peak.
    void expect_clip(const std::string& name, std::uint32_t rate, std::uint16_t channels, std::uint64_t first,
                     std::uint64_t count) {
        auto content = read_wav_file(folder / name);
        ASSERT_TRUE(content.ok()) << name << ": " << content.error().message;
        EXPECT_EQ(content.value().sample_rate, rate) << name;
        EXPECT_EQ(content.value().channels, channels) << name;
        ASSERT_EQ(content.value().samples.size(), count) << name;
        EXPECT_EQ(std::filesystem::file_size(folder / name), 68 + 4 * count) << name;
        float peak = 0.0f;
        for (std::uint64_t i = 0; i < count; ++i) peak = std::max(peak, source(first + i));
        const float gain = 0.891f / peak;
        for (std::uint64_t i = 0; i < count; ++i) {
            const float expected = std::min(1.0f, std::max(-1.0f, source(first + i) * gain));
            if (content.value().samples[i] != expected) {
                ADD_FAILURE() << name << ": sample " << i << " is " << content.value().samples[i]
                              << ", expected source " << first + i << " scaled: " << expected;
                return;
            }
        }
    }
};

// One overflow of one frame with ample audio before it: up to 5 s of
// pre-roll, everything until the falling edge, exactly 5 s of post-roll.
TEST_F(Clips, PreRollOverflowAndPostRoll) {
    struct Case {
        const char* what;
        std::uint32_t rate;
        std::uint16_t channels;
        double seconds_before;
        double pre_roll_seconds;
    } cases[] = {
        {"48 kHz mono, 6 s before", 48000, 1, 6.0, 5.0},
        {"44.1 kHz stereo, 7 s before", 44100, 2, 7.0, 5.0},
        {"48 kHz mono, only 2 s since the start", 48000, 1, 2.0, 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        ClipOutcome outcome;
        const std::uint64_t per_second = std::uint64_t{c.rate} * c.channels;
        {
            ClipRecorder clips(folder, c.rate, c.channels, seams());
            Capture capture{clips, c.rate, c.channels};
            capture.seconds(c.seconds_before);
            capture.frame(true, "2024-03-01T13:05:09+00:00");
            capture.seconds(1.0);
            capture.frame(false, "2024-03-01T13:05:10+00:00");
            capture.seconds(10.0);
            capture.frame(true, "2024-03-01T13:05:20+00:00");
            capture.frame(false, "2024-03-01T13:05:21+00:00");
            outcome = clips.close();
        }
        const std::uint64_t pre = static_cast<std::uint64_t>(c.pre_roll_seconds * per_second);
        const std::uint64_t count = pre + per_second + 5 * per_second;
        ASSERT_EQ(outcome.wav_files.size(), 2u);
        EXPECT_TRUE(outcome.errors.empty());
        EXPECT_EQ(outcome.wav_files[0],
                  (records::WavFileInfo{clip_name, count, c.channels, "2024-03-01T13:05:09+00:00", {}}));
        expect_clip(clip_name, c.rate, c.channels, static_cast<std::uint64_t>(c.seconds_before * per_second) - pre,
                    count);
        // The second clip, closed by the stop just after it opened, holds the
        // pre-roll only: 5 s before its opening frame.
        EXPECT_EQ(outcome.wav_files[1].sample_count, 5 * per_second);
        EXPECT_EQ(outcome.wav_files[1].start_time, "2024-03-01T13:05:20+00:00");
        EXPECT_EQ(files_in(folder), (std::set<std::string>{clip_name, "overflow_2024-03-01_14-05-09_2.wav"}));
    }
}

// The audio that follows a falling edge decides: a re-rise within 5 s of it
// extends the clip, one after 5 s starts another. The fixed clock gives both
// clips the same local time; the second takes a free name.
TEST_F(Clips, ReRiseWithinThePostRollExtendsTheClip) {
    const std::uint32_t rate = 8000;
    struct Case {
        const char* what;
        double gap_seconds;
        std::vector<std::uint64_t> counts;
    } cases[] = {
        {"again after 3 s", 3.0, {8000 * (5 + 1 + 3 + 1 + 5)}},
        {"again after 6 s", 6.0, {8000 * (5 + 1 + 5), 8000 * (5 + 1 + 5)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        ClipRecorder clips(folder, rate, 1, seams());
        Capture capture{clips, rate, 1};
        capture.seconds(6);
        capture.frame(true, "t1");
        capture.seconds(1);
        capture.frame(false, "t2");
        capture.seconds(c.gap_seconds);
        capture.frame(true, "t3");
        capture.seconds(1);
        capture.frame(false, "t4");
        capture.seconds(6);
        const ClipOutcome outcome = clips.close();
        std::vector<std::uint64_t> counts;
        for (const auto& f : outcome.wav_files) counts.push_back(f.sample_count);
        EXPECT_EQ(counts, c.counts);
        EXPECT_TRUE(outcome.errors.empty());
        if (c.counts.size() == 1) {
            expect_clip(clip_name, rate, 1, 8000, c.counts[0]);
        } else {
            ASSERT_EQ(outcome.wav_files.size(), 2u);
            EXPECT_EQ(outcome.wav_files[1].filename, "overflow_2024-03-01_14-05-09_2.wav");
            EXPECT_EQ(outcome.wav_files[1].start_time, "t3");
            expect_clip(clip_name, rate, 1, 8000, c.counts[0]);
            expect_clip("overflow_2024-03-01_14-05-09_2.wav", rate, 1, 8000 * (6 + 1 + 6 - 5), c.counts[1]);
        }
    }
}

// A clock set back repeats a local time: files already in the folder, final
// or raw, are never truncated.
TEST_F(Clips, RepeatedLocalTimeTakesAFreeName) {
    test::write_file(folder / clip_name, "earlier clip");
    test::write_file(folder / "raw-overflow_2024-03-01_14-05-09_2.wav", "earlier raw clip");
    {
        ClipRecorder clips(folder, 1000, 1, seams());
        Capture capture{clips, 1000, 1};
        capture.seconds(1);
        capture.frame(true, "t1");
        capture.frame(false, "t2");
        const ClipOutcome outcome = clips.close();
        ASSERT_EQ(outcome.wav_files.size(), 1u);
        EXPECT_EQ(outcome.wav_files[0].filename, "overflow_2024-03-01_14-05-09_3.wav");
    }
    EXPECT_EQ(test::read_file(folder / clip_name), "earlier clip");
    EXPECT_EQ(test::read_file(folder / "raw-overflow_2024-03-01_14-05-09_2.wav"), "earlier raw clip");
}

// Stopping during the post-roll keeps what was written of it.
TEST_F(Clips, StopDuringPostRollListsTheClipSoFar) {
    ClipRecorder clips(folder, 1000, 2, seams());
    Capture capture{clips, 1000, 2};
    capture.seconds(8);
    capture.frame(true, "2024-03-01T13:05:09.5+00:00");
    capture.seconds(2);
    capture.frame(false, "t2");
    capture.seconds(2);
    const ClipOutcome outcome = clips.close();
    ASSERT_EQ(outcome.wav_files.size(), 1u);
    EXPECT_EQ(outcome.wav_files[0],
              (records::WavFileInfo{clip_name, 2000 * (5 + 2 + 2), 2, "2024-03-01T13:05:09.5+00:00", {}}));
    expect_clip(clip_name, 1000, 2, 2000 * 3, 2000 * 9);
    EXPECT_EQ(files_in(folder), std::set<std::string>{clip_name});
    // Samples after the stop go nowhere.
    EXPECT_TRUE(clips.write_sample(0.5f).ok());
    EXPECT_TRUE(clips.close().wav_files.empty());
}

// The final file is the raw one with its peak at 0.891 of full scale.
TEST_F(Clips, PeakGain) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        std::vector<float> raw;
        std::vector<float> expected;
    } cases[] = {
        {"all zero: copied unchanged", {0.0f, -0.0f, 0.0f, 0.0f}, {0.0f, -0.0f, 0.0f, 0.0f}},
        {"peak 0.5", {0.5f, -0.5f, 0.25f, 0.0f}, {0.891f, -0.891f, 0.4455f, 0.0f}},
        {"peak of a negative sample", {0.1f, -0.2f, 0.0f, 0.0f}, {0.4455f, -0.891f, 0.0f, 0.0f}},
        // A sample that is no number carries no sound; an infinite one is
        // beyond full scale. Neither sets the gain.
        {"NaN and infinities", {nan, 0.5f, inf, -inf}, {0.0f, 0.891f, 1.0f, -1.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        ClipRecorder clips(folder, 2, 1, seams());  // 2 Hz: a pre-roll of 10 samples
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(clips.write_sample(c.raw[i % 4]).ok());
        (void)clips.on_frame(true, false, "t1");
        (void)clips.on_frame(false, true, "t2");
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(clips.write_sample(c.raw[i % 4]).ok());
        const ClipOutcome outcome = clips.close();
        ASSERT_EQ(outcome.wav_files.size(), 1u);
        auto content = read_wav_file(folder / clip_name);
        ASSERT_TRUE(content.ok()) << content.error().message;
        ASSERT_EQ(content.value().samples.size(), 20u);
        for (std::size_t i = 0; i < 20; ++i) {
            const float got = content.value().samples[i];
            const float want = c.expected[(i < 10 ? i : i - 10) % 4];  // pre-roll, then post-roll
            EXPECT_FLOAT_EQ(got, want) << "sample " << i;
            EXPECT_EQ(std::signbit(got), std::signbit(want)) << "sample " << i;
        }
    }
}

// Without a raw file there is no clip while the file cannot be made, and
// the failure is told once for the overflow; the next rising edge tries
// again.
TEST_F(Clips, RawFileThatCannotBeCreated) {
    ClipRecorder clips(folder, 1000, 1, seams());
    Capture capture{clips, 1000, 1};
    capture.seconds(6);
    std::filesystem::remove_all(folder);
    capture.frame(true, "t1");
    for (int s = 0; s < 60; ++s) {
        capture.seconds(1);
        capture.frame(true, "during");
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
    std::filesystem::create_directories(folder);
    capture.frame(false, "t2");
    capture.seconds(1);
    capture.frame(true, "t3");
    capture.frame(false, "t4");
    capture.seconds(6);
    const ClipOutcome outcome = clips.close();
    ASSERT_EQ(outcome.wav_files.size(), 1u);
    EXPECT_EQ(outcome.wav_files[0].start_time, "t3");
    EXPECT_EQ(outcome.wav_files[0].sample_count, 10000u);
    EXPECT_EQ(files_in(folder), std::set<std::string>{clip_name});
    ASSERT_EQ(outcome.errors.size(), 1u);
    EXPECT_EQ(outcome.errors[0].message, "raw-" + std::string(clip_name) +
                                             ": Failed to create raw WAV file: No such file or directory (os error 2)");
}

// A disk that refuses an overflow's clip for its first seconds: while it has
// no room no file is even tried, then it is tried every few seconds, and once
// the disk takes it a clip covers the rest of the overflow. Only the first
// refusal is told.
TEST_F(Clips, AnOverflowWithoutAClipTriesAgainOnceTheDiskHasRoom) {
    int refusals = 2;
    int creations = 0;
    bool room = false;
    ClipSeams s = seams();
    s.create_file = [&](const std::filesystem::path& path) -> Result<std::unique_ptr<WavSink>, int> {
        if (!path.filename().string().starts_with("raw-")) return create_file_exclusively(path);
        ++creations;
        if (refusals > 0) {
            --refusals;
            return fail(ENOSPC);
        }
        return create_file_exclusively(path);
    };
    s.has_room = [&](const std::filesystem::path& where, std::uint64_t bytes) {
        EXPECT_EQ(where, folder);
        EXPECT_EQ(bytes, 10u * 1000 * 4) << "the pre-roll and the seconds the writer may lag behind";
        return room;
    };
    ClipRecorder clips(folder, 1000, 1, s);
    Capture capture{clips, 1000, 1};
    capture.seconds(6);
    capture.frame(true, "s0");  // refused
    for (int second = 1; second <= 23; ++second) {
        if (second == 13) {
            EXPECT_EQ(creations, 1) << "a disk without room is not tried";
            room = true;
        }
        capture.seconds(1);
        capture.frame(true, "s" + std::to_string(second));  // tried at s15 (refused) and s20
    }
    capture.frame(false, "end");
    capture.seconds(6);
    const ClipOutcome outcome = clips.close();
    EXPECT_EQ(creations, 3);
    ASSERT_EQ(outcome.wav_files.size(), 1u);
    // Its pre-roll, the three seconds after s20 and its post-roll; it starts
    // where the overflow had no clip, so that the overflow's events are its own.
    EXPECT_EQ(outcome.wav_files[0], (records::WavFileInfo{clip_name, 13000, 1, "s0", {}}));
    expect_clip(clip_name, 1000, 1, 6000 + 20 * 1000 - 5000, 13000);
    ASSERT_EQ(outcome.errors.size(), 1u);
    EXPECT_EQ(outcome.errors[0].message, "raw-" + std::string(clip_name) +
                                             ": Failed to create raw WAV file: No space left on device (os error 28)");
    EXPECT_TRUE(capture.statuses.empty());
}

// A clip's file is created with the recorder's lock released: a stop that
// ends the clips while a slow disk holds the creation up is not held up, and
// the file made for a recording already ended is taken back.
TEST_F(Clips, AStalledFileCreationHoldsUpNoStop) {
    auto disk = std::make_shared<test::StalledDisk>();
    ClipSeams s = seams();
    s.create_file = [disk](const std::filesystem::path& path) -> Result<std::unique_ptr<WavSink>, int> {
        disk->pass();
        return create_file_exclusively(path);
    };
    ClipRecorder clips(folder, 1000, 1, s);
    Capture capture{clips, 1000, 1};
    capture.seconds(2);
    disk->stall();
    auto opening = std::async(std::launch::async, [&] { capture.frame(true, "t1"); });
    ASSERT_TRUE(test::wait_until([&] { return disk->waiting() > 0; }));
    auto closing = std::async(std::launch::async, [&] { return clips.close(); });
    const bool stop_went_on = closing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    disk->go_on();
    opening.get();
    const ClipOutcome outcome = closing.get();
    EXPECT_TRUE(stop_went_on) << "the stop waited for the clip's file";
    EXPECT_TRUE(outcome.wav_files.empty());
    EXPECT_TRUE(outcome.errors.empty());
    EXPECT_TRUE(files_in(folder).empty()) << "the raw file of a clip opened after the stop stays";
}

// Files that fail on demand: raw files after a number of bytes (a full
// disk), final files at once.
struct FailingFiles {
    std::uint64_t raw_budget = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t final_budget = std::numeric_limits<std::uint64_t>::max();
    int final_error = 0;

    CreateClipFile create() {
        return [this](const std::filesystem::path& path) -> Result<std::unique_ptr<WavSink>, int> {
            const bool raw = path.filename().string().starts_with("raw-");
            if (!raw && final_error) return fail(final_error);
            auto file = create_file_exclusively(path);
            if (!file.ok()) return file;
            // Only the first file of each kind meets the full disk.
            std::uint64_t& budget = raw ? raw_budget : final_budget;
            return std::unique_ptr<WavSink>(std::make_unique<test::FullDiskSink>(
                std::move(file).value(), std::exchange(budget, ~std::uint64_t{0})));
        };
    }
};

// The disk fills during the post-roll: the clip ends there with what reached
// its file instead of waiting for a countdown, and the next overflow gets a
// clip of its own.
TEST_F(Clips, FullDiskEndsTheClip) {
    FailingFiles files;
    // Header, three full buffers (6144 samples) and 100 bytes of the fourth.
    files.raw_budget = 68 + 3 * 8192 + 100;
    ClipSeams s = seams();
    s.create_file = files.create();
    // The failed write answered at once, as a file written on the caller's
    // thread answers it (a clip's writer thread answers it at the next write).
    s.write_on_own_thread = false;
    testing::internal::CaptureStderr();  // the worker logs the loss whenever it gets to the clip
    ClipRecorder clips(folder, 1000, 1, s);
    Capture capture{clips, 1000, 1};
    capture.seconds(6);
    capture.frame(true, "t1");  // 5000 samples of pre-roll
    capture.seconds(1);
    capture.frame(false, "t2");  // the post-roll begins at the clip's 6000th sample
    capture.seconds(10);
    ASSERT_EQ(capture.statuses.size(), 1u) << "one failed write, then the clip is over";
    EXPECT_EQ(capture.statuses[0].error().message, "Failed to write sample: No space left on device (os error 28)");
    capture.frame(true, "t3");
    capture.seconds(1);
    capture.frame(false, "t4");
    capture.seconds(6);
    const ClipOutcome outcome = clips.close();
    const std::string loss =
        "Overflow clip overflow_2024-03-01_14-05-09.wav ends early, after 6169 samples: "
        "Failed to write sample: No space left on device (os error 28)";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), loss + "\n");
    ASSERT_EQ(outcome.losses.size(), 1u) << "the stop says which clip lost its end";
    EXPECT_EQ(outcome.losses[0].message, loss);

    ASSERT_EQ(outcome.wav_files.size(), 2u);
    EXPECT_EQ(outcome.wav_files[0].start_time, "t1");
    EXPECT_EQ(outcome.wav_files[0].sample_count, 6144u + 25u);
    expect_clip(clip_name, 1000, 1, 1000, 6144 + 25);
    EXPECT_EQ(outcome.wav_files[1].start_time, "t3");
    EXPECT_EQ(outcome.wav_files[1].sample_count, 11000u);
    EXPECT_TRUE(outcome.errors.empty()) << "both clips are in the session";
    EXPECT_EQ(files_in(folder), (std::set<std::string>{clip_name, "overflow_2024-03-01_14-05-09_2.wav"}));
}

// The disk fills while the overflow goes on: the clip ends at the failed
// write, and once the disk takes writes again the overflow goes on in a clip
// of its own from the frame that opens it, a few seconds later.
TEST_F(Clips, AnOverflowWhoseClipLostItsEndGoesOnInANewClip) {
    FailingFiles files;
    files.raw_budget = 68 + 3 * 8192 + 100;  // the first clip keeps 6169 samples
    ClipSeams s = seams();
    s.create_file = files.create();
    s.write_on_own_thread = false;
    testing::internal::CaptureStderr();
    ClipRecorder clips(folder, 1000, 1, s);
    Capture capture{clips, 1000, 1};
    capture.seconds(6);
    capture.frame(true, "t1");
    for (int second = 1; second <= 10; ++second) {
        capture.seconds(1);  // the write fails in the second before s4
        capture.frame(true, "s" + std::to_string(second));
    }
    capture.frame(false, "end");
    capture.seconds(6);
    const ClipOutcome outcome = clips.close();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(capture.statuses.size(), 1u);
    ASSERT_EQ(outcome.wav_files.size(), 2u);
    EXPECT_EQ(outcome.wav_files[0].start_time, "t1");
    EXPECT_EQ(outcome.wav_files[0].sample_count, 6144u + 25u);
    // Opened five seconds later: its pre-roll, the two seconds over after s8
    // and its post-roll.
    EXPECT_EQ(outcome.wav_files[1].start_time, "s8");
    EXPECT_EQ(outcome.wav_files[1].sample_count, 12000u);
    expect_clip("overflow_2024-03-01_14-05-09_2.wav", 1000, 1, 6000 + 8 * 1000 - 5000, 12000);
}

// A clip that cannot be normalised is not listed; its raw file stays, and
// is all that stays of it, and the error says why. A disk that was full
// only for a while has room again at the stop: the clip is finished then.
TEST_F(Clips, FinishingFailureKeepsTheRawFileOnly) {
    struct Case {
        const char* what;
        int final_error;
        std::uint64_t final_budget;
        std::string error;  // empty: finished at the stop
    } cases[] = {
        {"final file refused", EACCES, ~std::uint64_t{0},
         "Failed to create normalized WAV: Permission denied (os error 13)"},
        {"disk full while copying, room again at the stop", 0, 68 + 8192 + 10, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        FailingFiles files;
        files.final_error = c.final_error;
        files.final_budget = c.final_budget;
        ClipSeams s = seams();
        s.create_file = files.create();
        ClipRecorder clips(folder, 1000, 1, s);
        Capture capture{clips, 1000, 1};
        capture.seconds(1);
        capture.frame(true, "t1");
        capture.frame(false, "t2");
        capture.seconds(6);
        testing::internal::CaptureStderr();
        const ClipOutcome outcome = clips.close();
        testing::internal::GetCapturedStderr();
        if (c.error.empty()) {
            EXPECT_TRUE(outcome.errors.empty());
            EXPECT_TRUE(outcome.unfinished.empty());
            ASSERT_EQ(outcome.wav_files.size(), 1u);
            EXPECT_EQ(outcome.wav_files[0].filename, clip_name);
            EXPECT_EQ(outcome.wav_files[0].start_time, "t1");
            EXPECT_EQ(files_in(folder), std::set<std::string>{clip_name});
            expect_clip(clip_name, 1000, 1, 0, 6000);
            continue;
        }
        EXPECT_TRUE(outcome.wav_files.empty());
        EXPECT_TRUE(outcome.errors.empty());
        ASSERT_EQ(outcome.unfinished.size(), 1u) << "its whole raw file stays for a completion";
        EXPECT_EQ(outcome.unfinished[0].message, std::string(clip_name) + ": " + c.error);
        ASSERT_EQ(files_in(folder), std::set<std::string>{"raw-" + std::string(clip_name)});
        auto raw = read_wav_file(folder / ("raw-" + std::string(clip_name)));
        ASSERT_TRUE(raw.ok()) << raw.error().message;
        EXPECT_EQ(raw.value().samples.size(), 6000u) << "finalised: the header holds the length";
    }
}

// The end of a post-roll hands the clip over and returns: the capture goes on
// (and opens the next clip) while the finishing is held up, and the
// finishing runs on a thread of its own.
TEST_F(Clips, FinishingNeverHoldsUpTheCapture) {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    bool held_too_long = false;
    std::set<std::thread::id> finishing_threads;
    ClipSeams s = seams();
    s.create_file = [&](const std::filesystem::path& path) -> Result<std::unique_ptr<WavSink>, int> {
        if (!path.filename().string().starts_with("raw-")) {
            std::unique_lock lock(mutex);
            finishing_threads.insert(std::this_thread::get_id());
            if (!changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; })) held_too_long = true;
        }
        return create_file_exclusively(path);
    };
    ClipRecorder clips(folder, 1000, 1, s);
    Capture capture{clips, 1000, 1};
    capture.seconds(1);
    capture.frame(true, "t1");
    capture.frame(false, "t2");
    capture.seconds(6);  // the first clip's post-roll ends here
    capture.frame(true, "t3");
    capture.frame(false, "t4");
    capture.seconds(6);
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    const ClipOutcome outcome = clips.close();
    EXPECT_FALSE(held_too_long);
    EXPECT_EQ(outcome.wav_files.size(), 2u);
    ASSERT_EQ(finishing_threads.size(), 1u);
    EXPECT_NE(*finishing_threads.begin(), std::this_thread::get_id());
}

// A clip is finished where the header's lengths end (here a lower limit);
// an overflow still going on continues in the next clip.
TEST_F(Clips, ClipEndsAtTheSizeLimit) {
    ClipSeams s = seams();
    s.max_clip_samples = 3001;  // cut to whole stereo frames: 3000
    ClipRecorder clips(folder, 100, 2, s);
    Capture capture{clips, 100, 2};
    capture.seconds(6);
    capture.frame(true, "t0");  // 1000 samples of pre-roll
    for (int second = 1; second <= 15; ++second) {
        capture.seconds(1);
        capture.frame(true, "t" + std::to_string(second));
    }
    capture.frame(false, "end");
    capture.seconds(6);
    const ClipOutcome outcome = clips.close();
    ASSERT_EQ(outcome.wav_files.size(), 2u);
    EXPECT_EQ(outcome.wav_files[0].sample_count, 3000u);
    expect_clip(clip_name, 100, 2, 200, 3000);
    // Cut after 10 s of overflow; the frame after it opens the next clip.
    EXPECT_EQ(outcome.wav_files[1].start_time, "t10");
    EXPECT_EQ(outcome.wav_files[1].sample_count, 1000u + 5 * 200 + 1000);
    EXPECT_TRUE(outcome.errors.empty());
}

// No rate or no channels: nothing to describe, nothing recorded, no fault.
TEST_F(Clips, FormatWithoutRateOrChannelsRecordsNothing) {
    for (auto [rate, channels] : {std::pair<std::uint32_t, std::uint16_t>{0, 1}, {48000, 0}, {0, 0}}) {
        ClipRecorder clips(folder, rate, channels, seams());
        for (int i = 0; i < 1000; ++i) EXPECT_TRUE(clips.write_sample(0.25f).ok());
        (void)clips.on_frame(true, false, "t1");
        for (int i = 0; i < 1000; ++i) EXPECT_TRUE(clips.write_sample(0.25f).ok());
        (void)clips.on_frame(false, true, "t2");
        const ClipOutcome outcome = clips.close();
        EXPECT_TRUE(outcome.wav_files.empty()) << rate << " Hz, " << channels;
        EXPECT_TRUE(outcome.errors.empty()) << rate << " Hz, " << channels;
        EXPECT_TRUE(files_in(folder).empty()) << rate << " Hz, " << channels;
    }
}

// A recorder dropped without close() still finishes its open clip.
TEST_F(Clips, DroppedRecorderFinishesItsClip) {
    {
        ClipRecorder clips(folder, 1000, 1, seams());
        Capture capture{clips, 1000, 1};
        capture.seconds(1);
        capture.frame(true, "t1");
        capture.seconds(1);
    }
    expect_clip(clip_name, 1000, 1, 0, 2000);
    EXPECT_EQ(files_in(folder), std::set<std::string>{clip_name});
}

}  // namespace
}  // namespace tarvo::session
