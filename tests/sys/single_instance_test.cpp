// The claim of a home between starts: the holder answers a later start,
// which then ends, whatever runtime folder either was given; a holder that is
// ending lets the later start take over; the system frees the claim of a
// killed holder.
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

InstanceLock claim(const fs::path& home, const std::optional<fs::path>& runtime,
                   std::chrono::milliseconds limit = 20s) {
    auto claimed = InstanceLock::claim(home, runtime, {limit, 10ms});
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
    const fs::path runtime = home.root() / "runtime";
    fs::create_directories(runtime);
    const fs::path a = home.root() / "homes/a/.config/tarvo";
    InstanceLock first = claim(a, runtime);
    ASSERT_EQ(first.role(), Role::first);
    ASSERT_GE(first.requests(), 0);
    Server server(first);
    for (int start = 1; start <= 2; ++start) {
        EXPECT_EQ(claim(a, runtime).role(), Role::handed_over);
        // Counted just after the answer went out.
        EXPECT_TRUE(test::wait_until([&] { return server.presented == start; }));
    }
    // Another home is not held by it.
    EXPECT_EQ(claim(home.root() / "homes/b/.config/tarvo", runtime).role(), Role::first);
}

// The environment chooses the runtime folder (a desktop start, a shell or
// sudo without the desktop's): a later start with another one, or none, is
// still handed over to the holder, and never holds the home beside it.
TEST(InstanceLock, ALaterStartWithAnotherRuntimeFolderNeverHoldsTheHomeToo) {
    test::TempHome home;
    const fs::path desktop = home.root() / "desktop-runtime";
    const fs::path shell = home.root() / "shell-runtime";
    fs::create_directories(desktop);
    fs::create_directories(shell);
    const fs::path h = home.root() / "home/.config/tarvo";

    std::optional<InstanceLock> first = claim(h, desktop);
    ASSERT_EQ(first->role(), Role::first);
    {
        Server server(*first);
        EXPECT_EQ(claim(h, shell).role(), Role::handed_over);
        EXPECT_EQ(claim(h, std::nullopt).role(), Role::handed_over);
        EXPECT_TRUE(test::wait_until([&] { return server.presented == 2; }));
    }
    EXPECT_TRUE(fs::is_empty(shell));

    // A holder without a runtime folder cannot be asked, and is not
    // overtaken either.
    first.reset();
    first = claim(h, std::nullopt);
    ASSERT_EQ(first->role(), Role::first);
    EXPECT_EQ(first->requests(), -1);
    EXPECT_EQ(claim(h, shell, 300ms).role(), Role::silent);
    EXPECT_EQ(claim(h, desktop, 300ms).role(), Role::silent);
}

TEST(InstanceLock, AHolderThatIsStartingAnswersOnceItListensAndOneThatEndsLetsTheNextTakeOver) {
    test::TempHome home;
    const fs::path runtime = home.root();
    const fs::path h = home.root() / "homes/a/.config/tarvo";

    // Requests wait until the holder serves them (its window exists).
    std::optional<InstanceLock> first = claim(h, runtime);
    std::optional<Role> later;
    std::thread start([&] { later = claim(h, runtime).role(); });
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
    InstanceLock next = claim(h, runtime);
    ending.join();
    EXPECT_EQ(next.role(), Role::first);
}

TEST(InstanceLock, AHolderThatNeverAnswersEndsTheLaterStartSilently) {
    test::TempHome home;
    const fs::path h = home.root() / "h";
    InstanceLock first = claim(h, home.root());
    EXPECT_EQ(claim(h, home.root(), 300ms).role(), Role::silent);
}

TEST(InstanceLock, AKilledHolderLeavesTheHomeFree) {
    test::TempHome home;
    const fs::path runtime = home.root();
    const fs::path h = home.root() / "h";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto held = InstanceLock::claim(h, runtime, {});
        const char role = held.ok() && held.value().role() == Role::first ? 'f' : 'x';
        (void)!::write(ready[1], &role, 1);
        ::pause();
        ::_exit(0);
    }
    char role = 0;
    ASSERT_EQ(::read(ready[0], &role, 1), 1);
    EXPECT_EQ(role, 'f');
    EXPECT_EQ(claim(h, runtime, 300ms).role(), Role::silent);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(claim(h, runtime).role(), Role::first);
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
}  // namespace tarvo
