// The rows a recording writes when its capture meets stalls, clocks set
// forward and back, lost samples and a drifting device: the capture callback,
// its clock and the session's recording run as in the program, on clocks and
// buffers the test scripts, and the test reads the data file and
// session_data.json a person would read.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>

#include "platform/sys/rfc3339.hpp"
#include "src/audio/capture_callback.hpp"
#include "src/records/session_data.hpp"
#include "src/records/stream_events.hpp"
#include "src/session/frame.hpp"
#include "src/session/recording.hpp"
#include "src/session/recovery.hpp"
#include "src/session/seconds_heard.hpp"
#include "src/session/session_sink.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/time_zone.hpp"

namespace tarvo::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using Steady = std::chrono::steady_clock::time_point;
using Wall = std::chrono::system_clock::time_point;

constexpr std::uint32_t rate = 8000;
constexpr std::uint64_t buffer_frames = 80;  // 10 ms

// One input, its sound-server client and the program's recording of it.
class Night {
public:
    Night() {
        SessionIo io;
        io.wall_now = [this] { return wall_at(now_.load()); };
        io.steady_now = [this] { return now_.load(); };
        state_ = std::make_shared<Managed<SessionManager>>(new_session_manager(std::move(io)));
        state_->lock()->set_stream_format(rate, 1);
        const std::uint64_t generation = cells_->flags.begin();
        host::AppHandle app(std::make_shared<host::StateRegistry>(), [this](host::Emission e) {
            std::lock_guard lock(analysed_mutex_);
            if (e.event == records::event_analysis) analysed_.push_back(std::move(e.payload_json));
        });
        auto analyzer = std::make_shared<Managed<audio::Analyzer>>(audio::Analyzer(rate));
        sink_ = session_sink(state_, app);
        sink_->stream_format(rate, 1);
        context_ = std::make_shared<audio::CaptureContext>(audio::StreamLink(app, sink_, cells_, generation), analyzer,
                                                           1, rate);
        context_->read_clocks = [this] {
            const Steady now = now_;
            return audio::ClockReading{now, wall_at(now)};
        };
        on_data_ = *audio::data_callback_for(audio::SampleFormat::F32, context_);
        fs::create_directories(out_);
    }

    // `seconds` of samples, each buffer arriving once its last frame is
    // captured, or at the end of a stall.
    void play(double seconds) {
        const auto buffers = static_cast<std::uint64_t>(std::llround(seconds * rate / buffer_frames));
        for (std::uint64_t b = 0; b < buffers; ++b) {
            const auto length = nanoseconds(static_cast<std::int64_t>(1e9 * buffer_frames / rate / (1.0 + ppm * 1e-6)));
            const Steady captured = truth_;
            if (next_frame_ % rate < buffer_frames) block_truth_.push_back(wall_at(captured) - wall_step_);
            truth_ += length;
            next_frame_ += buffer_frames;
            now_ = std::max(truth_, held_until_);
            // The client reckons the capture from the arrival, as PulseAudio's does.
            on_data_(
                audio::InputBuffer(audio::SampleFormat::F32, silence_.data(), silence_.size(), now_.load() - length));
            // The test hands buffers over faster than a capture would: the
            // session thread is let catch up, as it does between real buffers.
            if (b % 100 == 99) recorded();
        }
        recorded();
    }
    // Waits until the session thread has recorded everything handed over.
    void recorded() {
        ASSERT_TRUE(std::static_pointer_cast<SessionSink>(sink_)->wait_recorded(60s));
        note_analysed();
    }
    // The sound server stopped for `d` (SIGSTOP): what it captured meanwhile comes at once after.
    void stall(nanoseconds d) { held_until_ = truth_ + d; }
    // Samples that never came (a sink suspended).
    void lose(nanoseconds d) {
        truth_ += d;
        lost_ = true;
    }
    // Samples the server reports lost: a hole in the stream.
    void hole(double seconds) {
        const auto frames = static_cast<std::uint64_t>(std::llround(seconds * rate));
        truth_ += nanoseconds(static_cast<std::int64_t>(1e9 * static_cast<double>(frames) / rate));
        on_data_(audio::InputBuffer::hole(audio::SampleFormat::F32, frames));
        lost_ = true;
    }
    void step_wall_clock(nanoseconds d) { wall_step_ += d; }
    // Waits until the data file's writer has taken every row handed to it. The
    // test hands over a minute of rows in a moment, which a busy machine's
    // writer thread may not keep up with: a capture hands one a second.
    void rows_written() {
        recorded();
        DataFileWriter* writer = state_->lock()->active_recording()->data_file.get();
        writer->wait_idle();
    }
    // No buffer for `d`; the watchdog tells the input lost meanwhile.
    void silent_for(nanoseconds d) {
        now_ = now_.load() + d;
        context_->link.report_lost("no_samples");
        lost_ = true;
        outage_at_stop_ = true;
    }
    // The watchdog finds no buffer for a while, though none was lost: the
    // buffers were held up on the way.
    void watchdog_fires() { context_->link.report_lost("no_samples"); }

