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

    // Changes valid from `!valid` to `valid` and, when that succeeds, records
    // it with the sink, stamped `at`, and sends "stream_status" with
    // `reason`. The change happens under the sink's lock, so the recorded
    // validity always follows the flag. False when nothing
    // changed. Only while the stream runs: a buffer or a failure that comes
    // after the stop changes nothing.
    bool report_validity(bool valid, const char* reason, std::chrono::system_clock::time_point at) const;
    // The input lost: recorded from where its analysed seconds end.
    bool report_lost(const char* reason) const { return report_validity(false, reason, cells_->heard_until()); }
    // Clears valid after the stop, with "stopped", recorded from where the
    // analysed seconds end; false when it was not set.
    bool report_stopped() const;

    // Runs fn(CaptureSink::Held&) under the sink's lock while this stream is
    // current; nothing when it is not or there is no sink.
    template <class Fn>
    void with_sink(Fn&& fn) const;

    void emit(const char* event, std::string payload) const { app_.emit(event, std::move(payload)); }

private:
    template <class Change>
    bool report(bool valid, const char* reason, std::chrono::system_clock::time_point at, Change change) const;

    host::AppHandle app_;
    std::shared_ptr<CaptureSink> sink_;
    std::shared_ptr<StreamCells> cells_;
    std::uint64_t generation_;
};

template <class Fn>
void StreamLink::with_sink(Fn&& fn) const {
    if (!sink_) return;
    sink_->hold([&](CaptureSink::Held& held) {
        if (is_current()) fn(held);
    });
}

}  // namespace tarvo::audio
