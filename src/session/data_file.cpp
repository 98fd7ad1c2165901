#include "src/session/data_file.hpp"

#include "platform/sys/whole_file.hpp"

namespace tarvo::session {

Result<std::unique_ptr<WavSink>> create_new_file(const std::filesystem::path& path) {
    auto created = create_file_exclusively(path);
    if (!created.ok()) return fail(os_error_text(created.error()));
    return std::move(created).value();
}

BufferedWriter::BufferedWriter(std::unique_ptr<WavSink> sink) : sink_(std::move(sink)) { buffer_.reserve(capacity); }

BufferedWriter::~BufferedWriter() { (void)flush(); }

Status BufferedWriter::append(std::string_view bytes, std::size_t& done) {
    std::size_t written = 0;
    const int error = sink_->append(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size(), written);
    done += written;
    if (error != 0) return fail(os_error_text(error));
    return {};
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
    // Longer than the whole buffer: straight to the file.
    std::size_t done = 0;
    return append(text, done);
}

Status BufferedWriter::flush() {
    std::size_t done = 0;
    Status status = append(buffer_, done);
    buffer_.erase(0, done);
    return status;
}

}  // namespace tarvo::session
