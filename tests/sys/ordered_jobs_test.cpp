#include "platform/sys/ordered_jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sys/fatal.hpp"
#include "tests/support/wait_until.hpp"

namespace tarvo {
namespace {

// What the jobs did, in order, and gates that hold a job until opened.
class Record {
public:
    void add(const std::string& what) {
        std::lock_guard g(mutex_);
        log_.push_back(what);
    }
    std::vector<std::string> log() const {
        std::lock_guard g(mutex_);
        return log_;
    }
    bool has(const std::string& what) const {
        auto now = log();
        return std::find(now.begin(), now.end(), what) != now.end();
    }
    void wait_open(const std::string& gate) {
        std::unique_lock g(mutex_);
        opened_cv_.wait(g, [&] { return std::find(opened_.begin(), opened_.end(), gate) != opened_.end(); });
    }
    void open(const std::string& gate) {
        {
            std::lock_guard g(mutex_);
            opened_.push_back(gate);
        }
        opened_cv_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable opened_cv_;
    std::vector<std::string> log_;
    std::vector<std::string> opened_;
};

const int stream_key = 0, session_key = 0, config_key = 0;
constexpr OrderedJobs::Key stream = &stream_key;
constexpr OrderedJobs::Key session = &session_key;
constexpr OrderedJobs::Key config = &config_key;

TEST(OrderedJobs, JobsSharingAKeyRunInTurnOthersRunWhileOneBlocks) {
    OrderedJobs jobs;
    auto record = std::make_shared<Record>();
    // A job that starts, waits at its gate, then ends.
    auto gated = [record](std::string name) {
        return [record, name] {
            record->add(name + " start");
            record->wait_open(name);
            record->add(name + " end");
        };
    };
    jobs.post({{session}, {}}, gated("blocked"));
    ASSERT_TRUE(test::wait_until([&] { return record->has("blocked start"); }));
    jobs.post({{session}, {}}, gated("same key"));
    jobs.post({{stream}, {}}, gated("other key"));
    jobs.post({{stream, session}, {}}, gated("both keys"));
    jobs.post({}, [record] { record->add("no key"); });

    // The job that blocks holds up only those that share its key.
    ASSERT_TRUE(test::wait_until([&] { return record->has("no key") && record->has("other key start"); }));
    record->open("other key");
    ASSERT_TRUE(test::wait_until([&] { return record->has("other key end"); }));
    EXPECT_FALSE(record->has("same key start"));
    EXPECT_FALSE(record->has("both keys start"));

    record->open("blocked");
    ASSERT_TRUE(test::wait_until([&] { return record->has("same key start"); }));
    EXPECT_FALSE(record->has("both keys start"));  // it came after "same key"
    record->open("same key");
    record->open("both keys");
    ASSERT_TRUE(test::wait_until([&] { return record->has("both keys end"); }));

    auto log = record->log();
    auto at = [&](const std::string& what) { return std::find(log.begin(), log.end(), what) - log.begin(); };
    EXPECT_LT(at("blocked end"), at("same key start"));
    EXPECT_LT(at("same key end"), at("both keys start"));
    EXPECT_LT(at("other key end"), at("both keys start"));
}

// A job that only looks first waits for the earlier ones on its key, and a
// later one on that key does not wait for it.
TEST(OrderedJobs, AFirstLookWaitsForEarlierJobsAndHoldsUpNoLaterOne) {
    OrderedJobs jobs;
    auto record = std::make_shared<Record>();
    jobs.post({{config}, {}}, [record] {
        record->wait_open("earlier");
        record->add("earlier end");
    });
    jobs.post({{}, {config}}, [record] {
        record->add("look start");
        record->wait_open("look");
        record->add("look end");
    });
    jobs.post({{config}, {}}, [record] { record->add("later"); });
    record->open("earlier");
    ASSERT_TRUE(test::wait_until([&] { return record->has("look start") && record->has("later"); }));
    EXPECT_FALSE(record->has("look end"));
    record->open("look");
    ASSERT_TRUE(test::wait_until([&] { return record->has("look end"); }));
    EXPECT_EQ(record->log().front(), "earlier end");
}

// Many short jobs on one key, posted from several threads: each runs alone
// and in the order it was posted by its thread.
TEST(OrderedJobs, OneKeyKeepsEveryPosterInOrderAndNeverTwoAtOnce) {
    OrderedJobs jobs;
    struct Seen {
        std::mutex mutex;
        int running = 0;
        bool overlapped = false;
        std::vector<std::vector<int>> per_poster = std::vector<std::vector<int>>(4);
        int done = 0;
    };
    auto seen = std::make_shared<Seen>();
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                jobs.post({{session}, {}}, [seen, t, i] {
                    {
                        std::lock_guard g(seen->mutex);
                        if (++seen->running > 1) seen->overlapped = true;
                    }
                    std::this_thread::yield();
                    std::lock_guard g(seen->mutex);
                    --seen->running;
                    seen->per_poster[t].push_back(i);
                    ++seen->done;
                });
            }
        });
    }
    for (auto& p : posters) p.join();
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard g(seen->mutex);
        return seen->done == 800;
    }));
    std::lock_guard g(seen->mutex);
    EXPECT_FALSE(seen->overlapped);
    for (const auto& order : seen->per_poster) {
        ASSERT_EQ(order.size(), 200u);
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    }
}

