/*
 * Runs posted jobs on detached threads that share one block of state: the queue, the thread counts
 * and the flags. post() queues a job, then wakes an idle thread, adds one, or leaves the job to a
 * busy one; work() is the loop in which the threads take jobs from the front. Each thread holds
 * the block by shared_ptr, so it can outlive the pool object. One mutex guards all of it but the
 * constant settings, and is released while a job runs or a thread is started.
 */
#include "platform/sys/job_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "platform/sys/fatal.hpp"
#include "platform/sys/log.hpp"

namespace tarvo {

namespace {

void run_guarded(const std::function<void()>& job) noexcept {
    try {
        job();
    } catch (const Panic&) {
        // The panic hook has told it already.
    } catch (...) {
        report_escaped_exception(std::current_exception());
    }
}

}  // namespace

struct JobPool::Shared : std::enable_shared_from_this<Shared> {
    explicit Shared(Settings s) : settings(std::move(s)) {}

    const Settings settings;
    mutable std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;  // threads waiting for a job
    bool closing = false;
    bool start_failure_told = false;

    void work() {
        std::unique_lock lock(mutex);
        for (;;) {
            ++idle;
            const bool woken = ready.wait_for(lock, settings.idle_end, [&] { return !queue.empty() || closing; });
            --idle;
            if (queue.empty()) {
                // A closing pool lets a thread go only once the queue is empty. The lock stays
                // held from here to the decrement below: of two threads with kept_threads 1, the
                // first to time out leaves, and the second then counts 1 and stays.
                if (closing || (!woken && threads > settings.kept_threads)) break;
                continue;
            }
            auto job = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            run_guarded(job);
            job = nullptr;  // what it holds goes before the next wait
            lock.lock();
        }
        --threads;
    }

    // Called with the lock held, with a job just queued that no idle thread
    // will take. False when no thread could be added.
    bool add_thread(std::unique_lock<std::mutex>& lock) {
        // Counted before the lock is dropped, so that posts made meanwhile hold this thread
        // against the cap.
        ++threads;
        lock.unlock();
        bool started = false;
        try {
            started = settings.start_thread([self = shared_from_this()] { self->work(); });
        } catch (...) {
        }
        lock.lock();
        if (started) {
            start_failure_told = false;
            return true;
        }
        --threads;
        if (!start_failure_told) {
            start_failure_told = true;
            log::err("Could not start a worker thread (" + std::to_string(threads) +
                     " running): jobs wait for a running one");
        }
        return false;
    }
};

JobPool::ThreadStarter JobPool::system_threads() {
    return [](std::function<void()> entry) {
        try {
            spawn_thread(std::move(entry)).detach();
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    };
}

JobPool::JobPool(Settings settings) : shared_(std::make_shared<Shared>(std::move(settings))) {}

JobPool::~JobPool() {
    {
        // Under the lock, so no thread can miss the flag between its check and its sleep.
        std::lock_guard lock(shared_->mutex);
        shared_->closing = true;
    }
    shared_->ready.notify_all();
}

void JobPool::post(std::function<void()> job) {
    std::unique_lock lock(shared_->mutex);
    shared_->queue.push_back(std::move(job));
    // A notified thread counts as idle until it wakes, hence the whole queue is compared: with two
    // idle, a third queued job asks for another thread.
    if (shared_->queue.size() <= shared_->idle) {
        lock.unlock();
        shared_->ready.notify_one();
        return;
    }
    if (shared_->threads >= shared_->settings.max_threads || shared_->add_thread(lock)) return;
    // No thread runs and none can be made: the queue would wait for ever.
    while (shared_->threads == 0 && !shared_->queue.empty()) {
        // Takes every queued job, not just its own, and looks again after each, since another post
        // may have got a thread by then.
        auto next = std::move(shared_->queue.front());
        shared_->queue.pop_front();
        lock.unlock();
        run_guarded(next);
        next = nullptr;
        lock.lock();
    }
}

std::size_t JobPool::threads() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->threads;
}

}  // namespace tarvo
