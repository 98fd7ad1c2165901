// Where a capture stream hands what it hears: the stream's format, the
// changes of its validity, its samples and each analysed second. The session
// side implements it; whoever creates the stream hands one over (none records
// nothing). The sink takes each hand-over without waiting: it is called on the
// audio callback's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "src/records/stream_events.hpp"

namespace tarvo::audio {

class CaptureSink {
public:
    virtual ~CaptureSink() = default;
    // The stream's format, before its first buffer: the sink makes its room
    // for the stream here, once.
    virtual void stream_format(std::uint32_t sample_rate, std::uint16_t channels) = 0;
    // The input valid or not from `at` (when it was last heard, or heard
    // again), for `reason` (a text of the program's own that lives for good).
    // The sink tells the page ("stream_status") once it has recorded it.
    // Calls are ordered by the caller.
    virtual void stream_validity(bool valid, const char* reason, std::chrono::system_clock::time_point at) = 0;
    // The capture thread only: one buffer at full scale 1.0, channels
    // interleaved, in arrival order.
    virtual void samples(std::span<const float> interleaved) = 0;
    // The capture thread only: one analysed second, in capture order. The
    // session records it and then sends it to the page ("analysis").
    virtual void frame(const records::AnalysisResult& frame) = 0;
};

}  // namespace tarvo::audio
