#include "src/audio/capture_callback.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <semaphore.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "src/commands/states.hpp"
#include "src/records/stream_events.hpp"
#include "src/session/session_sink.hpp"

// Counts the allocations the calling thread makes while a test asks for it;
// every other thread and test allocates as usual. The replacements pair
// malloc with free, which the compiler cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
thread_local bool counting_allocations = false;
thread_local std::size_t allocations = 0;
}  // namespace

// Every unaligned form is replaced, nothrow and array ones included: a form
// left to the runtime allocates its own way, and a sanitizer then sees our
// free() release what its allocator made.
namespace {
void* counted_malloc(std::size_t size) noexcept {
    if (counting_allocations) ++allocations;
    return std::malloc(size == 0 ? 1 : size);
}
}  // namespace
void* operator new(std::size_t size) {
    if (void* p = counted_malloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = counted_malloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted_malloc(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted_malloc(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

// Counts the threads the calling thread wakes (a semaphore's post) while a
// test counts its allocations; the post itself goes on to the C library.
namespace {
thread_local std::size_t wakes = 0;
}  // namespace

extern "C" int sem_post(sem_t* semaphore) {
    using Post = int (*)(sem_t*);
    static const Post post = reinterpret_cast<Post>(::dlsym(RTLD_NEXT, "sem_post"));
    if (counting_allocations) ++wakes;
    return post(semaphore);
}

namespace tarvo::audio {
namespace {

constexpr std::uint32_t rate = 48000;

std::vector<float> stereo_tone(std::size_t frames, std::size_t start) {
    std::vector<float> samples(frames * 2);
    for (std::size_t n = 0; n < frames; ++n) {
        const float x = static_cast<float>(0.3 * std::sin(2 * 3.141592653589793 * 1000.0 * double(start + n) / rate));
        samples[2 * n] = x;
        samples[2 * n + 1] = -0.5f * x;
    }
    return samples;
}

// The data callback's context of a running, calibrated stream, with no
// sound server behind it.
struct Callback {
    explicit Callback(std::uint16_t channels) {
        cells->global_integration = 900;
        cells->per_band_integration = 10;
        cells->secondary_integration = 10;
        const std::uint64_t generation = cells->flags.begin();
        Analyzer built(rate);
        built.set_calibration_factor(1.0e5);
        analyzer = std::make_shared<Managed<Analyzer>>(std::move(built));
        host::AppHandle app(states, [this](host::Emission e) {
            std::lock_guard lock(events_mutex);
            events.push_back(e.event);
        });
        sink = std::static_pointer_cast<session::SessionSink>(session::session_sink(session, app));
        sink->stream_format(rate, channels);
        context = std::make_unique<CaptureContext>(StreamLink(app, sink, cells, generation), analyzer, channels, rate);
        // Clocks that stand still: no buffer ever comes late and is held,
        // however slowly the test feeds them (under a sanitizer, on a busy machine).
        context->read_clocks = [wall = std::chrono::system_clock::now()] {
            return ClockReading{std::chrono::steady_clock::time_point{}, wall};
        };
    }
    // Feeds `buffers` 10-ms stereo buffers of a tone on the calling thread;
    // answers the allocations the callback made for them and adds the
    // threads it woke to `woken`.
    std::size_t feed(std::size_t buffers) {
        std::size_t made = 0;
        for (std::size_t b = 0; b < buffers; ++b) {
            const std::vector<float> buffer = stereo_tone(buffer_frames, fed);
            fed += buffer_frames;
            allocations = 0;
            wakes = 0;
            counting_allocations = true;
            input_data_callback_f32(*context, buffer);
            counting_allocations = false;
            made += allocations;
            woken += wakes;
        }
        return made;
    }
    std::size_t woken = 0;
    static constexpr std::size_t buffer_frames = 480;
    static constexpr std::size_t buffers_a_second = rate / buffer_frames;
    std::size_t fed = 0;
    // What the page was sent, once the session recorded everything handed to it.
    std::vector<std::string> sent() {
        EXPECT_TRUE(sink->wait_recorded(std::chrono::seconds(60)));
        std::lock_guard lock(events_mutex);
        return events;
    }

    std::shared_ptr<host::StateRegistry> states = std::make_shared<host::StateRegistry>();
    std::shared_ptr<StreamCells> cells = std::make_shared<StreamCells>();
    AnalyzerHandle analyzer;
    std::shared_ptr<commands::SessionManagerState> session = std::make_shared<commands::SessionManagerState>();
    std::shared_ptr<session::SessionSink> sink;
    std::mutex events_mutex;
    std::vector<std::string> events;  // from the session thread
    std::unique_ptr<CaptureContext> context;
};

// The audio thread must not allocate for each buffer: once the stream's own
// buffers have grown to their working size, a 10 ms buffer that completes no
// block is down-mixed and queued without a single allocation.
TEST(CaptureCallback, StereoBuffersAllocateNothingBetweenBlocks) {
    Callback callback(2);
    // Two seconds warm the buffers up and analyse two blocks.
    (void)callback.feed(2 * Callback::buffers_a_second);
    ASSERT_EQ(callback.sent().size(), 3u) << "connected and two analyses";
    EXPECT_EQ(callback.feed(50), 0u) << "allocations in 50 buffers";
    EXPECT_EQ(callback.sent().size(), 3u);
}

// Waking the session thread is a system call, and a busy machine can hold
// one for a tenth of a second (a night run measured 90-100 ms of processor
// time in the hand-over of a buffer's samples). From its first buffer on, a
// stream's callback hands its input, samples and seconds over without
// waking any thread, and the session thread still records all of them.
TEST(CaptureCallback, BuffersAndSecondsWakeNoThread) {
    Callback callback(2);
    (void)callback.feed(2 * Callback::buffers_a_second + 1);
    EXPECT_EQ(callback.woken, 0u) << "threads woken by two seconds of buffers";
    EXPECT_EQ(callback.sent().size(), 3u) << "connected and two analyses";
}

// A stall of the sound server: ten seconds without a buffer, then their
// backlog at once, held until it shows whether samples were lost, while the
// session is held up too. Nothing on the capture thread allocates meanwhile,
// and the seconds go on being analysed once the held buffers fill their room.
TEST(CaptureCallback, AStallAndItsBacklogAllocateNothing) {
    Callback callback(2);
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    const auto wall = std::chrono::system_clock::now();
    callback.context->read_clocks = [now, wall] {
        return ClockReading{
            *now, wall + std::chrono::duration_cast<std::chrono::system_clock::duration>(now->time_since_epoch())};
    };
    auto feed_live = [&](std::size_t buffers) {
        std::size_t made = 0;
        for (std::size_t b = 0; b < buffers; ++b) {
            *now += std::chrono::milliseconds(10);
            made += callback.feed(1);
        }
        return made;
    };
    (void)feed_live(3 * Callback::buffers_a_second);
    ASSERT_EQ(callback.sent().size(), 4u) << "connected and three analyses";
    const std::size_t analysis_room = callback.context->analysis_buffer.capacity();
    std::size_t made = 0;
    {
        auto held = callback.session->lock();
        *now += std::chrono::seconds(10);
        made += callback.feed(10 * Callback::buffers_a_second);  // the backlog, all at once
        made += feed_live(Callback::buffers_a_second);
    }
    EXPECT_EQ(made, 0u) << "allocations during the stall's backlog";
    EXPECT_EQ(callback.context->analysis_buffer.capacity(), analysis_room);
    const std::vector<std::string> sent = callback.sent();
    EXPECT_GE(std::count(sent.begin(), sent.end(), records::event_analysis), 3 + 10);
}

// The capture thread never waits for the session: with the session's lock
// held elsewhere (a command, a clip's file on a stalled disk), whole seconds
// are analysed and handed over, without an allocation once warm, and the
// session records them once its lock is free.
TEST(CaptureCallback, AnalysedSecondsAreHandedOverWithoutTheSessionsLockOrAnAllocation) {
    Callback callback(2);
    (void)callback.feed(2 * Callback::buffers_a_second);  // the stream's own buffers grow to their working size
    ASSERT_EQ(callback.sent().size(), 3u) << "connected and two analyses";
    std::future<std::size_t> capture;
    {
        auto held = callback.session->lock();
        capture = std::async(std::launch::async, [&] { return callback.feed(3 * Callback::buffers_a_second); });
        ASSERT_EQ(capture.wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "the capture thread waited for the session's lock";
    }
    EXPECT_EQ(capture.get(), 0u) << "allocations in three seconds of buffers";
    EXPECT_EQ(callback.sent().size(), 6u) << "the three seconds are recorded and sent once the lock is free";
}

// The sound server kept what it captured while the program was held still or
// its own thread stalled, and delivers it at once after: every second of that
// backlog is analysed, none is taken for lost, up to the length a server keeps.
TEST(CaptureCallback, ABacklogTheServerKeptIsAnalysedWhole) {
    using namespace std::chrono_literals;
    for (auto stall : {4500ms, 10000ms}) {
        SCOPED_TRACE(stall.count());
        Callback callback(1);
        // A buffer arrives once its last frame is captured, or at the stall's end.
        const auto base = std::chrono::steady_clock::time_point{} + 1000h;
        const auto wall = std::chrono::system_clock::now();
        auto truth = base;
        auto held_until = base;
        auto now = base;
        callback.context->read_clocks = [&] {
            return ClockReading{now,
                                wall + std::chrono::duration_cast<std::chrono::system_clock::duration>(now - base)};
        };
        std::vector<float> buffer(Callback::buffer_frames, 0.1f);
        const auto feed = [&](int buffers) {
            for (int b = 0; b < buffers; ++b) {
                truth += 10ms;
                now = std::max(truth, held_until);
                input_data_callback_f32(*callback.context, buffer);
            }
        };
        feed(330);
        held_until = truth + stall;
        feed(static_cast<int>(stall / 10ms) + 300);
        const std::vector<std::string> sent = callback.sent();
        EXPECT_EQ(std::count(sent.begin(), sent.end(), records::event_stream_status), 1) << "connected, and no loss";
        EXPECT_EQ(std::count(sent.begin(), sent.end(), records::event_analysis), (330 + stall / 10ms + 300) / 100);
    }
}

// A glitching float device: the analysis goes on, the first block with
// samples that are not finite numbers is reported, and the stream's total
// when it ends; a stream without any reports nothing.
TEST(CaptureCallback, ReportsSamplesTakenAsSilenceAtTheFirstAndInTotalAtTheEnd) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<std::size_t> spoiled;  // frames of the first two seconds
        std::size_t expected_lines;
        const char* total;
    };
    const Case cases[] = {
        {"glitches in two blocks", {10, 11, 47000, 50000}, 2, "Warning: 4 input samples"},
        {"clean stream", {}, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Callback callback(1);
        std::vector<float> samples(2 * rate);
        for (std::size_t n = 0; n < samples.size(); ++n)
            samples[n] = static_cast<float>(0.3 * std::sin(2 * 3.141592653589793 * 1000.0 * double(n) / rate));
        for (std::size_t n : c.spoiled) samples[n] = nan;
        testing::internal::CaptureStderr();
        for (std::size_t at = 0; at < samples.size(); at += 4800)
            input_data_callback_f32(*callback.context, std::span<const float>(samples).subspan(at, 4800));
        const std::string during = testing::internal::GetCapturedStderr();
        ASSERT_EQ(callback.sent().size(), 3u);
        EXPECT_GT(callback.analyzer->lock()->frames().newest(0).band_energies[calibration_band], 0.0);

        testing::internal::CaptureStderr();
        callback.context.reset();
        const std::string at_end = testing::internal::GetCapturedStderr();
        const std::string log = during + at_end;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), static_cast<long>(c.expected_lines)) << log;
        if (c.total == nullptr) continue;
        EXPECT_NE(during.find("first 3 in the block at"), std::string::npos) << during;
        EXPECT_EQ(at_end.rfind(c.total, 0), 0u) << at_end;
    }
}

}  // namespace
}  // namespace tarvo::audio
