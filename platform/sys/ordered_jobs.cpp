#include "platform/sys/ordered_jobs.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace tarvo {

namespace {

struct Job {
    std::function<void()> work;
    std::vector<OrderedJobs::Key> keys;  // where this job is the last one posted
    std::size_t waiting = 0;             // earlier jobs it waits for
    std::vector<std::shared_ptr<Job>> followers;
};

using JobPtr = std::shared_ptr<Job>;

}  // namespace

struct OrderedJobs::Shared : std::enable_shared_from_this<Shared> {
    std::mutex mutex;
    // The job posted last on each key, until it has ended.
    std::unordered_map<Key, JobPtr> last;

    // Makes `job` wait for `earlier` once, however many keys they share.
    static void follow(const JobPtr& earlier, const JobPtr& job) {
        if (std::find(earlier->followers.begin(), earlier->followers.end(), job) != earlier->followers.end()) return;
        earlier->followers.push_back(job);
        ++job->waiting;
    }

    // The job has ended: its followers that waited only for it are ready.
    std::vector<JobPtr> end(const JobPtr& job) {
        std::lock_guard g(mutex);
        for (Key key : job->keys) {
            auto it = last.find(key);
            if (it != last.end() && it->second == job) last.erase(it);
        }
        std::vector<JobPtr> ready;
        for (auto& follower : job->followers) {
            if (--follower->waiting == 0) ready.push_back(follower);
        }
        job->followers.clear();
        return ready;
    }

    // Jobs that work on a state have a lane of their own: at most one of them
    // runs per key, so however many jobs on no state block (a slow disk),
    // those on the states still find a thread.
    JobPool on_states;
    JobPool on_nothing;

    explicit Shared(const Lanes& lanes) : on_states(lanes.on_states), on_nothing(lanes.on_nothing) {}

    void start(JobPtr job) {
        JobPool& lane = job->keys.empty() ? on_nothing : on_states;
        lane.post([self = shared_from_this(), job = std::move(job)] { self->run(job); });
    }

    // A job that panics or throws still ends for its followers; the lane
    // reports it.
    void run(const JobPtr& job) {
        struct Ended {
            Shared& shared;
            const JobPtr& job;
            ~Ended() {
                for (auto& next : shared.end(job)) shared.start(std::move(next));
            }
        } ended{*this, job};
        auto work = std::move(job->work);
        work();
    }
};

OrderedJobs::Lanes OrderedJobs::default_lanes() {
    Lanes lanes;
    lanes.on_states.max_threads = 8;
    lanes.on_states.kept_threads = 2;
    lanes.on_nothing.max_threads = 16;
    lanes.on_nothing.kept_threads = 2;
    return lanes;
}

OrderedJobs::OrderedJobs(const Lanes& lanes) : shared_(std::make_shared<Shared>(lanes)) {}

void OrderedJobs::post(Keys keys, std::function<void()> work) {
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    {
        std::lock_guard g(shared_->mutex);
        for (Key key : keys.after) {
            if (auto it = shared_->last.find(key); it != shared_->last.end()) Shared::follow(it->second, job);
        }
        for (Key key : keys.exclusive) {
            auto& last = shared_->last[key];
            if (last == job) continue;  // a key named twice
            if (last) Shared::follow(last, job);
            last = job;
            job->keys.push_back(key);
        }
        if (job->waiting > 0) return;
    }
    shared_->start(std::move(job));
}

}  // namespace tarvo
