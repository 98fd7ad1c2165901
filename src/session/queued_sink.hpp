// A file written by a thread of its own, behind a bounded queue: the audio
// callback hands a clip's bytes over and never waits on the disk, also while
// the disk is slow or stalled. The queue's memory is allocated once; handing
// bytes over copies them into it. Bytes the queue has no room for are not
// written: the disk did not keep up, which the next call answers as an error
// (ENOBUFS), as it answers the error of a write that failed on the thread.
// After such an error the file takes no more appends. Once settled (by
// settle, truncate or sync, which wait for the queue to empty) the sink
// writes straight to the file: the clip is then being finished, off the
// audio thread.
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

class QueuedSink final : public WavSink {
public:
    static constexpr std::size_t block_size = wav_buffer_size;

    // Room for `capacity_bytes` (rounded up to whole blocks) waiting to be written.
    QueuedSink(std::unique_ptr<WavSink> file, std::size_t capacity_bytes);
    // Writes what waits, then ends the thread.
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
    struct Block {
        bool positioned = false;  // write_at, else append
        std::uint64_t offset = 0;
        std::size_t size = 0;
    };
    int queue(bool positioned, std::uint64_t offset, const std::byte* data, std::size_t size) noexcept;
    // Waits until the queue is empty, and from then on writes straight to
    // the file; answers the first error.
    int drain() noexcept;
    void run() noexcept;

    std::unique_ptr<WavSink> file_;
    std::vector<Block> blocks_;
    std::unique_ptr<std::byte[]> bytes_;  // block_size for each of blocks_

    std::mutex mutex_;
    std::condition_variable work_;  // the thread waits for blocks
    std::condition_variable idle_;  // drains wait for the queue to empty
    std::size_t head_ = 0;          // next block to write
    std::size_t count_ = 0;         // blocks waiting, the one being written among them
    bool stopping_ = false;
    bool settled_ = false;
    int error_ = 0;               // the first failure, answered to every later call
    int write_error_ = 0;         // a failed write: nothing queued after it is appended
    std::uint64_t appended_ = 0;  // bytes appended to the file, whole appends only
    std::thread thread_;
};

}  // namespace tarvo::session
