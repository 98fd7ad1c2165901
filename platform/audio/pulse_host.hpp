// The audio-device layer on a PulseAudio server (PipeWire desktops serve the
// same protocol).
//
// Device names are the server's own source and sink names ("venue.monitor",
// "alsa_input.usb-0d8c_USB_Sound_Device-00.analog-mono"). A name keys the saved
// device choice and the device's calibration file, so it must stay the same
// across restarts and tell two devices apart. The server guarantees that its
// names are unique, builds them from the bus path and the product of the card
// and never translates them, while the human descriptions ("Monitor of Null
// Output", "USB Audio Analog Stereo") repeat for two identical microphones and
// change with the desktop's language or a user's renaming; a calibration keyed
// by a description could silently follow the wrong microphone.
//
// Every source is an input device (monitors included) and every sink an output
// device. A device offers its native rate and channel count; the server
// converts the samples to any of the formats the layer delivers, and the
// default configuration asks for 32-bit float.
//
// Without a reachable server the device lists fail with a text that says so
// and how to start one, and there is no default device.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio_host.hpp"

namespace tarvo::audio {

struct PulseOptions {
    // Server address in libpulse's notation ("unix:/path/native"); none means
    // the usual lookup ($PULSE_SERVER, then the user's runtime folder).
    std::optional<std::string> server;
    // How long one look at the devices (connecting and all of its requests
    // together) may take. Listing runs on the window's thread, so a stuck
    // server must not hold it long; a live one answers within milliseconds,
    // which leaves a busy one a wide margin.
    std::chrono::milliseconds timeout{1000};
    // How long opening a stream, and starting it, may take. That runs on the
    // capture thread, not the window's, so it can afford the longer wait.
    std::chrono::milliseconds stream_timeout{3000};
    std::string client_name = "tarvo";
    // Length of the buffers handed to the data callback.
    std::chrono::milliseconds buffer_duration{20};
};

// Every call asks the server anew, so the lists follow devices that come and go.
class PulseHost final : public Host {
public:
    explicit PulseHost(PulseOptions options = {}) : options_(std::move(options)) {}

    DevicePtr default_input_device() override;
    DevicePtr default_output_device() override;
    Result<std::vector<DevicePtr>> input_devices() override;
    Result<std::vector<DevicePtr>> output_devices() override;

private:
    PulseOptions options_;
};

}  // namespace tarvo::audio
