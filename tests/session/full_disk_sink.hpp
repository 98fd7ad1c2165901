// A clip file on a disk that fills up: it takes `budget` bytes, then reports
// ENOSPC with part of the write stored, as a real full disk does. Rewriting
// bytes already in the file still works. Counts the appends it is asked for.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>

#include "src/session/wav.hpp"

namespace tarvo::test {

class FullDiskSink final : public session::WavSink {
public:
    FullDiskSink(std::unique_ptr<session::WavSink> file, std::uint64_t budget)
        : file_(std::move(file)), budget_(budget) {}
    int append(const std::byte* data, std::size_t size, std::size_t& written) noexcept override {
        ++appends;
        const std::size_t fits = static_cast<std::size_t>(std::min<std::uint64_t>(size, budget_));
        budget_ -= fits;
        if (const int error = file_->append(data, fits, written)) return error;
        return fits < size ? ENOSPC : 0;
    }
    int write_at(std::uint64_t offset, const std::byte* data, std::size_t size) noexcept override {
        return file_->write_at(offset, data, size);
    }
    int truncate(std::uint64_t size) noexcept override { return file_->truncate(size); }
    int sync() noexcept override { return file_->sync(); }

    int appends = 0;

private:
    std::unique_ptr<session::WavSink> file_;
    std::uint64_t budget_;
};

}  // namespace tarvo::test