    void start_recording() {
        auto folder = state_->lock()->start_recording("Night", out_, "Hall", "Main");
        ASSERT_TRUE(folder.ok()) << folder.error().message;
        folder_ = folder.value();
    }
    // Stops the recording and checks what a person reads of it: the rows
    // one second apart but across recorded interruptions, never two in one
    // second, and rows plus interruptions as long as the recording.
    records::UnifiedSessionData stop_and_check() {
        auto stopped = stop_session_recording(*state_, StopSettings{});
        EXPECT_TRUE(stopped.ok()) << stopped.error().message;
        auto data =
            records::deserialize_unified_session_data(test::read_file(folder_ / records::session_data_file_name));
        EXPECT_TRUE(data.ok());
        const std::vector<std::time_t> rows = row_seconds();
        EXPECT_EQ(rows.size(), data.value().data_point_count);
        std::uint64_t between = 0;
        for (std::size_t i = 1; i < rows.size(); ++i) {
            EXPECT_GE(rows[i] - rows[i - 1], 1) << "row " << i << " repeats or goes back a second";
            if (rows[i] - rows[i - 1] > 1) between += static_cast<std::uint64_t>(rows[i] - rows[i - 1] - 1);
        }
        const auto start = parse_rfc3339(data.value().session.start_time).value();
        const auto end = parse_rfc3339(*data.value().session.end_time).value();
        // The span in the whole seconds the data file holds.
        const auto span = whole_second(end) - whole_second(start);
        EXPECT_EQ(static_cast<std::int64_t>(rows.size() + data.value().stream_invalid_seconds), span)
            << "rows and recorded interruptions cover the recording, once";
        const std::int64_t tail = rows.empty() ? span : whole_second(end) - (rows.back() + 1);
        EXPECT_EQ(data.value().stream_invalid_seconds,
                  between + static_cast<std::uint64_t>(std::max<std::int64_t>(tail, 0)))
            << "every second without a row is an interruption, and no other";
        if (!lost_) {
            EXPECT_EQ(data.value().stream_invalid_seconds, 0u) << "every sample was heard";
        }
        if (!outage_at_stop_) {
            // The folder completed after a crash at this moment says the same.
            const fs::path copy = home_.root() / "completed";
            fs::remove_all(copy);
            fs::create_directories(copy);
            fs::copy_file(folder_ / records::data_file_name, copy / records::data_file_name);
            auto completed = recover_session_folder(copy, RecoverySettings{});
            EXPECT_TRUE(completed.ok());
            if (completed.ok()) {
                EXPECT_EQ(completed.value().data_point_count, data.value().data_point_count);
                EXPECT_EQ(completed.value().stream_invalid_seconds, data.value().stream_invalid_seconds)
                    << "the completion counts the seconds not heard as the stop does";
            }
        }
        return data.value();
    }
    // The largest difference between a block's stamp and when its first
    // sample was captured, on the wall clock the stream started with; for
    // streams that lost nothing.
    nanoseconds worst_stamp_error() const {
        nanoseconds worst{0};
        EXPECT_GE(block_truth_.size(), stamps_.size());
        for (std::size_t i = 0; i < std::min(stamps_.size(), block_truth_.size()); ++i)
            worst = std::max(worst,
                             std::chrono::abs(std::chrono::duration_cast<nanoseconds>(stamps_[i] - block_truth_[i])));
        return worst;
    }
    double ppm = 0.0;

private:
    Wall wall_at(Steady s) const {
        return Wall{} + std::chrono::duration_cast<Wall::duration>(s.time_since_epoch() + wall_origin_ + wall_step_);
    }
    // The stamps of the seconds sent to the page; the session took each
    // second from the capture callback itself.
    void note_analysed() {
        std::lock_guard lock(analysed_mutex_);
        while (!analysed_.empty()) {
            auto frame = json::from_json_text<records::AnalysisResult>(analysed_.front());
            analysed_.pop_front();
            ASSERT_TRUE(frame.ok());
            stamps_.push_back(parse_rfc3339(frame.value().timestamp).value());
        }
    }
    std::vector<std::time_t> row_seconds() const {
        std::ifstream in(folder_ / records::data_file_name);
        std::vector<std::time_t> out;
        std::string line;
        for (int n = 0; std::getline(in, line); ++n) {
            if (n < 3) continue;  // venue, room, header
            std::tm tm{};
            EXPECT_TRUE(strptime(line.substr(0, 19).c_str(), "%Y-%m-%d,%H:%M:%S", &tm)) << line;
            out.push_back(timegm(&tm));
        }
        return out;
    }

