#include "src/audio/stream.hpp"

namespace tarvo {

std::optional<std::string> set_analyzer_offsets_a(AudioStream& stream, const std::array<double, 10>&) {
    if (!stream.analyzer) return "Analyzer not available";
    return std::nullopt;
}

std::optional<std::string> set_analyzer_offsets_c(AudioStream& stream, const std::array<double, 10>&) {
    if (!stream.analyzer) return "Analyzer not available";
    return std::nullopt;
}

}  // namespace tarvo
