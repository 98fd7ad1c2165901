// A lock between processes on a small file that is replaced whole at every
// save: held on "<file>.lock" beside it, since a lock on the file itself would
// be lost with each replacement. Threads of one process must still be ordered
// by a mutex of their own: this lock is only for another process.
#pragma once

#include <filesystem>

#include "platform/sys/result.hpp"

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

// An exclusive lock on a folder itself (no file is added to it), for work
// that another process must leave alone while it runs: a recording in its
// session folder, the completion of an interrupted one. The system releases
// it when the holder closes it or its process dies, kill -9 included.
class FolderLock {
public:
    // Locks `folder` without waiting. Fails with EWOULDBLOCK while another
    // holder has it, or with the error number of opening the folder.
    static Result<FolderLock, int> try_lock(const std::filesystem::path& folder);
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace tarvo
