// Jobs run on threads of their own, in the order they were posted wherever
// they share something, side by side wherever they do not. Each job names the
// things it works on by key: a job starts only once every job posted before
// it that names one of the same keys has ended. Jobs with no key in common
// never wait for each other, so one that blocks (a slow disk, a device that
// does not answer) holds up only those that come after it on its keys.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace tarvo {

class OrderedJobs {
public:
    using Key = const void*;

    OrderedJobs();

    // `after` keys order the job behind the earlier jobs that name them
    // without holding up later ones: for a job that only takes a first look
    // at a thing and then works on without it.
    struct Keys {
        std::vector<Key> exclusive;
        std::vector<Key> after;
    };

    // Never blocks. A job that panics or throws still ends for its followers.
    void post(Keys keys, std::function<void()> job);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace tarvo
