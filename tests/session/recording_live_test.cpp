// A recording through the real sound server (tests/suites/pulse_audio.sh):
// the monitor of the null sink "venue" carries a steady tone, the sink is
// suspended for seven seconds mid-recording, and the session's files must
// still account for every second: a row, or inside a recorded interruption,
// each row stamped when its second was heard.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/audio/pulse_host.hpp"
#include "platform/sys/rfc3339.hpp"
#include "src/commands/session_commands.hpp"
#include "src/commands/states.hpp"
#include "src/records/session_data.hpp"
#include "src/session/recording.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/tone_calibration.hpp"
#include "tests/support/wait_until.hpp"

namespace tarvo::session {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

void control(const std::string& command) {
    const std::string line = "'" + std::string(std::getenv("TARVO_PULSE_CONTROL")) + "' " + command;
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

// The local times of the data file's rows ("HH:MM:SS" of column 2), as seconds of the day.
std::vector<int> row_seconds(const fs::path& csv) {
    std::ifstream in(csv);
    std::string line;
    std::vector<int> out;
    for (int n = 0; std::getline(in, line); ++n) {
        if (n < 3) continue;  // venue, room, header
        const std::string time = line.substr(line.find(',') + 1, 8);
        out.push_back(std::stoi(time.substr(0, 2)) * 3600 + std::stoi(time.substr(3, 2)) * 60 +
                      std::stoi(time.substr(6, 2)));
    }
    return out;
}

TEST(PulseLiveRecording, EverySecondIsARowOrARecordedInterruption) {
    if (!std::getenv("TARVO_PULSE_LIVE") || !std::getenv("TARVO_PULSE_CONTROL"))
        GTEST_SKIP() << "needs the sound server of tests/suites/pulse_audio.sh";
    const fs::path out = fs::temp_directory_path() / ("tarvo-live-" + std::to_string(::getpid()));
    auto states = std::make_shared<host::StateRegistry>();
    auto pulse = std::make_shared<audio::PulseHost>();
    states->manage(std::make_shared<commands::DeviceManagerState>(audio::DeviceManager{pulse}));
    auto session = std::make_shared<commands::SessionManagerState>();
    states->manage(session);
    commands::AppConfigState config(records::AppConfig{});
    config.lock()->output_path = out.string();
    commands::CalibrationManagerState calibration(commands::CalibrationManager{out / "calibrations"});
    commands::AudioStreamState stream(audio::new_audio_stream_state());
    // No page: the stream hands each analysed second to the session itself.
    host::AppHandle app(states, [](host::Emission) {});
    session->lock()->set_app_handle(app);
    {
        auto s = stream.lock();
        auto started = audio::start_stream(*s, commands::stream_peers(app), "venue.monitor",
                                           test::factor_for_tone(0.5, 94.0, 48000), 1, 1, 1, {}, {});
        ASSERT_TRUE(started.ok()) << started.error().message;
    }
    ASSERT_TRUE(test::wait_until([&] { return session->lock()->active_session_info().duration_secs >= 2.0; }, 20s))
        << "no analysis from the monitor";

    const auto asked_to_start = Clock::now();
    auto folder = commands::start_recording(*session, config, stream, "live");
    ASSERT_TRUE(folder.ok()) << folder.error().message;
    auto rows_after = [&](std::size_t n) {
        return test::wait_until(
            [&] {
                auto m = session->lock();
                return m->recording() && m->active_recording()->rows_handed >= n;
            },
            30s);
    };
    ASSERT_TRUE(rows_after(4));
    control("suspend");
    const auto suspended = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::wait_until([&] { return !session->lock()->stream_valid(); }, 30s))
        << "the input's loss is noticed";
    // The outage lasts 7 s from the suspension whenever the loss was noticed:
    // its length is the fault the test sets, not a wait for the program.
    std::this_thread::sleep_until(suspended + 7s);
    control("resume");
    const std::size_t before_resume = session->lock()->active_recording()->rows_handed;
    ASSERT_TRUE(rows_after(before_resume + 4)) << "recording goes on after the outage";
    const auto asked_to_stop = Clock::now();
    auto stopped = commands::stop_recording(*session, config, stream, calibration);
    ASSERT_TRUE(stopped.ok()) << stopped.error().message;
    {
        auto s = stream.lock();
        audio::stop_stream(*s);
    }

    const records::UnifiedSessionData data =
        records::deserialize_unified_session_data(
            test::read_file(fs::path(folder.value()) / records::session_data_file_name))
            .value();
    const auto start = parse_rfc3339(data.session.start_time).value();
    const auto end = parse_rfc3339(*data.session.end_time).value();
    EXPECT_LT(std::chrono::abs(start - asked_to_start), 1s) << data.session.start_time;
    EXPECT_LE(asked_to_stop - end, 2500ms) << "the last row ends close to the stop: " << *data.session.end_time;

    // Rows a second apart but for one gap of the outage's length.
    const std::vector<int> rows = row_seconds(fs::path(folder.value()) / records::data_file_name);
    ASSERT_EQ(rows.size(), data.data_point_count);
    std::vector<int> gaps;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (rows[i] - rows[i - 1] != 1) gaps.push_back(rows[i] - rows[i - 1]);
    }
    ASSERT_EQ(gaps.size(), 1u) << "one gap, every other row one second after the last";
    EXPECT_GE(gaps[0], 7);
    EXPECT_GE(data.stream_invalid_seconds, 6u);

    // The interruption runs from where the rows stop to where they go on:
    // rows plus interruption cover the whole recording.
    std::optional<Clock::time_point> lost, back;
    for (const auto& e : data.stream_validity_events) {
        const auto at = parse_rfc3339(e.timestamp).value();
        if (at < start) continue;
        if (!e.valid && !lost) lost = at;
        if (e.valid && lost && !back) back = at;
    }
    ASSERT_TRUE(lost && back) << "the outage is a recorded interruption";
    const auto covered = std::chrono::seconds(rows.size()) + (*back - *lost);
    EXPECT_GE(covered, end - start - 1s) << "seconds neither a row nor inside the interruption";
    EXPECT_GE(*back - *lost, 6s);
    fs::remove_all(out);
}

}  // namespace
}  // namespace tarvo::session
