// The capture and device-listing commands as the page calls them.
#include "src/commands/capture_commands.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "platform/audio/fake_host.hpp"
#include "src/commands/config_store.hpp"
#include "src/records/stream_events.hpp"
#include "tests/support/command_call.hpp"
#include "tests/support/event_recorder.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/status_text.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/tone_calibration.hpp"

namespace tarvo::commands {
namespace {

using audio::FakeDeviceSpec;
using audio::SampleFormat;
using audio::Segment;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Calls the commands by name with JSON arguments, against a registry of states and a fake audio
// host. The registry and the fixture share the same state objects, so a test can set or inspect
// through config, stream or calibration what the commands work on.
class CaptureCommands : public ::testing::Test {
protected:
    CaptureCommands() {
        // The build machines set CI, which empties the device lists by design.
        home.env().unset("CI");
        // Its mere presence empties the device lists, even with an empty value, so one inherited
        // from the environment has to go as well.
        home.env().unset("NO_HW_AUDIO");
        // Shortened before any capture starts, so that the tests do not depend on the normal
        // interval.
        stream->lock()->timings.watchdog_interval = 25ms;
        states->manage(stream);
        states->manage(std::make_shared<DeviceManagerState>(audio::DeviceManager{host}));
        states->manage(calibration);
        states->manage(std::make_shared<SessionManagerState>());
        states->manage(config);
        states->manage(std::make_shared<AdminSessionState>());

        FakeDeviceSpec mic = FakeDeviceSpec::input_device("Mic", {1, 48000, SampleFormat::F32});
        mic.script = {Segment::sine(1000, 0.05, 2.0)};
        // The local mic is the description and hides the member of the same name, which holds the
        // device added from it.
        this->mic = host->add(mic);
        // Bare and Broken are copies of the Mic description, tone included. Bare differs in name
        // alone and so has no profile, while Broken lacks the default input configuration and
        // cannot be started. Quiet has no script, so it starts but delivers no samples.
        FakeDeviceSpec bare = mic;
        bare.name = "Bare";
        host->add(bare);
        FakeDeviceSpec broken = mic;
        broken.name = "Broken";
        broken.default_input.reset();
        host->add(broken);
        FakeDeviceSpec quiet = FakeDeviceSpec::input_device("Quiet", {1, 48000, SampleFormat::F32});
        host->add(quiet);
        host->set_default_input("Mic");
    }
    // Stopping is not enough: the capture may still be using the recorder or the host, so its end
    // is awaited before the members go. The pointer is empty if nothing was started, and the limit
    // of 5 seconds keeps a stuck capture from hanging the run.
    ~CaptureCommands() override {
        call("stop_audio_capture");
        if (auto ended = stream->lock()->capture_ended) ended->wait_for(5s);
    }

    // Checks that the command exists and has answered, but not that it succeeded, which is left to
    // the caller. The error output is also kept in errors, where the next call overwrites it.
    test::CommandAnswer call(const std::string& name, const std::string& args = "{}") {
        test::CommandAnswer a = test::call_command(states, recorder.sink(), name, args);
        EXPECT_TRUE(a.handled && a.settled) << name;
        errors = a.errors;
        return a;
    }
    void save_profile(const std::string& device, double factor) {
        records::BandCalibrationProfile profile = records::make_band_calibration_profile(device, 94.0, 48000, 1.0);
        // Replaces the computed factor, so tests can set the exact calibration they need; the 1.0
        // passed above has no effect on it.
        profile.calibration_factor = factor;
        ASSERT_EQ(test::error_text(save_band_calibration_file(*calibration->lock(), profile)), std::nullopt);
    }
    std::optional<std::string> saved_device() { return deserialize_app_config_file().last_audio_device; }
    // Reads the configuration back from disk, unlike config, which is the copy in memory. Loading
    // may print, so the output is captured and dropped.
    static records::AppConfig deserialize_app_config_file() {
        testing::internal::CaptureStdout();
        records::AppConfig stored = load_app_config();
        testing::internal::GetCapturedStdout();
        return stored;
    }

