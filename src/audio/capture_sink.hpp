// Where a capture stream hands what it hears: the stream's format, the
// changes of its validity, its samples and each analysed second. The session
// side implements it; whoever creates the stream hands one over (none records
// nothing).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

#include "src/records/stream_events.hpp"

namespace tarvo::audio {

class CaptureSink {
public:
    // The sink while its lock is held: what the stream tells it here is
    // ordered with everything else that changes the sink.
    class Held {
    public:
        virtual void stream_format(std::uint32_t sample_rate, std::uint16_t channels) = 0;
        // The input valid or not from `at` (when it was last heard, or heard again).
        virtual void stream_validity(bool valid, std::chrono::system_clock::time_point at) = 0;
        // One buffer at full scale 1.0, channels interleaved, in arrival order.
        virtual void samples(std::span<const float> interleaved) = 0;
        // One analysed second, in capture order: the session processes and
        // records it here, whatever the page does with its copy.
        virtual void frame(const records::AnalysisResult& frame) = 0;

    protected:
        ~Held() = default;
    };

    virtual ~CaptureSink() = default;
    // Runs `step` with the sink's lock held.
    virtual void hold(const std::function<void(Held&)>& step) = 0;
};

}  // namespace tarvo::audio
