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

QueuedSink::QueuedSink(std::unique_ptr<WavSink> file, std::size_t capacity_bytes)
    : file_(std::move(file)),
      blocks_(std::max<std::size_t>(1, (capacity_bytes + block_size - 1) / block_size)),
      bytes_(std::make_unique<std::byte[]>(blocks_.size() * block_size)) {
    thread_ = spawn_thread([this] { run(); });
}

QueuedSink::~QueuedSink() {
    (void)drain();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    if (thread_.joinable()) thread_.join();
}

int QueuedSink::queue(bool positioned, std::uint64_t offset, const std::byte* data, std::size_t size) noexcept {
    const std::size_t needed = (size + block_size - 1) / block_size;
    {
        std::lock_guard lock(mutex_);
        if (error_) return error_;
        if (blocks_.size() - count_ < needed) {
            error_ = ENOBUFS;
            return error_;
        }
        for (std::size_t done = 0; done < size;) {
            const std::size_t at = (head_ + count_) % blocks_.size();
            const std::size_t piece = std::min(block_size, size - done);
            std::memcpy(bytes_.get() + at * block_size, data + done, piece);
            blocks_[at] = Block{positioned, offset + done, piece};
            ++count_;
            done += piece;
        }
    }
    work_.notify_one();
    return 0;
}

int QueuedSink::append(const std::byte* data, std::size_t size, std::size_t& written) noexcept {
    if (settled_) return file_->append(data, size, written);
    const int error = queue(false, 0, data, size);
    written = error ? 0 : size;
    return error;
}

int QueuedSink::write_at(std::uint64_t offset, const std::byte* data, std::size_t size) noexcept {
    if (settled_) return file_->write_at(offset, data, size);
    return queue(true, offset, data, size);
}

int QueuedSink::drain() noexcept {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return count_ == 0; });
    settled_ = true;
    return error_;
}

// After a failure the file ends with the whole appends before it; cutting it
// to a size is the caller's, and goes to the file itself.
int QueuedSink::truncate(std::uint64_t size) noexcept {
    (void)drain();
    if (const int error = file_->truncate(size)) return error;
    std::lock_guard lock(mutex_);
    appended_ = std::min(appended_, size);
    return 0;
}

int QueuedSink::sync() noexcept {
    (void)drain();
    return file_->sync();
}

bool QueuedSink::settle(std::uint64_t& appended, int& error) noexcept {
    error = drain();
    std::lock_guard lock(mutex_);
    appended = appended_;
    return true;
}

bool QueuedSink::reachable_as(const std::filesystem::path& path) const noexcept {
    return file_->reachable_as(path);
}

void QueuedSink::run() noexcept {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return count_ > 0 || stopping_; });
        if (count_ == 0) return;
        const Block block = blocks_[head_];
        const std::byte* data = bytes_.get() + head_ * block_size;
        // An append after a failed one would leave a hole in the file.
        const bool skip = write_error_ != 0 && !block.positioned;
        const std::uint64_t appended_before = appended_;
        lock.unlock();
        int error = 0;
        std::size_t written = 0;
        if (block.positioned) {
            error = file_->write_at(block.offset, data, block.size);
        } else if (!skip) {
            error = file_->append(data, block.size, written);
            // A torn append would run into whatever comes next.
            if (error && written > 0) (void)file_->truncate(appended_before);
        }
        lock.lock();
        if (!block.positioned && !skip && !error) appended_ += block.size;
        // A failed refresh of the header is left to the next one.
        if (error && !block.positioned && !write_error_) {
            write_error_ = error;
            if (!error_) error_ = error;
        }
        head_ = (head_ + 1) % blocks_.size();
        --count_;
        if (count_ == 0) idle_.notify_all();
    }
}

}  // namespace tarvo::session
