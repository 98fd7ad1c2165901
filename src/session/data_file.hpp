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

namespace tarvo::session {

// Where the bytes go: the file itself, or a stand-in in tests.
class FileSink {
public:
    virtual ~FileSink() = default;
    // Writes the start of `bytes` (at least one byte); how many were written,
    // or the system's error text.
    virtual Result<std::size_t> write_some(std::string_view bytes) = 0;
};

// Creates a new file for writing; an existing file is an error, never truncated.
Result<std::unique_ptr<FileSink>> create_new_file(const std::filesystem::path& path);

using FileCreator = std::function<Result<std::unique_ptr<FileSink>>(const std::filesystem::path&)>;

class BufferedWriter {
public:
    static constexpr std::size_t capacity = 8192;

    explicit BufferedWriter(std::unique_ptr<FileSink> sink);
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
    std::unique_ptr<FileSink> sink_;
    std::string buffer_;
};

}  // namespace tarvo::session
