// What a capture stream hands its session thread: the changes of the input's
// validity, its samples and its analysed seconds, in the order they came.
// Made once when the stream starts and never grown: handing over is a copy
// into room that exists, and a hand-over that finds no room is refused, so
// that the audio never waits for the session. Any thread may hand a change
// of validity over; samples and seconds come from the capture thread alone.
// One thread takes everything out. Work of another thread that must come
// after everything heard before it (a stop) travels as a message too.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "src/records/stream_events.hpp"

namespace tarvo::session {

struct CaptureMessage {
    enum class Kind : std::uint8_t { validity, samples, second, work };
    Kind kind = Kind::samples;
    // validity: the input valid or not from `at`; `reason` names why (a text of the program's own).
    bool valid = false;
    const char* reason = "";
    std::chrono::system_clock::time_point at{};
    // samples: where they lie in the sample ring, counted from the stream's first sample.
    std::uint64_t sample_start = 0;
    std::uint64_t sample_count = 0;
    // second: the analysed second, and how many seconds before it found no room.
    records::AnalysisResult second;
    std::uint64_t seconds_refused_before = 0;
    // work: run by the taking thread; owned by the thread that handed it over.
    const std::function<void()>* work = nullptr;
};

// Tests: points where a test holds a thread, to play an order of writers
// and taker that the scheduler rarely plays. None by default.
struct CaptureQueueHooks {
    // A writer, between claiming its cell and publishing it.
    std::function<void()> claimed;
    // The taker, each time it is about to wait for a message.
    std::function<void()> waiting;
};

class CaptureQueue {
public:
    // Room for `messages` hand-overs and `samples` samples (channels interleaved).
    CaptureQueue(std::size_t messages, std::size_t samples, CaptureQueueHooks hooks = {});
    ~CaptureQueue();
    CaptureQueue(const CaptureQueue&) = delete;
    CaptureQueue& operator=(const CaptureQueue&) = delete;

    // Any thread. False when there is no room: the change is counted, never waited for.
    bool push_validity(bool valid, const char* reason, std::chrono::system_clock::time_point at) noexcept;
    // Any thread but the capture thread. False when there is no room.
    bool push_work(const std::function<void()>& work) noexcept;
    // The capture thread. Samples without room are dropped (and counted).
    void push_samples(std::span<const float> interleaved) noexcept;
    // The capture thread. A second without room is refused and counted; the
    // next one that finds room carries the count, else the taker takes it.
    void push_second(const records::AnalysisResult& second) noexcept;

    // The taking thread: the next message, or null when none waits. The
    // message stays valid until `release` is called for it.
    CaptureMessage* peek() noexcept;
    void release() noexcept;
    // The samples of a `samples` message (at most two runs: the ring wraps).
    std::pair<std::span<const float>, std::span<const float>> samples_of(const CaptureMessage& message) const noexcept;

    // The taking thread: waits up to `limit` for a message to be handed over;
    // true when one waits (then peek finds it).
    bool wait_for(std::chrono::milliseconds limit) noexcept;
    // Wakes a wait without a message (to look whether it is to end).
    void wake() noexcept;
    // Messages claimed so far, counted from the queue's start.
    std::uint64_t handed() const noexcept { return enqueue_.load(std::memory_order_acquire); }

    // Samples dropped for want of room since the last call.
    std::uint64_t take_samples_dropped() noexcept { return samples_dropped_.exchange(0, std::memory_order_relaxed); }
    // Seconds refused that no later second carried, since the last call.
    std::uint64_t take_seconds_refused() noexcept { return seconds_refused_.exchange(0, std::memory_order_relaxed); }
    // Changes of validity refused since the last call.
    std::uint64_t take_validity_refused() noexcept { return validity_refused_.exchange(0, std::memory_order_relaxed); }

private:
    struct Cell {
        std::atomic<std::uint64_t> sequence;
        CaptureMessage message;
    };
    // Claims a cell for writing; null when the queue is full.
    Cell* claim() noexcept;
    void publish(Cell& cell) noexcept;

    std::vector<Cell> cells_;
    const std::uint64_t mask_;
    alignas(64) std::atomic<std::uint64_t> enqueue_{0};
    alignas(64) std::uint64_t dequeue_ = 0;  // the taker's own
    sem_t ready_;                            // one post per message handed over: posting never waits

    // The sample ring: the capture thread writes at `samples_written_`, the
    // taker frees up to `samples_freed_`.
    std::unique_ptr<float[]> samples_;
    const std::uint64_t sample_capacity_;
    std::uint64_t samples_written_ = 0;  // the capture thread's own
    std::atomic<std::uint64_t> samples_freed_{0};
    std::atomic<std::uint64_t> samples_dropped_{0};
    std::atomic<std::uint64_t> seconds_refused_{0};
    std::atomic<std::uint64_t> validity_refused_{0};
    const CaptureQueueHooks hooks_;
};

}  // namespace tarvo::session
