#include "src/session/data_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sys/whole_file.hpp"

namespace tarvo::session {

namespace {

class FdSink final : public FileSink {
public:
    explicit FdSink(int fd) : fd_(fd) {}
    ~FdSink() override { ::close(fd_); }
    FdSink(const FdSink&) = delete;
    FdSink& operator=(const FdSink&) = delete;

    Result<std::size_t> write_some(std::string_view bytes) override {
        for (;;) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n > 0) return static_cast<std::size_t>(n);
            if (n < 0 && errno == EINTR) continue;
            return fail(os_error_text(n == 0 ? ENOSPC : errno));
        }
    }

private:
    int fd_;
};

}  // namespace

Result<std::unique_ptr<FileSink>> create_new_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return fail(os_error_text(errno));
    return std::unique_ptr<FileSink>(std::make_unique<FdSink>(fd));
}

BufferedWriter::BufferedWriter(std::unique_ptr<FileSink> sink) : sink_(std::move(sink)) { buffer_.reserve(capacity); }

BufferedWriter::~BufferedWriter() { (void)flush(); }

Status BufferedWriter::write(std::string_view text) {
    if (buffer_.size() + text.size() <= capacity) {
        buffer_.append(text);
        return {};
    }
    if (auto flushed = flush(); !flushed.ok() && buffer_.size() + text.size() > capacity) return flushed;
    if (text.size() <= capacity) {
        buffer_.append(text);
        return {};
    }
    // Longer than the whole buffer: straight to the file.
    while (!text.empty()) {
        auto written = sink_->write_some(text);
        if (!written.ok()) return fail(written.error());
        text.remove_prefix(written.value());
    }
    return {};
}

Status BufferedWriter::flush() {
    std::size_t done = 0;
    Status status;
    while (done < buffer_.size()) {
        auto written = sink_->write_some(std::string_view(buffer_).substr(done));
        if (!written.ok()) {
            status = Status(written.error());
            break;
        }
        done += written.value();
    }
    buffer_.erase(0, done);
    return status;
}

}  // namespace tarvo::session
