#include "src/audio/stream.hpp"

#include <chrono>
#include <thread>

namespace tarvo {

void stop_stream(AudioStream& state) {
    if (!state.cells->running.exchange(false)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

std::optional<std::string> set_analyzer_offsets_a(AudioStream& stream, const std::array<double, 10>&) {
    if (!stream.analyzer) return "Analyzer not available";
    return std::nullopt;
}

std::optional<std::string> set_analyzer_offsets_c(AudioStream& stream, const std::array<double, 10>&) {
    if (!stream.analyzer) return "Analyzer not available";
    return std::nullopt;
}

}  // namespace tarvo
