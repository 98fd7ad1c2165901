// Capture stream handle and live analyser held by AudioStreamState.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tarvo {

// Cells shared by the state, the capture thread, the callbacks and the
// watchdog; created once and never replaced.
struct StreamCells {
    std::atomic<bool> running{false};
    std::atomic<bool> valid{false};
    std::atomic<std::uint64_t> global_integration{0};
    std::atomic<std::uint64_t> per_band_integration{0};
    std::atomic<std::uint64_t> secondary_integration{0};
};

struct LiveAnalyzer;  // the live level analyser behind its own lock

struct AudioStream {
    std::string stream_id;
    std::optional<std::string> device_name;
    std::shared_ptr<StreamCells> cells = std::make_shared<StreamCells>();
    std::shared_ptr<LiveAnalyzer> analyzer;

    bool running() const { return cells->running.load(); }
};

// Stops the running stream: sends its stop message, clears `running` and
// waits 50 ms so the device is being released. The caller holds the state's
// lock. Does nothing when no stream runs.
void stop_stream(AudioStream& state);

// Hands new octave offsets to the live analyser; "Analyzer not available"
// when there is none.
std::optional<std::string> set_analyzer_offsets_a(AudioStream& stream, const std::array<double, 10>& offsets);
std::optional<std::string> set_analyzer_offsets_c(AudioStream& stream, const std::array<double, 10>& offsets);

}  // namespace tarvo
