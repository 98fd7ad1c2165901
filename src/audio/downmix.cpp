/*
 * Averages interleaved frames into one channel; both public functions share one loop, and the
 * frame count sizes their output beforehand.
 */
#include "src/audio/downmix.hpp"

namespace tarvo::audio {

namespace {

// Calls emit(mean) for each frame, in order.
template <class Emit>
void for_each_frame_mean(std::span<const float> samples, unsigned channels, Emit emit) {
    for (std::size_t start = 0; start < samples.size(); start += channels) {
        // Summed in double, so narrowing happens once at most. Stereo samples 0.2, 0.4, 0.6 give
        // 0.3 and, from the lone 0.6, 0.3 again.
        double sum = samples[start];
        for (std::size_t i = start + 1; i < samples.size() && i < start + channels; ++i) sum += samples[i];
        emit(sum / channels);
    }
}

std::size_t frames_in(std::span<const float> samples, unsigned channels) {
    // Rounds up to count an incomplete frame: 3 stereo samples make 2.
    return (samples.size() + channels - 1) / channels;
}

}  // namespace

std::vector<double> downmix_channels(std::span<const float> samples, unsigned channels) {
    std::vector<double> mixed;
    mixed.reserve(frames_in(samples, channels));
    for_each_frame_mean(samples, channels, [&](double mean) { mixed.push_back(mean); });
    return mixed;
}

void append_downmix(std::span<const float> samples, unsigned channels, std::vector<float>& out) {
    const std::size_t start = out.size();
    out.resize(start + frames_in(samples, channels));
    // Taken after the resize, which may move the storage.
    float* next = out.data() + start;
    for_each_frame_mean(samples, channels, [&](double mean) { *next++ = static_cast<float>(mean); });
}

}  // namespace tarvo::audio
