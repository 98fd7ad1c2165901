// One program per home. The first start on a home holds a lock on a file in
// the home's settings folder for as long as it runs, whatever runtime folder
// its environment names, and listens on a socket in its runtime folder; a
// later start on the same home finds that socket's path in the lock file,
// asks the holder to bring its window to the front and ends without touching
// the home. The system releases the lock when the holder's process ends,
// kill -9 included.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/sys/result.hpp"

namespace tarvo {

class InstanceLock {
public:
    enum class Role {
        first,        // holds the home: the program runs
        handed_over,  // the holder brought its window to the front: end now
        silent,       // the holder did not answer in time: end now, touching nothing
    };

    struct Timing {
        // How long a later start waits for the holder's answer (the holder
        // answers once its window exists) or for a holder that is ending.
        std::chrono::milliseconds answer_limit{30000};
        std::chrono::milliseconds retry_pause{50};
    };

    // Why a home could not be claimed: the step, the file or folder it
    // concerns, the system's error number and a text naming both.
    struct ClaimError {
        enum class Step {
            settings_folder,  // the settings folder could not be made
            open,             // the lock file could not be opened (or made)
            lock,             // the lock file could not be locked
        };
        Step step = Step::open;
        std::filesystem::path path;
        int error_number = 0;
        std::string message;
    };

    // Claims the home whose settings folder is `home` with the lock file
    // "instance.lock" in it (the folder is made when missing). The holder
    // listens on "tarvo-<digest of home>.sock" in `runtime_dir` (a private
    // folder of the user's; none: no later start can be handed over) and
    // writes that socket's path into the lock file. Fails when the folder
    // cannot be made or the lock file cannot be opened or locked: nothing
    // then keeps a later start from running beside this one.
    static Result<InstanceLock, ClaimError> claim(const std::filesystem::path& home,
                                                  const std::optional<std::filesystem::path>& runtime_dir,
                                                  Timing timing);
    static Result<InstanceLock, ClaimError> claim(const std::filesystem::path& home,
                                                  const std::optional<std::filesystem::path>& runtime_dir) {
        return claim(home, runtime_dir, Timing{});
    }

    // The lock file's name in the settings folder.
    static constexpr const char* lock_file_name = "instance.lock";

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    // Stops listening, then releases the lock.
    ~InstanceLock();

    Role role() const { return role_; }

    // The holder's listening socket: readable when a later start asks for the
    // window; -1 when there is none (not the holder, or no socket could be made).
    int requests() const { return listener_; }

    // Takes one waiting request and answers it; true when it asked for the
    // window. Never waits for a request that has not come.
    bool take_request();

private:
    InstanceLock(Role role, int lock_fd, int listener, std::filesystem::path socket_path);
    void release();

    Role role_ = Role::silent;
    int lock_fd_ = -1;
    int listener_ = -1;
    std::filesystem::path socket_path_;
};

}  // namespace tarvo
