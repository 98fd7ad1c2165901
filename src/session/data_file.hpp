// The session data file's writer: whole lines into an 8192-byte buffer that
// goes to the file when it is full or flushed. A line the file cannot take is
// refused whole, and bytes already buffered are kept for the next attempt, so
// a full disk loses the lines written while it is full and nothing else. The
// file only ever ends with a whole line: a write cut short is cut back to the
// last line it completed, and the rest stays buffered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/sys/result.hpp"
#include "src/session/wav.hpp"

namespace tarvo::session {

// Creates a new file for writing (an existing file is an error, never
// truncated); the error is the system's text.
using FileCreator = std::function<Result<std::unique_ptr<WavSink>>(const std::filesystem::path&)>;
Result<std::unique_ptr<WavSink>> create_new_file(const std::filesystem::path& path);

class BufferedWriter {
public:
    static constexpr std::size_t capacity = 8192;

    explicit BufferedWriter(std::unique_ptr<WavSink> sink);
    // Writes out what is buffered; a failure is ignored.
    ~BufferedWriter();
    BufferedWriter(const BufferedWriter&) = delete;
    BufferedWriter& operator=(const BufferedWriter&) = delete;

    // Takes the whole text or, with the error, none of it.
    Status write(std::string_view text);
    // Writes out the buffer; what could not be written stays buffered.
    Status flush();
    std::size_t buffered() const { return buffer_.size(); }
    // Takes out what is buffered (whole lines), to be written elsewhere.
    std::string take_buffered();
    // Where the bytes go.
    const WavSink& sink() const { return *sink_; }

private:
    // Appends straight to the file; `kept` counts the bytes that stay there:
    // after a failure, those up to the last line feed that got there.
    Status append(std::string_view bytes, std::size_t& kept);

    std::unique_ptr<WavSink> sink_;
    std::string buffer_;
    std::uint64_t file_size_ = 0;  // of whole lines
    bool torn_ = false;            // bytes past file_size_ that could not be cut yet
};

}  // namespace tarvo::session
