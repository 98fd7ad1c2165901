// A lock between processes on a small file that is replaced whole at every
// save: held on "<file>.lock" beside it, since a lock on the file itself would
// be lost with each replacement. Threads of one process must still be ordered
// by a mutex of their own: this lock is only for another process.
#pragma once

#include <filesystem>

namespace tarvo {

class FileLock {
public:
    // Waits for the lock on "<guarded>.lock", created (0600) when missing. When
    // that file cannot be opened the holder goes on unlocked.
    explicit FileLock(const std::filesystem::path& guarded);
    ~FileLock();  // closing releases the lock
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace tarvo
