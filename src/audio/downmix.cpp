#include "src/audio/downmix.hpp"

namespace tarvo {

std::vector<double> downmix_channels(std::span<const float> samples, unsigned channels) {
    std::vector<double> mixed;
    mixed.reserve((samples.size() + channels - 1) / channels);
    for (std::size_t start = 0; start < samples.size(); start += channels) {
        double sum = samples[start];
        for (std::size_t i = start + 1; i < samples.size() && i < start + channels; ++i) sum += samples[i];
        mixed.push_back(sum / channels);
    }
    return mixed;
}

}  // namespace tarvo
