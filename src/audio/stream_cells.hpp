// What the threads of a capture stream share with the stream state: the
// running and valid flags, the integration durations and the time of the last
// buffer. The cells outlive every stream; each stream acts on them only under
// its own generation, so a stream that was replaced can never change the flags
// of its successor or report anything in its name.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tarvo::audio {

// `running` and `valid` of the current stream together with its generation,
// in one atomic word so that every change is also a check that its stream is
// still the current one.
class StreamFlags {
public:
    // Starts a new generation with running true and valid false; returns it.
    std::uint64_t begin();
    bool running() const { return (word_.load() & running_bit) != 0; }
    bool valid() const { return (word_.load() & valid_bit) != 0; }
    bool is_current(std::uint64_t generation) const { return generation_of(word_.load()) == generation; }
    bool running_in(std::uint64_t generation) const;
    // Clears running of whatever stream is current; true when it was set.
    bool stop();
    // Clears running if `generation` is still current.
    void end(std::uint64_t generation);
    // Compare-and-set of valid while `generation` runs; true when it changed.
    // A buffer or a failure that lands after the stop changes nothing.
    bool change_valid(std::uint64_t generation, bool from, bool to);
    // Clears valid of a stopped `generation` that is still current, for its
    // "stopped" report; true when it changed.
    bool clear_valid_at_stop(std::uint64_t generation);

private:
    static constexpr std::uint64_t running_bit = 1;
    static constexpr std::uint64_t valid_bit = 2;
    static constexpr std::uint64_t generation_shift = 2;
    static std::uint64_t generation_of(std::uint64_t word) { return word >> generation_shift; }
    bool change_valid_if(std::uint64_t generation, bool need_running, bool from, bool to);

    std::atomic<std::uint64_t> word_{0};
};

struct StreamCells {
    StreamFlags flags;
    std::atomic<std::uint64_t> global_integration{0};
    std::atomic<std::uint64_t> per_band_integration{0};
    std::atomic<std::uint64_t> secondary_integration{0};

    // Orders the changes of `flags.valid` with their hand-over to the sink.
    std::mutex report_order;

    void touch_last_data();
    std::chrono::steady_clock::time_point last_data() const;

    // Where the current stream's analysed seconds end on the wall clock: an
    // input reported lost is lost from here, so that every second is either
    // analysed or inside the recorded interruption.
    void set_heard_until(std::chrono::system_clock::time_point until);
    std::chrono::system_clock::time_point heard_until() const;

private:
    std::atomic<std::chrono::system_clock::rep> heard_until_{0};
    std::atomic<std::chrono::steady_clock::rep> last_data_{std::chrono::steady_clock::now().time_since_epoch().count()};
};

// A signal that is raised once and stays raised: the end of a capture thread,
// the end of a calibration.
class OneShot {
public:
    void raise();
    bool raised() const;
    void wait() const;
    // True when raised within `limit`; a limit beyond the clock's range waits
    // without one.
    bool wait_for(std::chrono::milliseconds limit) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool raised_ = false;
};

// What the capture thread of a stream waits for: its stop message, which is
// final, and failures of its device stream, each of which it takes once.
class CaptureSignal {
public:
    enum class Event { none, stop, failure };

    void stop();
    void fail();
    // Waits up to `limit` for the stop or a failure not yet taken, and takes it.
    Event wait_for(std::chrono::steady_clock::duration limit);
    Event wait();
    // Waits up to `limit` for the stop alone; true when it came.
    bool wait_stop_for(std::chrono::steady_clock::duration limit) const;

private:
    Event take();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopped_ = false;
    std::uint64_t failures_ = 0;
};

// The sending end of a stream's stop channel. Sending, and dropping the sender
// unsent, both end the stream's wait.
class StopSender {
public:
    explicit StopSender(std::shared_ptr<CaptureSignal> signal) : signal_(std::move(signal)) {}
    StopSender(StopSender&& other) noexcept = default;
    StopSender& operator=(StopSender&& other) noexcept;
    StopSender(const StopSender&) = delete;
    StopSender& operator=(const StopSender&) = delete;
    ~StopSender();

    void send();

private:
    std::shared_ptr<CaptureSignal> signal_;
};

}  // namespace tarvo::audio
