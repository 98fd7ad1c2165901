#include "src/session/clips.hpp"

namespace tarvo::session {

// Placeholder until clips are written: keeps no audio.
struct ClipRecorder::State {};

ClipRecorder::ClipRecorder(std::filesystem::path, std::uint32_t, std::uint16_t)
    : state_(std::make_unique<State>()) {}
ClipRecorder::~ClipRecorder() = default;

Status ClipRecorder::write_sample(float) { return {}; }

void ClipRecorder::on_frame(bool, bool, const std::string&) {}

ClipOutcome ClipRecorder::close() { return {}; }

}  // namespace tarvo::session
