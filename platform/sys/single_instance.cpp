#include "platform/sys/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/sys/digest.hpp"
#include "platform/sys/log.hpp"
#include "platform/sys/paths.hpp"
#include "platform/sys/whole_file.hpp"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view present_request = "present\n";
constexpr std::string_view presented_answer = "presented\n";

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

bool socket_address(const fs::path& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    return true;
}

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads until a line break, the peer's end or the deadline.
std::string read_line(int fd, Clock::time_point deadline) {
    std::string got;
    char buffer[64];
    while (got.find('\n') == std::string::npos && got.size() < 256) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

bool send_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Asks the holder to bring its window to the front; true once it said so.
// False at once when nobody listens, or when the holder ends before it
// answers (its listener closes).
bool ask_holder(const fs::path& socket_path, Clock::time_point deadline) {
    sockaddr_un address;
    if (!socket_address(socket_path, address)) return false;
    Fd s{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) return false;
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    if (!send_all(s.fd, present_request)) return false;
    return read_line(s.fd, deadline) == presented_answer;
}

// The socket path that the holder wrote into the lock file: none while it has
// not written it yet (or listens nowhere).
std::optional<fs::path> holder_socket(int lock_fd) {
    char buffer[4096];
    const ssize_t n = ::pread(lock_fd, buffer, sizeof buffer, 0);
    if (n <= 1 || buffer[n - 1] != '\n') return std::nullopt;
    return fs::path(std::string(buffer, static_cast<std::size_t>(n - 1)));
}

// Written whole in one write, a line break last, so that a reader never takes
// a part of it for the path.
void tell_socket(int lock_fd, const fs::path& socket_path) {
    const std::string line = socket_path.native() + "\n";
    if (::ftruncate(lock_fd, 0) != 0 ||
        ::pwrite(lock_fd, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size()))
        log::err("Warning: Cannot tell later starts where to find this program: " + os_error_text(errno));
}

// The holder's listening socket; -1 (told once) when none can be made: the
// home is still held, only the window is not brought forward.
int listen_at(const fs::path& socket_path) {
    sockaddr_un address;
    if (!socket_address(socket_path, address)) {
        log::err("Warning: Cannot listen for other starts: the path " + quoted_path(socket_path) + " is too long");
        return -1;
    }
    // What is there was left by a holder that ended: the lock is ours now.
    ::unlink(socket_path.c_str());
    Fd s{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (s.fd < 0 || ::bind(s.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s.fd, 16) != 0) {
        log::err("Warning: Cannot listen for other starts at " + quoted_path(socket_path) + ": " +
                 os_error_text(errno));
        return -1;
    }
    return s.release();
}

}  // namespace

Result<InstanceLock, InstanceLock::ClaimError> InstanceLock::claim(const fs::path& home,
                                                                   const std::optional<fs::path>& runtime_dir,
                                                                   Timing timing) {
    using Step = ClaimError::Step;
    const auto failed = [](Step step, const fs::path& path, int error_number, const char* what) {
        return fail(ClaimError{step, path, error_number,
                               std::string(what) + " " + quoted_path(path) + ": " + os_error_text(error_number)});
    };
    const fs::path lock_path = home / lock_file_name;
    std::error_code ec;
    fs::create_directories(home, ec);
    if (ec) return failed(Step::settings_folder, home, ec.value(), "Failed to create");
    Fd lock{::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (lock.fd < 0) return failed(Step::open, lock_path, errno, "Failed to open");

    const Clock::time_point deadline = Clock::now() + timing.answer_limit;
    for (;;) {
        if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0) {
            fs::path socket_path;
            int listener = -1;
            if (runtime_dir) {
                socket_path = *runtime_dir / ("tarvo-" + to_hex(sha256(home.native())).substr(0, 16) + ".sock");
                listener = listen_at(socket_path);
            }
            tell_socket(lock.fd, listener >= 0 ? socket_path : fs::path());
            return InstanceLock(Role::first, lock.release(), listener, socket_path);
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return failed(Step::lock, lock_path, errno, "Failed to lock");
        // Held: by a program that runs (it answers), is starting (it answers
        // once its window exists, and once it has written where it listens)
        // or is ending (its lock goes soon).
        const auto socket_path = holder_socket(lock.fd);
        if (socket_path && ask_holder(*socket_path, deadline)) return InstanceLock(Role::handed_over, -1, -1, {});
        if (Clock::now() >= deadline) return InstanceLock(Role::silent, -1, -1, {});
        std::this_thread::sleep_for(timing.retry_pause);
    }
}

InstanceLock::InstanceLock(Role role, int lock_fd, int listener, fs::path socket_path)
    : role_(role), lock_fd_(lock_fd), listener_(listener), socket_path_(std::move(socket_path)) {}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : role_(other.role_),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      listener_(std::exchange(other.listener_, -1)),
      socket_path_(std::move(other.socket_path_)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        release();
        role_ = other.role_;
        lock_fd_ = std::exchange(other.lock_fd_, -1);
        listener_ = std::exchange(other.listener_, -1);
        socket_path_ = std::move(other.socket_path_);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    release();
}

void InstanceLock::release() {
    if (listener_ >= 0) {
        ::close(std::exchange(listener_, -1));
        ::unlink(socket_path_.c_str());  // still ours: the lock is held until the next line
    }
    if (lock_fd_ >= 0) ::close(std::exchange(lock_fd_, -1));
}

bool InstanceLock::take_request() {
    if (listener_ < 0) return false;
    Fd peer{::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)};
    if (peer.fd < 0) return false;
    // A peer that says nothing must not hold up the window for long.
    if (read_line(peer.fd, Clock::now() + std::chrono::seconds(1)) != present_request) return false;
    (void)send_all(peer.fd, presented_answer);
    return true;
}

}  // namespace tarvo
