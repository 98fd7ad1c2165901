// A bounded set of threads that run posted jobs in the order they came. A
// thread is added when a job is posted and none is free, up to a cap; beyond
// it jobs wait for the next free thread, so a flood of jobs costs a queue, not
// a thread each. Threads above the few kept for good end after they have idled
// a while. A thread that cannot be made strands nothing: the threads already
// running take the job, and when there is none the poster runs it itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace tarvo {

class JobPool {
public:
    // Starts `entry` on a new detached thread; false when none can be made.
    using ThreadStarter = std::function<bool(std::function<void()> entry)>;
    static ThreadStarter system_threads();

    struct Settings {
        std::size_t max_threads = 16;
        std::size_t kept_threads = 1;
        std::chrono::milliseconds idle_end{10'000};
        ThreadStarter start_thread = system_threads();
    };

    explicit JobPool(Settings settings);
    // Jobs still queued run to their end on the pool's threads, which then end.
    ~JobPool();
    JobPool(const JobPool&) = delete;
    JobPool& operator=(const JobPool&) = delete;

    // Never waits for a job, unless no thread runs and none can be made. A job
    // that panics or throws is reported and the thread goes on with the next.
    void post(std::function<void()> job);

    // The threads the pool runs now.
    std::size_t threads() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace tarvo