    test::ScopedTimeZone zone_{"UTC0"};
    test::TempHome home_;
    fs::path out_ = home_.root() / "sessions";
    fs::path folder_;
    Steady truth_{std::chrono::hours(1000)};  // when the next frame is captured
    // The clocks' now; the data file's writer thread reads it too.
    std::atomic<Steady> now_{truth_};
    Steady held_until_{};
    nanoseconds wall_origin_ = std::chrono::milliseconds(1773000000250) - std::chrono::hours(1000);
    nanoseconds wall_step_{0};
    bool lost_ = false;
    std::uint64_t next_frame_ = 0;
    std::vector<Wall> block_truth_;  // when each block's first sample was captured
    std::vector<Wall> stamps_;       // the stamps of the blocks analysed
    std::shared_ptr<Managed<SessionManager>> state_;
    std::shared_ptr<audio::StreamCells> cells_ = std::make_shared<audio::StreamCells>();
    bool outage_at_stop_ = false;
    std::mutex analysed_mutex_;
    std::deque<std::string> analysed_;  // from the session thread
    std::shared_ptr<audio::CaptureSink> sink_;
    std::shared_ptr<audio::CaptureContext> context_;
    audio::DataCallback on_data_;
    std::vector<float> silence_ = std::vector<float>(buffer_frames, 0.0f);
};

TEST(CaptureRows, StallsOfTheSoundServerRepeatNoSecondAndOpenNoGap) {
    Night night;
    night.play(2.4);
    night.start_recording();
    for (auto stall : {700ms, 1200ms, 1800ms, 2500ms}) {
        night.play(4.3);
        night.stall(stall);
    }
    night.play(6);
    const records::UnifiedSessionData data = night.stop_and_check();
    EXPECT_EQ(data.data_point_count, 23u);
    EXPECT_EQ(night.worst_stamp_error(), 0ns);
}

TEST(CaptureRows, AWallClockSetForwardOrBackRepeatsNoSecondAndOpensNoGap) {
    for (auto step : {800ms, -800ms, 5000ms, -5000ms}) {
        SCOPED_TRACE(step.count());
        Night night;
        night.play(1.6);
        night.start_recording();
        night.play(5.5);
        night.step_wall_clock(step);
        night.play(8);
        const records::UnifiedSessionData data = night.stop_and_check();
        EXPECT_EQ(data.data_point_count, 14u);
        EXPECT_EQ(night.worst_stamp_error(), 0ns) << "on the clock the stream started with";
    }
}

// A device clock `ppm` parts per million fast (or slow) for 24 minutes, with
// a reader held up for a moment now and then. At 500 it drifts 0.72 s, as
// far as two hours of a poor device clock (100) would, and past the 0.5 s the
// capture clock lets a buffer come late before it holds it.
void drift_far(double ppm) {
    Night night;
    night.ppm = ppm;
    night.play(1.5);
    night.start_recording();
    for (int minute = 0; minute < 24; ++minute) {
        night.play(60);
        night.rows_written();
        night.stall(300ms);
    }
    const records::UnifiedSessionData data = night.stop_and_check();
    EXPECT_EQ(data.data_point_count, 1440u);
    // The stamps count the device's seconds: 0.72 s apart from the system's
    // at the end.
    EXPECT_LE(night.worst_stamp_error(), 730ms);
    EXPECT_GE(night.worst_stamp_error(), 710ms) << "drifted past the tolerance";
}

TEST(CaptureRows, ADeviceClockRunningFastRepeatsNoSecondAndOpensNoGap) {
    drift_far(500.0);
}

TEST(CaptureRows, ADeviceClockRunningSlowRepeatsNoSecondAndOpensNoGap) {
    drift_far(-500.0);
}

