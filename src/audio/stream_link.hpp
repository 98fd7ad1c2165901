// One capture stream's view of the shared cells: everything the stream's
// threads report goes through here and is dropped once the stream is no
// longer the current one.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/app_handle.hpp"
#include "src/audio/capture_sink.hpp"
#include "src/audio/stream_cells.hpp"

namespace tarvo::audio {

class StreamLink {
public:
    // `sink` is where the stream records to; none records nothing.
    StreamLink(host::AppHandle app, std::shared_ptr<CaptureSink> sink, std::shared_ptr<StreamCells> cells,
               std::uint64_t generation)
        : app_(std::move(app)), sink_(std::move(sink)), cells_(std::move(cells)), generation_(generation) {}

    StreamCells& cells() const { return *cells_; }
    bool running() const { return cells_->flags.running_in(generation_); }
    bool is_current() const { return cells_->flags.is_current(generation_); }
    void end() const { cells_->flags.end(generation_); }
    // Lets go of the sink, which records what it was handed before it goes.
    void drop_sink() { sink_.reset(); }

    // Changes valid from `!valid` to `valid` and, when that succeeds, hands
    // it to the sink, stamped `at`, which sends "stream_status" with `reason`
    // once recorded (without a sink it is sent at once). The change and the
    // hand-over happen together, so the recorded validity always follows the
    // flag. False when nothing changed. Only while the stream runs: a buffer
    // or a failure that comes after the stop changes nothing.
    bool report_validity(bool valid, const char* reason, std::chrono::system_clock::time_point at) const;
    // The input lost: recorded from where its analysed seconds end.
    bool report_lost(const char* reason) const { return report_validity(false, reason, cells_->heard_until()); }
    // Clears valid after the stop, with "stopped", recorded from where the
    // analysed seconds end; false when it was not set.
    bool report_stopped() const;

    // The stream's format, before its first buffer.
    void stream_format(std::uint32_t sample_rate, std::uint16_t channels) const;
    // The capture thread's hand-overs while this stream is current; never wait.
    void samples(std::span<const float> interleaved) const;
    // The second goes to the sink, which sends it to the page once recorded;
    // without a sink it is sent at once.
    void analysed(const records::AnalysisResult& result) const;

private:
    template <class Change>
    bool report(bool valid, const char* reason, std::chrono::system_clock::time_point at, Change change) const;

    host::AppHandle app_;
    std::shared_ptr<CaptureSink> sink_;
    std::shared_ptr<StreamCells> cells_;
    std::uint64_t generation_;
};

}  // namespace tarvo::audio
