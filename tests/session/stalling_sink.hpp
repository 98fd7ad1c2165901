// A file on a disk that stalls when the test says: while stalled, every
// write waits until the test lets the disk go on (a disk that hangs, a
// network mount gone quiet). Counts the writes that are waiting.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "src/session/wav.hpp"

namespace tarvo::test {

class StalledDisk {
public:
    void stall() {
        std::lock_guard lock(mutex_);
        stalled_ = true;
    }
    void go_on() {
        {
            std::lock_guard lock(mutex_);
            stalled_ = false;
        }
        changed_.notify_all();
    }
    // Blocks while stalled.
    void pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !stalled_; });
        --waiting_;
    }
    int waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stalled_ = false;
    int waiting_ = 0;
};

class StallingSink final : public session::WavSink {
public:
    StallingSink(std::unique_ptr<session::WavSink> file, std::shared_ptr<StalledDisk> disk)
        : file_(std::move(file)), disk_(std::move(disk)) {}
    int append(const std::byte* data, std::size_t size, std::size_t& written) noexcept override {
        disk_->pass();
        return file_->append(data, size, written);
    }
    int write_at(std::uint64_t offset, const std::byte* data, std::size_t size) noexcept override {
        disk_->pass();
        return file_->write_at(offset, data, size);
    }
    int truncate(std::uint64_t size) noexcept override {
        disk_->pass();
        return file_->truncate(size);
    }
    int sync() noexcept override {
        disk_->pass();
        return file_->sync();
    }
    bool reachable_as(const std::filesystem::path& path) const noexcept override { return file_->reachable_as(path); }

private:
    std::unique_ptr<session::WavSink> file_;
    std::shared_ptr<StalledDisk> disk_;
};

}  // namespace tarvo::test
