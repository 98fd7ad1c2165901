// The claim of a home between starts: the holder answers a later start,
// which then ends; a holder that is ending lets the later start take over;
// the system frees the claim of a killed holder.
#include "platform/sys/single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "tests/support/temp_home.hpp"
#include "tests/support/wait_until.hpp"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Role = InstanceLock::Role;

InstanceLock claim(const fs::path& runtime, const fs::path& home, std::chrono::milliseconds limit = 20s) {
    auto claimed = InstanceLock::claim(runtime, home, {limit, 10ms});
    EXPECT_TRUE(claimed.ok()) << claimed.error().message;
    return std::move(claimed).value();
}

// Answers requests on the holder's socket, as the window's main loop does.
struct Server {
    explicit Server(InstanceLock& lock)
        : thread([this, &lock] {
              while (!stop) {
                  pollfd p{lock.requests(), POLLIN, 0};
                  if (::poll(&p, 1, 20) > 0 && lock.take_request()) ++presented;
              }
          }) {}
    ~Server() {
        stop = true;
        thread.join();
    }
    std::atomic<bool> stop{false};
    std::atomic<int> presented{0};
    std::thread thread;
};

TEST(InstanceLock, ALaterStartOnTheSameHomeIsHandedOverToTheHolder) {
    test::TempHome home;
    const fs::path runtime = home.root();
    InstanceLock first = claim(runtime, "/homes/a/.config/tarvo");
    ASSERT_EQ(first.role(), Role::first);
    ASSERT_GE(first.requests(), 0);
    Server server(first);
    for (int start = 1; start <= 2; ++start) {
        EXPECT_EQ(claim(runtime, "/homes/a/.config/tarvo").role(), Role::handed_over);
        // Counted just after the answer went out.
        EXPECT_TRUE(test::wait_until([&] { return server.presented == start; }));
    }
    // Another home is not held by it.
    EXPECT_EQ(claim(runtime, "/homes/b/.config/tarvo").role(), Role::first);
}

TEST(InstanceLock, AHolderThatIsStartingAnswersOnceItListensAndOneThatEndsLetsTheNextTakeOver) {
    test::TempHome home;
    const fs::path runtime = home.root();
    const fs::path h = "/homes/a/.config/tarvo";

    // Requests wait until the holder serves them (its window exists).
    std::optional<InstanceLock> first = claim(runtime, h);
    std::optional<Role> later;
    std::thread start([&] { later = claim(runtime, h).role(); });
    {
        Server server(*first);
        start.join();
    }
    EXPECT_EQ(later, Role::handed_over);

    // A holder that no longer serves and then ends: the waiting start takes the home.
    // It ends once the later start's request is waiting on its socket.
    std::thread ending([&] {
        pollfd waiting{first->requests(), POLLIN, 0};
        EXPECT_EQ(::poll(&waiting, 1, 60000), 1) << "the later start's request";
        first.reset();
    });
    InstanceLock next = claim(runtime, h);
    ending.join();
    EXPECT_EQ(next.role(), Role::first);
}

TEST(InstanceLock, AHolderThatNeverAnswersEndsTheLaterStartSilently) {
    test::TempHome home;
    InstanceLock first = claim(home.root(), "/h");
    EXPECT_EQ(claim(home.root(), "/h", 300ms).role(), Role::silent);
}

TEST(InstanceLock, AKilledHolderLeavesTheHomeFree) {
    test::TempHome home;
    const fs::path runtime = home.root();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto held = InstanceLock::claim(runtime, "/h", {});
        const char role = held.ok() && held.value().role() == Role::first ? 'f' : 'x';
        (void)!::write(ready[1], &role, 1);
        ::pause();
        ::_exit(0);
    }
    char role = 0;
    ASSERT_EQ(::read(ready[0], &role, 1), 1);
    EXPECT_EQ(role, 'f');
    EXPECT_EQ(claim(runtime, "/h", 300ms).role(), Role::silent);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(claim(runtime, "/h").role(), Role::first);
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
}  // namespace tarvo
