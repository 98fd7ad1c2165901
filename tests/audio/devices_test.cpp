/*
 * Checks how the listing turns the devices of a fake host into DeviceInfo records, and what comes
 * back when the host or a device reports an error. All but one of the tests fill a host with
 * device specs, set defaults or failures on it and compare the records, error texts or warnings;
 * the remaining one builds a record straight from a single device. The environment belongs to the
 * whole process, so the fixture clears two variables before a test body runs and puts them back
 * afterwards.
 */
#include "src/audio/devices.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/fake_host.hpp"

namespace tarvo::audio {
namespace {

using audio::FakeDeviceSpec;
using audio::FakeHost;
using audio::SampleFormat;
using audio::StreamConfig;
using audio::SupportedConfigRange;

// The listing reads NO_HW_AUDIO and CI, and CI is set on the build machines:
// every test starts with both unset and gets the old values back.
class DeviceListing : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"NO_HW_AUDIO", "CI"}) {
            const char* value = std::getenv(name);
            // The value is copied into a string before unsetenv runs, because the pointer from
            // getenv may not survive a change to the environment. An empty optional records a
            // variable that was unset, which differs from one set to the empty string.
            saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
            unsetenv(name);
        }
    }
    // Runs after a failed ASSERT too, so a variable that a test left set cannot leak into the next
    // one. A variable that had no value is removed, not set to an empty string.
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    static FakeDeviceSpec stereo_input(std::string name, std::uint32_t rate = 48000) {
        return FakeDeviceSpec::input_device(std::move(name), {2, rate, SampleFormat::F32});
    }

    static FakeDeviceSpec stereo_output(std::string name, std::uint32_t rate = 48000) {
        FakeDeviceSpec spec;
        spec.name = std::move(name);
        spec.input = false;
        spec.output = true;
        // Lowest and highest rate are the same, so the range holds a single rate.
        spec.output_configs = {{2, rate, rate, SampleFormat::F32}};
        spec.default_output = StreamConfig{2, rate, SampleFormat::F32};
        return spec;
    }

    // Reads the result without checking it, so callers must pass one that holds a list. Order is
    // kept, which lets tests compare it too.
    static std::vector<std::string> names(const Result<std::vector<DeviceInfo>>& listed) {
        std::vector<std::string> out;
        for (const auto& info : listed.value()) out.push_back(info.name);
        return out;
    }

    FakeHost host_;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// One device and the record expected for it: the fields from inputs to default_output go into the
// FakeDeviceSpec, the last four are compared with the built DeviceInfo.
struct DescribeCase {
    const char* label;
    std::vector<SupportedConfigRange> inputs;
    std::optional<std::string> inputs_error;
    std::vector<SupportedConfigRange> outputs;
    std::optional<StreamConfig> default_input;
    std::optional<StreamConfig> default_output;
    std::vector<std::uint32_t> rates;
    std::uint16_t max_in;
    std::uint16_t max_out;
    std::uint32_t default_rate;
};

