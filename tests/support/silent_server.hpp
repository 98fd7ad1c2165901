// A stuck sound server for tests: a Unix socket that listens but never reads
// or answers, as a server does when it is stopped (SIGSTOP) or hung. The
// kernel completes every connection to it, so a client only finds out by its
// own time-out. Counts the connections made to it.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::test {

class SilentServer {
public:
    // `folder` must exist and stay while the server does.
    explicit SilentServer(const std::filesystem::path& folder) : path_((folder / "native").string()) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
              ::listen(fd_, 16) == 0 && ::fcntl(fd_, F_SETFL, O_NONBLOCK) == 0;
    }
    ~SilentServer() {
        for (int fd : accepted_) ::close(fd);
        if (fd_ >= 0) ::close(fd_);
        ::unlink(path_.c_str());
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    bool ok() const { return ok_; }
    // In libpulse's notation.
    std::string address() const { return "unix:" + path_; }

    // Connections made so far, those the client has given up on included.
    std::size_t connections() {
        for (int fd; (fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) accepted_.push_back(fd);
        return accepted_.size();
    }

private:
    std::string path_;
    int fd_ = -1;
    bool ok_ = false;
    std::vector<int> accepted_;
};

}  // namespace tarvo::test