    // Declared first because members are initialised in order: the calibration member creates its
    // folder under the home, which must be the temporary one by then.
    test::TempHome home;
    test::EventRecorder recorder;
    std::string errors;
    std::shared_ptr<audio::FakeHost> host = std::make_shared<audio::FakeHost>();
    std::shared_ptr<audio::FakeDevice> mic;  // the default input device
    std::shared_ptr<host::StateRegistry> states = std::make_shared<host::StateRegistry>();
    std::shared_ptr<AudioStreamState> stream = std::make_shared<AudioStreamState>(audio::new_audio_stream_state());
    std::shared_ptr<CalibrationManagerState> calibration =
        std::make_shared<CalibrationManagerState>(new_calibration_manager().value());
    std::shared_ptr<AppConfigState> config = std::make_shared<AppConfigState>();
};

// Expects JSON text, hence the quotes in the pattern. The 4 opening the third group and the 8, 9,
// a or b opening the fourth mark a random (version 4) UUID.
bool is_stream_id(const std::string& json_text) {
    static const std::regex v4("\"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\"");
    return std::regex_match(json_text, v4);
}

TEST_F(CaptureCommands, StartRefusesADeviceNameThatIsNoText) {
    test::CommandAnswer a = call("start_audio_capture", "{\"deviceName\":3}");
    EXPECT_FALSE(a.resolved);
    EXPECT_EQ(a.json,
              "\"invalid args `deviceName` for command `start_audio_capture`: invalid type: integer `3`, expected a "
              "string\"");
    EXPECT_EQ(call("is_stream_running").json, "false");
    // The bad argument is refused before any device is touched, so no stream was ever built.
    EXPECT_EQ(mic->streams_built(), 0u);
}

TEST_F(CaptureCommands, StartUsesTheDeviceProfileAndRemembersTheDevice) {
    // Starts from a device that none of the cases use, so the first comparison cannot pass on the
    // old value. The third case then finds \"Bare\" here and has to clear it.
    config->lock()->last_audio_device = "Quiet";
    save_profile("Mic", test::factor_for_tone(0.5, 94.0, 48000));
    struct Case {
        const char* args;
        std::optional<std::string> remembered;
        const char* device_name_json;
        bool calibrated;
    } cases[] = {
        {"{\"deviceName\":\"Mic\"}", "Mic", "\"Mic\"", true},
        {"{\"deviceName\":\"Bare\"}", "Bare", "\"Bare\"", false},
        {"{}", std::nullopt, "null", false},  // the default device never loads a profile
        {"{\"deviceName\":null}", std::nullopt, "null", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // The check below reads the first analysis event, which must come from this case and not
        // from the device before it.
        recorder.clear();
        // The previous capture has not been stopped; a new start takes its place, and the status
        // below must name the new stream.
        test::CommandAnswer a = call("start_audio_capture", c.args);
        ASSERT_TRUE(a.resolved) << a.json;
        EXPECT_TRUE(is_stream_id(a.json)) << a.json;
        EXPECT_EQ(config->lock()->last_audio_device, c.remembered);
        EXPECT_EQ(saved_device(), c.remembered);
        EXPECT_EQ(call("get_stream_status").json,
                  "{\"stream_id\":" + a.json + ",\"device_name\":" + c.device_name_json + "}");
        EXPECT_EQ(call("is_stream_running").json, "true");

        ASSERT_TRUE(recorder.wait_for("analysis", 2));  // the whole script, before the next start
        auto frame = json::from_json_text<records::AnalysisResult>(recorder.payloads("analysis").front());
        ASSERT_TRUE(frame.ok());
        const auto& level = frame.value().instant_db_a;
        EXPECT_EQ(level.has_value(), c.calibrated);
        if (c.calibrated) {
            // The factor makes a tone of amplitude 0.5 read 94 dB. The device plays 0.05, a tenth
            // of that, so the level is 94 + 20 * log10(0.1) = 74.
            EXPECT_NEAR(*level, 74.0, 0.05);
        }
    }
    EXPECT_EQ(call("auto_start_audio_capture").json, "null") << "the default device is not brought back";
}

// A damaged profile is no calibration: the status says so, the capture runs
// uncalibrated rather than with a factor that reads nothing or nonsense, and
// the warning names the file.
TEST_F(CaptureCommands, ADamagedProfileIsNoCalibration) {
    save_profile("Mic", test::factor_for_tone(0.5, 94.0, 48000));
    const fs::path file = calibration->lock()->folder / "Mic_band.json";
    const std::string good = test::read_file(file);
    // Cuts the key and its value out of the saved text, up to the comma before the next field.
    // with_factor swaps just that piece, so the factor is the one thing wrong with the file.
    const std::string factor_line = good.substr(good.find("\"calibration_factor\""));
    const std::string factor_text = factor_line.substr(0, factor_line.find(','));
    auto with_factor = [&](const std::string& value) {
        std::string text = good;
        text.replace(text.find(factor_text), factor_text.size(), "\"calibration_factor\": " + value);
        return text;
    };
    const std::string in_file = " (file \"" + file.string() + "\")";
    // The first two factors parse but fail the check for a positive finite number. 1e999 is beyond
    // the range of a double and NaN is not JSON, so those stop in the parser along with null. The
    // random bytes are not UTF-8 and fail on reading; their length is given because one of them is
    // zero.
    struct Case {
        const char* what;
        std::string content;
        std::string warning;
    } cases[] = {
        {"factor -5", with_factor("-5"),
         "Unusable band calibration file: the calibration factor -5.0 is not a positive finite number"},
        {"factor 0", with_factor("0.0"),
         "Unusable band calibration file: the calibration factor 0.0 is not a positive finite number"},
        {"factor 1e999", with_factor("1e999"), "Failed to parse band calibration file: "},
        {"factor NaN", with_factor("NaN"), "Failed to parse band calibration file: "},
        {"factor null", with_factor("null"), "Failed to parse band calibration file: "},
        {"random bytes", std::string("\x8f\x03\xd9{\x00\xff\x41\x7f\xc0", 9), "Failed to read band calibration file: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::write_file(file, c.content);
        recorder.clear();
        // The status has to agree with what a start does: a file that exists but cannot be used
        // must not be shown as a calibration.
        EXPECT_EQ(call("get_calibration_status", "{\"deviceName\":\"Mic\"}").json, "false");
        test::CommandAnswer started = call("start_audio_capture", "{\"deviceName\":\"Mic\"}");
        ASSERT_TRUE(started.resolved) << started.json;
        // The warning is checked in two pieces, its start and its end, because the parser's
        // details stand between them in some cases.
        EXPECT_EQ(started.errors.rfind("Warning: " + c.warning, 0), 0u) << started.errors;
        EXPECT_NE(started.errors.find(in_file + ". The device runs without calibration.\n"), std::string::npos)
            << started.errors;

        // Waits for the second frame as well, so that this capture has played out before the next
        // case clears the recorder.
        ASSERT_TRUE(recorder.wait_for("analysis", 2));
        auto frame = json::from_json_text<records::AnalysisResult>(recorder.payloads("analysis").front());
        ASSERT_TRUE(frame.ok());
        EXPECT_FALSE(frame.value().instant_db_a.has_value());
    }
    // A sound profile again: calibrated, and no warning.
    save_profile("Mic", test::factor_for_tone(0.5, 94.0, 48000));
    EXPECT_EQ(call("get_calibration_status", "{\"deviceName\":\"Mic\"}").json, "true");
    EXPECT_EQ(call("start_audio_capture", "{\"deviceName\":\"Mic\"}").errors, "");
}

TEST_F(CaptureCommands, AutoStartBringsBackOnlyAPresentSavedDevice) {
    // A device that is absent or not listed gives null, as there is nothing to bring back. A
    // failed listing, or a device that is present but cannot start, is an error and rejects the
    // call.
    struct Case {
        const char* name;
        std::optional<std::string> saved;
        bool no_hw_audio;
        bool enumeration_fails;
        bool resolved;
        const char* answer;  // none: a stream identifier
    } cases[] = {
        {"nothing saved", std::nullopt, false, false, true, "null"},
        {"device gone", "Gone", false, false, true, "null"},
        {"lists switched off", "Mic", true, false, true, "null"},
        {"listing fails", "Mic", false, true, false, "\"Failed to enumerate input devices: bus error\""},
        {"device cannot start", "Broken", false, false, false,
         "\"Failed to auto-start audio capture: Audio stream failed to initialize: Failed to get default input "
         "config: The device has no default input configuration\""},
        {"device present", "Mic", false, false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set in memory directly, since remembering the device through a start would write the
        // configuration file that must not exist at the end.
        config->lock()->last_audio_device = c.saved;
        if (c.no_hw_audio)
            home.env().set("NO_HW_AUDIO", "");
        else
            home.env().unset("NO_HW_AUDIO");
        // The host keeps this setting between cases, so it is cleared explicitly whenever a case
        // does not ask for a failure.
        host->fail_input_enumeration(c.enumeration_fails ? std::optional<std::string>("bus error") : std::nullopt);

        test::CommandAnswer a = call("auto_start_audio_capture");
        EXPECT_EQ(a.resolved, c.resolved) << a.json << errors;
        if (c.answer) {
            EXPECT_EQ(a.json, c.answer);
        } else {
            EXPECT_TRUE(is_stream_id(a.json)) << a.json;
            // The saved device is started by name, so the status shows \"Mic\" even though it is
            // also the default input.
            EXPECT_EQ(call("get_stream_status").json, "{\"stream_id\":" + a.json + ",\"device_name\":\"Mic\"}");
        }
        EXPECT_FALSE(std::filesystem::exists(home.home() / ".config/tarvo/config.json"))
            << "auto-start never saves the configuration";
    }
}

TEST_F(CaptureCommands, StopAndStatusWithoutAStream) {
    // Without a stream the status is an error, while stopping succeeds and does nothing.
    EXPECT_EQ(call("get_stream_status").json, "\"No stream running\"");
    EXPECT_EQ(call("stop_audio_capture").json, "null");

    test::CommandAnswer started = call("start_audio_capture", "{\"deviceName\":\"Quiet\"}");  // delivers nothing
    ASSERT_TRUE(started.resolved);
    EXPECT_EQ(call("is_stream_running").json, "true");
    EXPECT_EQ(call("get_stream_validity").json, "false") << "valid only once samples arrive";

    // The second round stops a stream that is already stopped, and everything must answer as it
    // did the first time.
    for (int i = 0; i < 2; ++i) {
        test::CommandAnswer stopped = call("stop_audio_capture");
        EXPECT_TRUE(stopped.resolved);
        EXPECT_EQ(stopped.json, "null");
        EXPECT_EQ(call("is_stream_running").json, "false");
        test::CommandAnswer status = call("get_stream_status");
        EXPECT_FALSE(status.resolved);
        EXPECT_EQ(status.json, "\"No stream running\"");
    }

    test::CommandAnswer absent = call("start_audio_capture", "{\"deviceName\":\"Absent\"}");
    EXPECT_FALSE(absent.resolved);
    EXPECT_EQ(absent.json, "\"Audio stream failed to initialize: Device 'Absent' not found\"");
    // errors still holds the output of the failed start, as no other call has been made since.
    EXPECT_EQ(errors, "Audio stream error: Device 'Absent' not found\n");
    EXPECT_EQ(config->lock()->last_audio_device, "Quiet") << "a failed start keeps the last device";
}

TEST_F(CaptureCommands, ListsAndDescribesDevices) {
    // The helper describes an input device, so its input side has to be taken away before this
    // counts as a pure output; otherwise it would also appear among the inputs.
    auto speaker = FakeDeviceSpec::input_device("Speaker", {2, 44100, SampleFormat::F32});
    speaker.input = false;
    speaker.output = true;
    speaker.output_configs = {{2, 44100, 44100, SampleFormat::F32}};
    speaker.input_configs.clear();
    speaker.default_input.reset();
    speaker.default_output = audio::StreamConfig{2, 44100, SampleFormat::F32};
    host->add(speaker);
    host->set_default_output("Speaker");

    const std::string mic =
        "{\"name\":\"Mic\",\"id\":\"Mic\",\"is_default\":true,\"max_input_channels\":1,\"max_output_channels\":0,"
        "\"supported_sample_rates\":[48000],\"default_sample_rate\":48000}";
    const std::string speaker_json =
        "{\"name\":\"Speaker\",\"id\":\"Speaker\",\"is_default\":true,\"max_input_channels\":0,"
        "\"max_output_channels\":2,\"supported_sample_rates\":[44100],\"default_sample_rate\":44100}";
    test::CommandAnswer inputs = call("list_audio_input_devices");
    ASSERT_TRUE(inputs.resolved);
    // The other input devices follow in the list, so just the first entry is compared; the extra
    // character is the opening bracket.
    EXPECT_EQ(inputs.json.substr(0, mic.size() + 1), "[" + mic);
    // The brackets close around a single entry, so none of the input devices may show up as an
    // output.
    EXPECT_EQ(call("list_audio_output_devices").json, "[" + speaker_json + "]");
    EXPECT_EQ(call("get_device_info", "{\"deviceName\":\"Mic\"}").json, mic);
    // A lookup by name covers outputs as well as inputs.
    EXPECT_EQ(call("get_device_info", "{\"deviceName\":\"Speaker\"}").json, speaker_json);
    test::CommandAnswer missing = call("get_device_info", "{\"deviceName\":\"Nowhere\"}");
    EXPECT_FALSE(missing.resolved);
    EXPECT_EQ(missing.json, "\"Device 'Nowhere' not found\"");

    host->fail_output_enumeration("bus error");
    EXPECT_EQ(call("list_audio_output_devices").json, "\"Failed to enumerate output devices: bus error\"");
}

}  // namespace
}  // namespace tarvo::commands
