// A disk that takes only so many bytes of a file: RLIMIT_FSIZE for the test's
// process (ctest runs each test in a process of its own), so a write past
// `bytes` stores what fits and fails with EFBIG, as a write on a disk that
// fills in its middle stores what fits and fails. SIGXFSZ is ignored while it
// holds; both are restored afterwards.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>

namespace tarvo::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &saved_action_);
        rlimit limited = saved_;
        limited.rlim_cur = static_cast<rlim_t>(bytes);
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::sigaction(SIGXFSZ, &saved_action_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    struct sigaction saved_action_ {};
};

}  // namespace tarvo::test
