// The measurement capture stream: one input device turned into one "analysis"
// event per second of audio, with "stream_status" events as the input comes
// and goes. At most one stream exists at a time; AudioStreamState holds it.
//
// Threads of a stream: the capture thread (opens the device, waits for the
// stop message, releases the device, and opens the device again when its
// stream failed for good), the watchdog (reports "no_samples") and
// the audio-device layer's callback thread, where all analysis runs. The
// capture thread ends only after the watchdog has ended and the device stream
// has been dropped (which joins the callback thread), so the end of the
// capture thread is the end of everything the stream does.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/host/app_handle.hpp"
#include "platform/sys/fatal.hpp"
#include "platform/sys/result.hpp"
#include "src/audio/capture_sink.hpp"
#include "src/audio/devices.hpp"
#include "src/audio/octave_bands.hpp"
#include "src/audio/stream_cells.hpp"

namespace tarvo::audio {

// The live analyser, behind a lock of its own so that the commands that
// change it wait for the block being analysed.
using AnalyzerHandle = std::shared_ptr<Managed<Analyzer>>;

struct StreamTimings {
    std::chrono::milliseconds watchdog_interval{2000};
    std::chrono::milliseconds no_samples_after{3000};  // silence longer than this counts as lost input
    std::chrono::milliseconds restart_pause{100};      // after stopping the old stream at a start
    std::chrono::milliseconds stop_pause{50};          // after a stop
    // Longest wait at a start for the previous stream's threads to end.
    std::chrono::milliseconds previous_stream_limit{2000};
    // Pauses before the attempts to open the device again after its stream
    // failed: the first, doubled after each failed attempt up to the longest.
    std::chrono::milliseconds reconnect_first{250};
    std::chrono::milliseconds reconnect_longest{2000};
    // What the watchdog reads when it wakes: the clock of the buffers' times,
    // or a test's clock that makes a wake come late.
    std::function<std::chrono::steady_clock::time_point()> watchdog_clock = [] {
        return std::chrono::steady_clock::now();
    };
};

// What a stream works with, handed to it at its start.
struct StreamPeers {
    host::AppHandle app;  // the page's events
    // Told of the stream's format, validity and samples; none tells nobody.
    std::shared_ptr<CaptureSink> sink;
    // Where the device is opened, and opened again after a failure; none has no devices.
    std::shared_ptr<Managed<DeviceManager>> devices;
};

// A version-4 UUID in lower-case hyphenated text.
std::string new_stream_id();

struct AudioStream {
    std::optional<StopSender> stop_sender;  // of the stream last started; none after a stop
    std::string stream_id = new_stream_id();
    std::optional<std::string> device_name;  // none for the default device
    std::shared_ptr<StreamCells> cells = std::make_shared<StreamCells>();
    AnalyzerHandle analyzer;  // kept after a stop, replaced at the next start
    // Raised when the capture thread of the stream last started has ended.
    std::shared_ptr<OneShot> capture_ended;
    StreamTimings timings;

    bool running() const { return cells->flags.running(); }
    bool valid() const { return cells->flags.valid(); }
};

AudioStream new_audio_stream_state();

// Stops any running stream and starts one on the named input device (the
// default one for none). Blocks until the capture thread has built the
// analyser, then answers the new stream's identifier; "Audio stream failed to
// initialize" when the thread ended before. The caller holds the state's lock.
Result<std::string> start_stream(AudioStream& state, const StreamPeers& peers, std::optional<std::string> device_name,
                                 std::optional<double> calibration_factor, std::uint64_t global_integration,
                                 std::uint64_t per_band_integration, std::uint64_t secondary_integration,
                                 const records::OctaveValues& offsets_a, const records::OctaveValues& offsets_c);

// Stops the running stream: clears `running`, sends its stop message and
// waits 50 ms so the device is being released. The caller holds the state's
// lock. Does nothing when no stream runs.
void stop_stream(AudioStream& state);

// Stops the running stream as the program ends and waits up to `limit` for
// its threads, so that its last figures are logged like any stream's.
void end_stream_at_quit(AudioStream& state, std::chrono::milliseconds limit);

// Change the live analyser between two blocks; "Analyzer not available" when
// no stream has handed one over yet.
Status set_analyzer_offsets_a(AudioStream& state, const records::OctaveValues& offsets);
Status set_analyzer_offsets_c(AudioStream& state, const records::OctaveValues& offsets);
// Starts the live analyser's integrations over (its stored frames), keeping
// its filters warm: a recording's first second reads true.
Status reset_analyzer(AudioStream& state);

}  // namespace tarvo::audio