TEST(OrderedJobs, AJobThatThrowsStillLetsItsFollowersRun) {
    OrderedJobs jobs;
    auto record = std::make_shared<Record>();
    jobs.post({{session}, {}}, [] { throw Panic("broken body"); });
    jobs.post({{session}, {}}, [record] { record->add("next"); });
    EXPECT_TRUE(test::wait_until([&] { return record->has("next"); }));
}

std::size_t threads_of_process() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// 2,000 jobs that block, as bodies on a silent device or a stalled disk do:
// they queue behind a bounded number of threads instead of taking one each,
// a job on a state still finds a thread of its lane, and once they are let go
// every one of them runs.
TEST(OrderedJobs, ThousandsOfBlockedJobsRunOnBoundedThreadsAndDoNotStarveAState) {
    const std::size_t cap = 50;  // far below one thread per job
    const std::size_t before = threads_of_process();
    OrderedJobs jobs;
    auto record = std::make_shared<Record>();
    auto ran = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 2000; ++i) {
        jobs.post({}, [record, ran] {
            record->wait_open("disk");
            ++*ran;
        });
    }
    jobs.post({{session}, {}}, [record] { record->add("on the session"); });
    EXPECT_TRUE(test::wait_until([&] { return record->has("on the session"); }));
    EXPECT_LE(threads_of_process(), before + cap);

    record->open("disk");
    EXPECT_TRUE(test::wait_until([&] { return ran->load() == 2000; }));
    EXPECT_LE(threads_of_process(), before + cap);
}

// Threads that cannot be made strand no job: the threads already running take
// them, and with none running the poster runs them itself. Jobs on a key keep
// their order either way.
TEST(OrderedJobs, EveryJobRunsWhenThreadsCannotBeMade) {
    for (int threads_that_start : {0, 1, 3}) {
        SCOPED_TRACE(threads_that_start);
        auto started = std::make_shared<std::atomic<int>>(0);
        auto lanes = OrderedJobs::default_lanes();
        for (auto* lane : {&lanes.on_states, &lanes.on_nothing}) {
            lane->start_thread = [started, threads_that_start](std::function<void()> entry) {
                if (started->fetch_add(1) >= threads_that_start) return false;
                return JobPool::system_threads()(std::move(entry));
            };
        }
        OrderedJobs jobs(lanes);
        struct Seen {
            std::mutex mutex;
            std::vector<int> on_key;
            int free = 0;
        };
        auto seen = std::make_shared<Seen>();
        for (int i = 0; i < 200; ++i) {
            jobs.post({{session}, {}}, [seen, i] {
                std::lock_guard g(seen->mutex);
                seen->on_key.push_back(i);
            });
            jobs.post({}, [seen] {
                std::lock_guard g(seen->mutex);
                ++seen->free;
            });
        }
        ASSERT_TRUE(test::wait_until([&] {
            std::lock_guard g(seen->mutex);
            return seen->free == 200 && seen->on_key.size() == 200;
        }));
        std::lock_guard g(seen->mutex);
        EXPECT_TRUE(std::is_sorted(seen->on_key.begin(), seen->on_key.end()));
    }
}

}  // namespace
}  // namespace tarvo
