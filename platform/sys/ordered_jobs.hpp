// Jobs run in the order they were posted wherever they share something, side
// by side wherever they do not. Each job names the things it works on by key:
// a job starts only once every job posted before it that names one of the
// same keys has ended. Jobs with no key in common never wait for each other,
// so one that blocks (a slow disk, a device that does not answer) holds up
// only those that come after it on its keys. They run on two bounded pools:
// one for jobs that work on a key (at most one per key runs, so a thread is
// always free for the next key), one for the rest, where beyond its cap a job
// waits for the next free thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/sys/job_pool.hpp"

namespace tarvo {

class OrderedJobs {
public:
    using Key = const void*;

    // The pools jobs run on: those that work on a key, and those that do not.
    struct Lanes {
        JobPool::Settings on_states;
        JobPool::Settings on_nothing;
    };
    static Lanes default_lanes();

    explicit OrderedJobs(const Lanes& lanes = default_lanes());

    // `after` keys order the job behind the earlier jobs that name them
    // without holding up later ones: for a job that only takes a first look
    // at a thing and then works on without it.
    struct Keys {
        std::vector<Key> exclusive;
        std::vector<Key> after;
    };

    // Never waits for a job (see JobPool::post for the one exception). A job
    // that panics or throws still ends for its followers.
    void post(Keys keys, std::function<void()> job);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace tarvo
