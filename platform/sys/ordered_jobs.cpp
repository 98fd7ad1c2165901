#include "platform/sys/ordered_jobs.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/sys/fatal.hpp"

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

    void start(JobPtr job) {
        spawn_thread([self = shared_from_this(), job = std::move(job)]() mutable {
            self->run(std::move(job));
        }).detach();
    }

    // Runs the job, then on the same thread the first follower it readied;
    // the others get threads of their own.
    void run(JobPtr job) {
        while (job) {
            try {
                job->work();
            } catch (...) {
                for (auto& next : end(job)) start(std::move(next));
                throw;
            }
            auto ready = end(job);
            job = nullptr;
            for (std::size_t i = 0; i < ready.size(); ++i) {
                if (i == 0) {
                    job = std::move(ready[0]);
                } else {
                    start(std::move(ready[i]));
                }
            }
        }
    }
};

OrderedJobs::OrderedJobs() : shared_(std::make_shared<Shared>()) {}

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