// The rates reported are those of 44100, 48000 and 96000 that fall inside a supported range; with
// none, the default rate stands alone. In the third row 96000 comes from the first range, 44100
// and 48000 from the second and 48000 again from the third, which gives {44100, 48000, 96000}, and
// the first range sets the maximum of 4 channels. A device with neither ranges nor a default ends
// at 44100.
TEST_F(DeviceListing, DescribesRatesChannelsAndDefaultRate) {
    const StreamConfig in48{2, 48000, SampleFormat::F32};
    const DescribeCase cases[] = {
        {"wide range holds the three rates",
         {{2, 8000, 192000, SampleFormat::F32}},
         {},
         {},
         in48,
         {},
         {44100, 48000, 96000},
         2,
         0,
         48000},
        {"single odd rate falls back to the default",
         {{1, 22050, 22050, SampleFormat::I16}},
         {},
         {},
         StreamConfig{1, 22050, SampleFormat::I16},
         {},
         {22050},
         1,
         0,
         22050},
        {"rates of several ranges merge sorted without repeats",
         {{4, 96000, 96000, SampleFormat::F32},
          {1, 44100, 48000, SampleFormat::I16},
          {2, 48000, 48000, SampleFormat::F32}},
         {},
         {},
         in48,
         {},
         {44100, 48000, 96000},
         4,
         0,
         48000},
        {"unreadable input ranges count as none", {}, "busy", {}, in48, {}, {48000}, 0, 0, 48000},
        {"output-only device takes the output default rate",
         {},
         {},
         {{6, 32000, 32000, SampleFormat::F32}},
         {},
         StreamConfig{6, 32000, SampleFormat::F32},
         {32000},
         0,
         6,
         32000},
        {"no readable default at all", {}, {}, {}, {}, {}, {44100}, 0, 0, 44100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeDeviceSpec spec;
        spec.name = "Mic: Front/Left";
        spec.input_configs = c.inputs;
        spec.input_configs_error = c.inputs_error;
        spec.output_configs = c.outputs;
        spec.default_input = c.default_input;
        spec.default_output = c.default_output;
        audio::FakeDevice device(spec);

        // No default name is passed, so is_default must come out false whatever the device is
        // called.
        auto built = build_device_info(device, std::nullopt);
        ASSERT_TRUE(built.ok());
        const auto& info = built.value();
        EXPECT_EQ(info.name, "Mic: Front/Left");
        EXPECT_EQ(info.id, info.name);
        EXPECT_FALSE(info.is_default);
        EXPECT_EQ(info.supported_sample_rates, c.rates);
        EXPECT_EQ(info.max_input_channels, c.max_in);
        EXPECT_EQ(info.max_output_channels, c.max_out);
        EXPECT_EQ(info.default_sample_rate, c.default_rate);
    }
}

// The default is matched by name alone: with two devices called Mic B, both flags come out true.
TEST_F(DeviceListing, MarksEveryDeviceNamedLikeTheDefault) {
    host_.add(stereo_input("Mic A"));
    host_.add(stereo_input("Mic B"));
    host_.add(stereo_input("Mic B"));
    struct {
        std::optional<std::string> default_name;
        std::vector<bool> expected;
    } cases[] = {
        {"Mic A", {true, false, false}}, {"Mic B", {false, true, true}}, {std::nullopt, {false, false, false}}};
    for (const auto& c : cases) {
        // Replaces the default of the previous row; nullopt leaves the host without one, and then
        // no device is flagged.
        host_.set_default_input(c.default_name);
        auto listed = list_input_devices(host_);
        ASSERT_TRUE(listed.ok());
        std::vector<bool> flags;
        for (const auto& info : listed.value()) flags.push_back(info.is_default);
        EXPECT_EQ(flags, c.expected) << c.default_name.value_or("(none)");
    }
}

TEST_F(DeviceListing, ListsEachSideWithItsOwnDefault) {
    host_.add(stereo_input("Mic"));
    host_.add(stereo_output("Speaker"));
    host_.set_default_input("Mic");
    host_.set_default_output("Speaker");

    auto inputs = list_input_devices(host_);
    auto outputs = list_output_devices(host_);
    EXPECT_EQ(names(inputs), std::vector<std::string>{"Mic"});
    // ASSERT, because the next line takes the first element and an empty list has none.
    ASSERT_EQ(names(outputs), std::vector<std::string>{"Speaker"});
    const auto& out = outputs.value()[0];
    EXPECT_TRUE(out.is_default);
    EXPECT_EQ(out.max_input_channels, 0);
    EXPECT_EQ(out.max_output_channels, 2);
    EXPECT_EQ(out.supported_sample_rates, std::vector<std::uint32_t>{48000});
}

TEST_F(DeviceListing, EnumerationFailureNamesTheSide) {
    host_.add(stereo_input("Mic"));
    host_.fail_input_enumeration("device service stopped");
    host_.fail_output_enumeration("device service gone");

    auto inputs = list_input_devices(host_);
    auto outputs = list_output_devices(host_);
    ASSERT_FALSE(inputs.ok());
    ASSERT_FALSE(outputs.ok());
    EXPECT_EQ(inputs.error().message, "Failed to enumerate input devices: device service stopped");
    EXPECT_EQ(outputs.error().message, "Failed to enumerate output devices: device service gone");
}

// One unreadable device costs only its own entry: those before and after it are still listed in
// order, the call succeeds, and the reason goes to stderr.
TEST_F(DeviceListing, SkipsADeviceWithoutNameAndWarns) {
    FakeDeviceSpec broken = stereo_input("ghost");
    broken.name_error = "endpoint vanished";
    host_.add(stereo_input("First"));
    host_.add(broken);
    host_.add(stereo_input("Last"));

    ::testing::internal::CaptureStderr();
    auto listed = list_input_devices(host_);
    std::string warnings = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(names(listed), (std::vector<std::string>{"First", "Last"}));
    EXPECT_EQ(warnings, "Warning: Could not process device: Failed to get device name: endpoint vanished\n");
}

// The presence of either variable empties the lists, so an empty string does it as well as 1.
// Bytes that are not valid UTF-8 are the exception: 0xff never occurs in UTF-8, and caf followed
// by 0xc3 stops in the middle of a two-byte character. Describing a device by name works in every
// row.
TEST_F(DeviceListing, EnvironmentEmptiesListsButNotDescribing) {
    host_.add(stereo_input("Mic"));
    host_.add(stereo_output("Speaker"));
    struct {
        const char* variable;
        const char* value;
        bool lists_empty;
    } cases[] = {
        {"NO_HW_AUDIO", "", true}, {"NO_HW_AUDIO", "1", true},         {"CI", "true", true},
        {"CI", "", true},          {"NO_HW_AUDIO", "\xff\xfe", false},  // not valid text: counts as unset
        {"CI", "caf\xc3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        setenv(c.variable, c.value, 1);
        EXPECT_EQ(device_lists_disabled(), c.lists_empty);
        EXPECT_EQ(names(list_input_devices(host_)).empty(), c.lists_empty);
        EXPECT_EQ(names(list_output_devices(host_)).empty(), c.lists_empty);
        auto described = get_device_info(host_, "Mic");
        ASSERT_TRUE(described.ok());
        EXPECT_EQ(described.value().name, "Mic");
        // Removes the variable so that the next row sees only its own; after a failed ASSERT
        // above, TearDown does this instead.
        unsetenv(c.variable);
    }
}

// Headset exists on both sides and the output one is added first, so the result shows the search
// order and not the order of adding.
TEST_F(DeviceListing, DescribingPrefersTheInputSide) {
    host_.add(stereo_output("Headset"));
    host_.add(stereo_input("Headset"));
    host_.add(stereo_output("Speaker"));
    host_.set_default_output("Speaker");

    // ASSERT needs a function that returns void, so a failed lookup is recorded with EXPECT and an
    // empty DeviceInfo is returned in place of a value.
    auto described = [this](const std::string& name) {
        auto info = get_device_info(host_, name);
        EXPECT_TRUE(info.ok()) << name;
        return info.ok() ? info.value() : DeviceInfo{};
    };
    // Two input channels identify the input entry, as the output-only Headset would show 0.
    EXPECT_EQ(described("Headset").max_input_channels, 2);
    EXPECT_TRUE(described("Speaker").is_default);

    // A broken input enumeration is passed over.
    host_.fail_input_enumeration("no inputs today");
    EXPECT_EQ(described("Headset").max_output_channels, 2);
    EXPECT_EQ(described("Headset").max_input_channels, 0);

    // A name found in no list is missing only when every list could be read;
    // otherwise the list that could not is named (no sound server, say).
    struct Case {
        std::optional<std::string> input_error, output_error;
        std::string answer;
    } cases[] = {
        {"no inputs today", std::nullopt, "Failed to enumerate input devices: no inputs today"},
        {std::nullopt, "no outputs today", "Failed to enumerate output devices: no outputs today"},
        {"server gone", "server gone", "Failed to enumerate input devices: server gone"},
        {std::nullopt, std::nullopt, "Device 'Headset 2' not found"},
    };
    for (const auto& c : cases) {
        // Both settings are replaced in each row, and nullopt clears a failure left by the row
        // before or by the lines above. When both sides fail, the input error is the one returned.
        host_.fail_input_enumeration(c.input_error);
        host_.fail_output_enumeration(c.output_error);
        auto missing = get_device_info(host_, "Headset 2");
        ASSERT_FALSE(missing.ok());
        EXPECT_EQ(missing.error().message, c.answer);
    }
}

}  // namespace
}  // namespace tarvo::audio