// Samples that really never came, and a hole the sound server reports: the
// rows stop and go on after them, the interruption is listed for as long as
// it was, and the seconds of the data file without a row count as not heard.
TEST(CaptureRows, SamplesLostAreARecordedInterruptionOfTheirLength) {
    struct Case {
        const char* name;
        double before;  // seconds played after the start
        std::function<void(Night&)> lose;
        std::uint64_t unheard;
        std::chrono::seconds listed;
    };
    const Case cases[] = {
        // 0.3 s of the unfinished block, then 6.7 s lost.
        {"a sink suspended", 4.3, [](Night& n) { n.lose(6700ms); }, 7, 7s},
        // 0.3 and 0.4 s: too short to tell from buffers held up, but told;
        // the rows' whole seconds still follow one another.
        {"a hole", 4.3, [](Night& n) { n.hole(0.4); }, 0, 1s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Night night;
        night.play(1.0);
        night.start_recording();
        night.play(c.before);
        c.lose(night);
        night.play(5);
        const records::UnifiedSessionData data = night.stop_and_check();
        EXPECT_EQ(data.stream_invalid_seconds, c.unheard);
        EXPECT_EQ(data.data_point_count, 4u + 5u);
        // Recorded from where the rows stop to where they go on.
        const auto& changes = data.stream_validity_events;
        ASSERT_GE(changes.size(), 2u);
        ASSERT_FALSE(changes[changes.size() - 2].valid);
        ASSERT_TRUE(changes.back().valid);
        const auto lost = parse_rfc3339(changes[changes.size() - 2].timestamp).value();
        const auto back = parse_rfc3339(changes.back().timestamp).value();
        EXPECT_EQ(std::chrono::round<std::chrono::seconds>(back - lost), c.listed);
    }
}

// The input lost and the recording stopped ten seconds later: the session
// ends at the stop, and the seconds after the last row are an interruption.
TEST(CaptureRows, AnOutageAtTheStopIsPartOfTheRecording) {
    Night night;
    night.play(1.2);
    night.start_recording();
    night.play(6.5);
    night.silent_for(4s);
    night.silent_for(6s);
    const records::UnifiedSessionData data = night.stop_and_check();
    EXPECT_EQ(data.data_point_count, 6u);
    EXPECT_EQ(data.stream_invalid_seconds, 10u) << "the whole seconds after the last row's, up to the stop's";
    EXPECT_EQ(data.session.duration_secs, 6.0);
}

// Holes the sound server reports and stalls it recovers from, as they came
// in a night: every second of the data file is a row or counted as not
// heard, once (stop_and_check, which also completes the folder as after a
// crash and finds the same count). Held buffers came whole: a hole after a
// stall costs what the hole alone costs, and a stall that lost nothing lists
// no interruption.
TEST(CaptureRows, HolesAndStallsAreCountedByTheDataFilesWholeSeconds) {
    struct Case {
        const char* name;
        std::function<void(Night&)> faults;
    };
    auto holes = [](double length) {
        return [length](Night& n) {
            for (int i = 0; i < 6; ++i) {
                n.play(2.1);
                n.hole(length);
            }
        };
    };
    const Case cases[] = {
        {"six holes of 0.2 s", holes(0.2)},
        {"six holes of 0.3 s", holes(0.3)},
        {"a hole of 0.25 s",
         [](Night& n) {
             n.play(2.4);
             n.hole(0.25);
         }},
        {"a hole of 0.25 s while a 3-s stall is held",
         [](Night& n) {
             n.play(2.4);
             n.stall(3s);
             n.play(1.0);
             n.hole(0.25);
         }},
    };
    std::vector<std::uint64_t> rows;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Night night;
        night.play(1.0);
        night.start_recording();
        c.faults(night);
        night.play(6.0);
        rows.push_back(night.stop_and_check().data_point_count);
    }
    EXPECT_EQ(rows[3], rows[2] + 1) << "the second heard during the stall came whole";

    Night night;
    night.play(1.0);
    night.start_recording();
    night.play(2.4);
    night.stall(4s);
    night.watchdog_fires();
    night.play(6.0);
    const records::UnifiedSessionData data = night.stop_and_check();
    EXPECT_EQ(data.stream_invalid_seconds, 0u);
    EXPECT_TRUE(data.stream_validity_events.empty()) << "a stall that lost nothing lists nothing";
}

}  // namespace
}  // namespace tarvo::session
