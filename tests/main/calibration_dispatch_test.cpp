/*
 * Runs the calibration commands through invoke_handler as named calls with JSON arguments, against
 * a fake audio host and a temporary home. The fixture registers the shared states, and call sends
 * one command and returns its answer. Events arrive through the app handle, possibly after the
 * answer, so they are gathered under a mutex and wait_for_event blocks until a name turns up. A
 * started calibration can outlast its command, so the tests wait for calibration-cleanup-complete
 * before going on.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/audio/fake_host.hpp"
#include "src/commands/admin_password.hpp"
#include "src/commands/states.hpp"
#include "src/main/dispatch.hpp"
#include "src/records/stream_events.hpp"
#include "tests/support/temp_home.hpp"

namespace tarvo::main {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Answer {
    bool resolved = false;
    std::string json;
};

class CalibrationDispatch : public ::testing::Test {
protected:
    // Commands find their states in the registry, so these are registered before the first call.
    // The shared pointers stay as members too, which lets a test inspect or change the same state
    // the commands use.
    CalibrationDispatch() {
        calibration = std::make_shared<commands::CalibrationManagerState>(commands::new_calibration_manager().value());
        states->manage(audio);
        states->manage(std::make_shared<commands::DeviceManagerState>(audio::DeviceManager{host}));
        states->manage(calibration);
        states->manage(config);
        states->manage(admin);
    }

    Answer call(const std::string& name, const std::string& args_json) {
        Answer a;
        // Events may come from another thread, so both lists grow under the lock, and in step:
        // payloads[i] belongs to events[i].
        host::AppHandle app(states, [this](host::Emission e) {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(e.event);
            payloads.push_back(e.payload_json);
            changed.notify_all();
        });
        // The answer is written through a reference to a local variable, so it has to come before
        // call returns; the settled check below reports a command that has not answered by then.
        host::Call c(name, host::Body(json::parse(args_json).value()), app, [&](bool resolved, std::string text) {
            a.resolved = resolved;
            a.json = std::move(text);
        });
        // Keeps the commands' console output out of the test log. GoogleTest allows one capture
        // per stream at a time, so each start needs its matching get before the next call.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(invoke_handler(c)) << name;
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(c.settled()) << name;
        return a;
    }

    bool wait_for_event(const std::string& name) {
        // The condition is tested before sleeping, so an event that came earlier counts as well.
        // The lists are never cleared, so this cannot wait for a second event of the same name.
        // False means ten seconds passed.
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s,
                                [&] { return std::find(events.begin(), events.end(), name) != events.end(); });
    }

    test::TempHome home;
    // This member and audio share their names with namespaces. A name before :: is looked up among
    // namespaces and types only, so host::StateRegistry still means the namespace.
    std::shared_ptr<audio::FakeHost> host = std::make_shared<audio::FakeHost>();
    std::shared_ptr<host::StateRegistry> states = std::make_shared<host::StateRegistry>();
    std::shared_ptr<commands::AudioStreamState> audio = std::make_shared<commands::AudioStreamState>();
    std::shared_ptr<commands::CalibrationManagerState> calibration;
    std::shared_ptr<commands::AppConfigState> config = std::make_shared<commands::AppConfigState>();
    std::shared_ptr<commands::AdminSessionState> admin = std::make_shared<commands::AdminSessionState>();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    std::vector<std::string> payloads;
};

const std::string profile_args =
    "{\"profile\":{\"device_id\":\"Mic: A\",\"calibration_factor\":2.5,\"reference_level_db\":94,"
    "\"reference_frequency\":1000,\"measured_rms_squared_1000hz\":60,\"sample_rate\":48000,"
    "\"calibration_date\":\"2024-05-01T12:00:00+00:00\"}}";
const std::string profile_json =
    "{\"device_id\":\"Mic: A\",\"calibration_factor\":2.5,\"reference_level_db\":94.0,"
    "\"reference_frequency\":1000.0,\"measured_rms_squared_1000hz\":60.0,\"sample_rate\":48000.0,"
    "\"calibration_date\":\"2024-05-01T12:00:00+00:00\"}";

TEST_F(CalibrationDispatch, ChangingCommandsRunWithoutALoginInForce) {
    host->add(audio::FakeDeviceSpec::input_device("Mic: A", {1, 48000, audio::SampleFormat::F32}));
    std::string band_list = "[";
    for (int i = 0; i < 31; ++i) band_list += (i ? ",1" : "1");
    band_list += "]";
    struct Case {
        const char* command;
        std::string args;
    } cases[] = {
        {"save_band_calibration", profile_args},
        {"delete_band_calibration", "{\"deviceName\":\"Mic: A\"}"},
        {"create_band_calibration", "{\"deviceName\":\"Mic: A\",\"bandRmsSquared\":" + band_list +
                                        ",\"referenceLevelDb\":94,\"sampleRate\":48000}"},
        {"start_calibration", "{\"deviceName\":\"Mic: A\",\"referenceLevelDb\":94,\"durationSeconds\":0.2}"},
    };
    audio->lock()->cells->flags.begin();  // a measurement stream counts as running
    // A calibration finished after the login ran out is still saved: the
    // login only locks the page's dialog.
    admin->lock()->authenticated_at = std::chrono::steady_clock::now() - 400s;

    EXPECT_EQ(call("save_band_calibration", "{\"profile\":{\"device_id\":\"x\"}}").json,
              "\"invalid args `profile` for command `save_band_calibration`: missing field `calibration_factor`\"");

    EXPECT_EQ(call(cases[0].command, cases[0].args).json, "null");
    EXPECT_TRUE(fs::exists(calibration->lock()->folder / "Mic_ A_band.json"));
    Answer created = call(cases[2].command, cases[2].args);
    EXPECT_TRUE(created.resolved);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves the factor itself open.
    EXPECT_EQ(created.json.rfind("{\"device_id\":\"Mic: A\",\"calibration_factor\":", 0), 0u) << created.json;

    // Starting a calibration stops the measurement stream and does not restart it.
    Answer started = call(cases[3].command, cases[3].args);
    EXPECT_TRUE(started.resolved) << started.json;
    EXPECT_EQ(started.json, "null");
    EXPECT_FALSE(audio->lock()->running());
    EXPECT_TRUE(wait_for_event("calibration-cleanup-complete"));

    // Run last, although second in the table, because it removes the profile file that the steps
    // above write.
    EXPECT_EQ(call(cases[1].command, cases[1].args).json, "null");
    EXPECT_FALSE(fs::exists(calibration->lock()->folder / "Mic_ A_band.json"));
}

TEST_F(CalibrationDispatch, StartingACalibrationStopsTheMeasurementForGood) {
    auto spec = audio::FakeDeviceSpec::input_device("Mic: A", {1, 48000, audio::SampleFormat::F32});
    spec.script = {audio::Segment::sine(1000.0, 0.05, 0.5)};
    spec.repeat_script = true;
    spec.pace = 1.0;
    host->add(spec);
    ASSERT_TRUE(call("start_audio_capture", "{\"deviceName\":\"Mic: A\"}").resolved);
    ASSERT_TRUE(wait_for_event("stream_status"));  // connected

    ASSERT_EQ(
        call("start_calibration", "{\"deviceName\":\"Mic: A\",\"referenceLevelDb\":94,\"durationSeconds\":0.2}").json,
        "null");
    EXPECT_FALSE(audio->lock()->running());
    ASSERT_TRUE(wait_for_event("calibration-cleanup-complete"));
    EXPECT_FALSE(audio->lock()->running());

    // Taken only after the last wait_for_event, which locks the same non-recursive mutex and would
    // otherwise deadlock.
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> statuses;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i] != "stream_status") continue;
        auto status = json::from_json_text<records::StreamStatusEvent>(payloads[i]);
        // A payload that does not decode goes into the list as raw text, so the comparison below
        // fails and shows it.
        statuses.push_back(status.ok() ? (status.value().valid ? "valid, " : "not valid, ") + status.value().reason
                                       : payloads[i]);
    }
    // The whole list is compared, so a second connected after the calibration would fail the test
    // as well.
    EXPECT_EQ(statuses, (std::vector<std::string>{"valid, connected", "not valid, stopped"}));
}

TEST_F(CalibrationDispatch, StatusAndLoadingStayOpen) {
    EXPECT_EQ(call("get_calibration_status", "{\"deviceName\":\"Mic: A\"}").json, "false");
    Answer missing = call("load_band_calibration", "{\"deviceName\":\"Mic: A\"}");
    EXPECT_FALSE(missing.resolved);
    EXPECT_EQ(missing.json, "\"No band calibration found for device: Mic: A\"");

    ASSERT_EQ(call("save_band_calibration", profile_args).json, "null");

    EXPECT_EQ(call("get_calibration_status", "{\"deviceName\":\"Mic: A\"}").json, "true");
    Answer loaded = call("load_band_calibration", "{\"deviceName\":\"Mic: A\"}");
    EXPECT_TRUE(loaded.resolved);
    EXPECT_EQ(loaded.json, profile_json);

    // A key left out and a key holding null give different messages: the first is reported as
    // missing, the second as a wrong type.
    EXPECT_EQ(call("start_calibration", "{\"deviceName\":\"Mic: A\",\"referenceLevelDb\":94}").json,
              "\"invalid args `durationSeconds` for command `start_calibration`: command start_calibration missing "
              "required key durationSeconds\"");
    EXPECT_EQ(call("get_calibration_status", "{\"deviceName\":null}").json,
              "\"invalid args `deviceName` for command `get_calibration_status`: invalid type: null, expected a "
              "string\"");
}

TEST_F(CalibrationDispatch, StartCalibrationReportsAMissingDevice) {
    // No device was added to the fake host in this test. The name default asks for the host's
    // default input rather than a device of that name, hence the other message.
    EXPECT_EQ(call("start_calibration", "{\"deviceName\":\"Nope\",\"referenceLevelDb\":94,\"durationSeconds\":5}").json,
              "\"Device 'Nope' not found\"");
    EXPECT_EQ(
        call("start_calibration", "{\"deviceName\":\"default\",\"referenceLevelDb\":94,\"durationSeconds\":5}").json,
        "\"No default input device available\"");
}

}  // namespace
}  // namespace tarvo::main
