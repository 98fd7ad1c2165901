#include "src/session/data_file.hpp"

#include "platform/sys/whole_file.hpp"

namespace tarvo::session {

Result<std::unique_ptr<WavSink>> create_new_file(const std::filesystem::path& path) {
    auto created = create_file_exclusively(path);
    if (!created.ok()) return fail(os_error_text(created.error()));
    return std::move(created).value();
}

BufferedWriter::BufferedWriter(std::unique_ptr<WavSink> sink) : sink_(std::move(sink)) {
    buffer_.reserve(capacity);
}

BufferedWriter::~BufferedWriter() {
    (void)flush();
}

Status BufferedWriter::append(std::string_view bytes, std::size_t& kept) {
    kept = 0;
    if (torn_) {
        if (const int error = sink_->truncate(file_size_)) return fail(os_error_text(error));
        torn_ = false;
    }
    std::size_t written = 0;
    const int error = sink_->append(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size(), written);
    if (error == 0) {
        kept = bytes.size();
        file_size_ += kept;
        return {};
    }
    const std::size_t last_line_end = bytes.substr(0, written).rfind('\n');
    kept = last_line_end == std::string_view::npos ? 0 : last_line_end + 1;
    file_size_ += kept;
    // A torn line would run into the next one written.
    if (written > kept) torn_ = sink_->truncate(file_size_) != 0;
    return fail(os_error_text(error));
}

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
    // Longer than the whole buffer: straight to the file, or none of it.
    const std::uint64_t before = file_size_;
    std::size_t kept = 0;
    Status status = append(text, kept);
    if (!status.ok() && kept > 0) {
        file_size_ = before;
        torn_ = sink_->truncate(file_size_) != 0;
    }
    return status;
}

Status BufferedWriter::flush() {
    if (buffer_.empty() && !torn_) return {};
    std::size_t kept = 0;
    Status status = append(buffer_, kept);
    buffer_.erase(0, kept);
    return status;
}

std::string BufferedWriter::take_buffered() {
    std::string taken = std::move(buffer_);
    buffer_.clear();
    buffer_.reserve(capacity);
    return taken;
}

}  // namespace tarvo::session
