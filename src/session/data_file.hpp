// The session data file's writer: whole lines into an 8192-byte buffer that
// goes to the file when it is full or flushed. A line the file cannot take is
// refused whole, and bytes already buffered are kept for the next attempt, so
// a full disk loses the lines written while it is full and nothing else.
#pragma once

#include <cstddef>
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

private:
    // Appends straight to the file; `done` counts the bytes that got there.
    Status append(std::string_view bytes, std::size_t& done);

    std::unique_ptr<WavSink> sink_;
    std::string buffer_;
};

}  // namespace tarvo::session
