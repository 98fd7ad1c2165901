// Zip archives over libzip, streamed: an entry's content is read from its
// file while the archive is written, and read back in chunks, so no entry is
// ever held in memory whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/sys/result.hpp"

struct zip;

namespace tarvo::zip {

// Writes a new archive. Entries are deflated at the default level, carry the
// MS-DOS time 1980-01-01 00:00:00 and no encryption; nothing is written to
// `path` until `finish`, which replaces it whole. The archive is built in a
// temporary beside it, "<name>.XXXXXX"; a writer killed before `finish` leaves
// that behind, and the next writer of the same archive removes it. Writers in
// one folder take turns (threads and processes alike), so none removes
// another's temporary while it is being written.
class ZipWriter {
public:
    static Result<ZipWriter> create(const std::filesystem::path& path);
    ZipWriter(ZipWriter&&) noexcept;
    ZipWriter& operator=(ZipWriter&&) noexcept;
    ~ZipWriter();

    // Adds the file at `source` under `name`; a name already in the archive
    // is refused. The file is read during `finish`.
    Status add_file(const std::string& name, const std::filesystem::path& source);

    // Writes the entries and the central directory.
    Status finish();

private:
    ZipWriter(::zip* archive, int folder_lock) : archive_(archive), folder_lock_(folder_lock) {}
    void release_folder();
    ::zip* archive_ = nullptr;
    int folder_lock_ = -1;  // the folder, held locked while the archive is written
};

class ZipReader {
public:
    // Fails with the system's text when the file cannot be opened, with the
    // zip reader's text when it is no archive.
    static Result<ZipReader> open(const std::filesystem::path& path);
    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) noexcept;
    ~ZipReader();

    std::uint64_t entry_count() const;
    // The stored name's bytes.
    Result<std::string> entry_name(std::uint64_t index) const;
    // Hands the uncompressed content to `chunk` piece by piece; the checksum
    // is checked at the end.
    Status read_entry(std::uint64_t index, const std::function<void(std::string_view)>& chunk) const;

private:
    explicit ZipReader(::zip* archive) : archive_(archive) {}
    ::zip* archive_ = nullptr;
};

}  // namespace tarvo::zip
