/*
 * Moves clip writes from the calling thread to a writer thread through a ring of fixed-size
 * blocks. A sink's append or write_at copies its bytes into free blocks under the mutex, and run
 * writes them in order with the mutex released. A drain waits for one sink's blocks and switches
 * that sink to direct writes. Blocks point at their sink, so it must outlive them, which its
 * destructor sees to by draining.
 */
#include "src/session/queued_sink.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/sys/fatal.hpp"
#include "platform/sys/whole_file.hpp"

namespace tarvo::session {

Error sample_write_error(int error) {
    if (error == ENOBUFS) return Error{"Failed to write sample: the disk did not keep up"};
    return with_errno("Failed to write sample: ", error);
}

ClipDiskQueue::ClipDiskQueue(std::size_t capacity_bytes)
    : blocks_(std::max<std::size_t>(1, (capacity_bytes + block_size - 1) / block_size)),
      // Not zeroed: every byte is written before it is read.
      bytes_(std::make_unique_for_overwrite<std::byte[]>(blocks_.size() * block_size)) {
    thread_ = spawn_thread([this] { run(); });
}

ClipDiskQueue::~ClipDiskQueue() {
    {
        std::unique_lock lock(mutex_);
        // The block being written is still counted, so zero means no write is under way either.
        idle_.wait(lock, [this] { return count_ == 0; });
        stopping_ = true;
    }
    work_.notify_all();
    if (thread_.joinable()) thread_.join();
}

int ClipDiskQueue::queue(QueuedSink& target, bool positioned, std::uint64_t offset, const std::byte* data,
                         std::size_t size) noexcept {
    const std::size_t needed = (size + block_size - 1) / block_size;
    {
        std::lock_guard lock(mutex_);
        if (target.error_) return target.error_;
        // All or nothing: block_size + 1 bytes need two blocks, and with one free none of them is
        // copied. Only error_ is set here, not write_error_, so appends queued earlier still reach
        // the file.
        if (blocks_.size() - count_ < needed) {
            target.error_ = ENOBUFS;
            return target.error_;
        }
        for (std::size_t done = 0; done < size;) {
            // The first free block after the waiting ones, wrapping round: with 10 blocks, head_ 8
            // and count_ 3 it is 11 % 10 = 1.
            const std::size_t at = (head_ + count_) % blocks_.size();
            const std::size_t piece = std::min(block_size, size - done);
            std::memcpy(bytes_.get() + at * block_size, data + done, piece);
            blocks_[at] = Block{&target, positioned, offset + done, piece};
            ++count_;
            ++target.pending_;
            done += piece;
        }
    }
    work_.notify_one();
    return 0;
}

int ClipDiskQueue::drain(QueuedSink& target) noexcept {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return target.pending_ == 0; });
    target.settled_ = true;
    return target.error_;
}

void ClipDiskQueue::run() noexcept {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return count_ > 0 || stopping_; });
        if (count_ == 0) return;
        // The block stays counted until it is written, so queue cannot reuse its memory while the
        // mutex is released.
        const Block block = blocks_[head_];
        QueuedSink& target = *block.target;
        const std::byte* data = bytes_.get() + head_ * block_size;
        // An append after a failed one would leave a hole in the file.
        const bool skip = target.write_error_ != 0 && !block.positioned;
        // The length a torn append is cut back to. It counts from zero, so the sink must be given
        // an empty file.
        const std::uint64_t appended_before = target.appended_;
        lock.unlock();
        int error = 0;
        std::size_t written = 0;
        if (block.positioned) {
            error = target.file_->write_at(block.offset, data, block.size);
        } else if (!skip) {
            error = target.file_->append(data, block.size, written);
            // A torn append would run into whatever comes next.
            if (error && written > 0) (void)target.file_->truncate(appended_before);
        }
        lock.lock();
        if (!block.positioned && !skip && !error) target.appended_ += block.size;
        // A failed refresh of the header is left to the next one.
        if (error && !block.positioned && !target.write_error_) {
            target.write_error_ = error;
            if (!target.error_) target.error_ = error;
        }
        head_ = (head_ + 1) % blocks_.size();
        --count_;
        --target.pending_;
        // Wakes all, as drains of different clips and the queue's destructor wait here for
        // different conditions.
        idle_.notify_all();
    }
}

QueuedSink::QueuedSink(std::unique_ptr<WavSink> file, std::shared_ptr<ClipDiskQueue> queue)
    : file_(std::move(file)), queue_(std::move(queue)) {}

QueuedSink::~QueuedSink() {
    (void)queue_->drain(*this);
}

int QueuedSink::append(const std::byte* data, std::size_t size, std::size_t& written) noexcept {
    if (settled_) return file_->append(data, size, written);
    const int error = queue_->queue(*this, false, 0, data, size);
    // Bytes accepted, not yet written; a write that fails later is answered by a following call.
    written = error ? 0 : size;
    return error;
}

int QueuedSink::write_at(std::uint64_t offset, const std::byte* data, std::size_t size) noexcept {
    if (settled_) return file_->write_at(offset, data, size);
    return queue_->queue(*this, true, offset, data, size);
}

// After a failure the file ends with the whole appends before it; cutting it
// to a size is the caller's, and goes to the file itself.
int QueuedSink::truncate(std::uint64_t size) noexcept {
    (void)queue_->drain(*this);
    if (const int error = file_->truncate(size)) return error;
    std::lock_guard lock(queue_->mutex_);
    // A cut lowers the count, but a larger size does not raise it: from 4096, truncating to 1024
    // leaves 1024 and to 8192 leaves 4096.
    appended_ = std::min(appended_, size);
    return 0;
}

int QueuedSink::sync() noexcept {
    (void)queue_->drain(*this);
    return file_->sync();
}

// After a failed append, `appended` can be less than the bytes append accepted, since it counts
// only what the thread wrote whole.
bool QueuedSink::settle(std::uint64_t& appended, int& error) noexcept {
    error = queue_->drain(*this);
    std::lock_guard lock(queue_->mutex_);
    appended = appended_;
    return true;
}

bool QueuedSink::reachable_as(const std::filesystem::path& path) const noexcept {
    return file_->reachable_as(path);
}

}  // namespace tarvo::session
