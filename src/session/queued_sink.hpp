// Clip files written by one thread of a recording's own, behind one bounded
// queue: the session thread hands a clip's bytes over and never waits on the
// disk, also while the disk is slow or stalled. The queue's memory is
// allocated once, when the recording starts, and serves every clip of the
// recording in turn; handing bytes over copies them into it. Bytes the queue
// has no room for are not written: the disk did not keep up, which the clip's
// next call answers as an error (ENOBUFS), as it answers the error of a write
// that failed on the thread. After such an error the clip's file takes no
// more appends. Once settled (by settle, truncate or sync, which wait until
// the clip's bytes are written) a clip's sink writes straight to its file:
// the clip is then being finished, off the session thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sys/result.hpp"
#include "src/session/wav.hpp"

namespace tarvo::session {

// "Failed to write sample: " and the cause: the system's text, or that the
// disk did not keep up (a queued sink's ENOBUFS).
Error sample_write_error(int error);

class QueuedSink;

// The one queue and writer thread of a recording's clips.
class ClipDiskQueue {
public:
    static constexpr std::size_t block_size = wav_buffer_size;

    // Room for `capacity_bytes` (rounded up to whole blocks) waiting to be written.
    explicit ClipDiskQueue(std::size_t capacity_bytes);
    // Writes what waits, then ends the thread.
    ~ClipDiskQueue();
    ClipDiskQueue(const ClipDiskQueue&) = delete;
    ClipDiskQueue& operator=(const ClipDiskQueue&) = delete;

private:
    friend class QueuedSink;
    struct Block {
        QueuedSink* target = nullptr;
        bool positioned = false;  // write_at, else append
        std::uint64_t offset = 0;
        std::size_t size = 0;
    };
    int queue(QueuedSink& target, bool positioned, std::uint64_t offset, const std::byte* data,
              std::size_t size) noexcept;
    // Waits until none of `target`'s bytes wait; answers its first error.
    int drain(QueuedSink& target) noexcept;
    void run() noexcept;

    std::vector<Block> blocks_;
    std::unique_ptr<std::byte[]> bytes_;  // block_size for each of blocks_

    std::mutex mutex_;
    std::condition_variable work_;  // the thread waits for blocks
    std::condition_variable idle_;  // drains wait for a clip's blocks to be written
    std::size_t head_ = 0;          // next block to write
    std::size_t count_ = 0;         // blocks waiting, the one being written among them
    bool stopping_ = false;
    std::thread thread_;
};

class QueuedSink final : public WavSink {
public:
    QueuedSink(std::unique_ptr<WavSink> file, std::shared_ptr<ClipDiskQueue> queue);
    // Waits until its bytes are written.
    ~QueuedSink() override;
    QueuedSink(const QueuedSink&) = delete;
    QueuedSink& operator=(const QueuedSink&) = delete;

    // Queued; never waits. An append is written whole or cut off again.
    int append(const std::byte* data, std::size_t size, std::size_t& written) noexcept override;
    int write_at(std::uint64_t offset, const std::byte* data, std::size_t size) noexcept override;
    // These wait until what is queued is written.
    int truncate(std::uint64_t size) noexcept override;
    int sync() noexcept override;
    bool settle(std::uint64_t& appended, int& error) noexcept override;
    bool reachable_as(const std::filesystem::path& path) const noexcept override;

private:
    friend class ClipDiskQueue;

    std::unique_ptr<WavSink> file_;
    std::shared_ptr<ClipDiskQueue> queue_;
    // Under the queue's mutex:
    std::size_t pending_ = 0;  // blocks of this file waiting
    bool settled_ = false;
    int error_ = 0;               // the first failure, answered to every later call
    int write_error_ = 0;         // a failed write: nothing queued after it is appended
    std::uint64_t appended_ = 0;  // bytes appended to the file, whole appends only
};

}  // namespace tarvo::session
