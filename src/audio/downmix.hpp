// Down-mix of interleaved multi-channel samples to one channel.
#pragma once

#include <span>
#include <vector>

namespace tarvo::audio {

// The mean of each interleaved frame; a last, incomplete frame is still
// divided by the full channel count. channels must be at least 1.
std::vector<double> downmix_channels(std::span<const float> samples, unsigned channels);

// The same means, narrowed to 32-bit floats and appended to `out`. It
// allocates only when `out` lacks the room, so the audio thread can reuse one
// buffer for every device buffer.
void append_downmix(std::span<const float> samples, unsigned channels, std::vector<float>& out);

}  // namespace tarvo::audio
