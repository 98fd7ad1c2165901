/*
 * Writes and reads zip archives through libzip handles that the two classes own, turning libzip's
 * error codes into text. A writer goes through create, then add_file per entry, then finish;
 * create locks the destination's folder, and finish or the destructor gives the lock up. Adding an
 * entry records only where its content lies, so the source must still be readable at finish. A
 * writer destroyed unfinished discards its archive. Readers take no folder lock and stream an
 * entry through one buffer, but share a mutex with writers while opening.
 */
#include "platform/zip/zip_archive.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cctype>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/sys/whole_file.hpp"

namespace tarvo::zip {

namespace {

// MS-DOS date and time of 1980-01-01 00:00:00, the earliest they can hold.
constexpr zip_uint16_t dos_date_1980 = 0x0021;
constexpr zip_uint16_t dos_time_midnight = 0x0000;
constexpr std::size_t read_chunk = 64 * 1024;

// libzip fills the capabilities it checks an opened archive against into
// function statics on first use, unsynchronised: a thread opening an archive
// while another does so for the first time can find them half set and take a
// new archive for a read-only one. Opens are rare; they take turns.
std::mutex& open_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Returns a copy, because libzip keeps the text inside the error object and zip_error_fini frees
// it.
std::string error_text(zip_error_t* error) {
    return zip_error_strerror(error);
}
std::string archive_error(::zip* archive) {
    return zip_strerror(archive);
}

// libzip's temporary for `archive_name`: the name, a dot and six letters or
// digits.
bool is_leftover_of(std::string_view name, std::string_view archive_name) {
    constexpr std::size_t tag_length = 6;
    // For "a.zip" the length must be 5 + 1 + 6 = 12, so "a.zip.Xy12ab" passes. Testing the length
    // first also keeps the index of the dot in range.
    if (name.size() != archive_name.size() + 1 + tag_length || !name.starts_with(archive_name) ||
        name[archive_name.size()] != '.') {
        return false;
    }
    for (char c : name.substr(archive_name.size() + 1)) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Temporaries of writers of this archive that were killed: regular files
// only, links and anything else with such a name stay.
void remove_leftover_temporaries(int folder_fd, const std::string& archive_name) {
    // closedir closes the descriptor it was given, so the listing gets a duplicate. The flock
    // belongs to the open folder both descriptors share, and closing the duplicate leaves it held.
    const int listing_fd = ::dup(folder_fd);
    if (listing_fd < 0) return;
    DIR* listing = ::fdopendir(listing_fd);
    if (!listing) {
        ::close(listing_fd);
        return;
    }
    // Names are gathered first and removed after the listing is closed, so the folder does not
    // change under readdir.
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(listing)) {
        if (is_leftover_of(entry->d_name, archive_name)) leftovers.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    for (const auto& name : leftovers) {
        struct stat found {};
        if (::fstatat(folder_fd, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(found.st_mode)) {
            ::unlinkat(folder_fd, name.c_str(), 0);
        }
    }
}

}  // namespace

Result<ZipWriter> ZipWriter::create(const std::filesystem::path& path) {
    // A bare file name has an empty parent path, which open would refuse.
    const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) return fail(os_error_text(errno));
    // The lock has to come before the clean-up, or the temporary of a writer still at work would
    // look like a leftover. Each writer opens the folder anew, so flock also makes two writers in
    // one process wait; a thread must end its first writer before creating another in the same
    // folder.
    while (::flock(folder_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    remove_leftover_temporaries(folder_fd, path.filename().string());

    int code = 0;
    ::zip* archive = nullptr;
    {
        std::lock_guard lock(open_mutex());
        archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    }
    if (!archive) {
        ::close(folder_fd);
        // With no archive there is only a code, so a temporary error object is built around it to
        // get the text.
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text = error_text(&error);
        zip_error_fini(&error);
        return fail(text);
    }
    return ZipWriter(archive, folder_fd);
}

// The source is left with null and -1, which its destructor passes over.
ZipWriter::ZipWriter(ZipWriter&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)), folder_lock_(std::exchange(other.folder_lock_, -1)) {}
// Swapping hands this writer's former archive and lock to `other`, which keeps them until it is
// destroyed.
ZipWriter& ZipWriter::operator=(ZipWriter&& other) noexcept {
    std::swap(archive_, other.archive_);
    std::swap(folder_lock_, other.folder_lock_);
    return *this;
}
ZipWriter::~ZipWriter() {
    // An unfinished archive is discarded while the folder is still locked; after a successful
    // finish the pointer is null.
    if (archive_) zip_discard(archive_);
    release_folder();
}

void ZipWriter::release_folder() {
    // Closing the descriptor is what drops the lock. The exchange makes a second call, from the
    // destructor after finish, do nothing.
    if (folder_lock_ >= 0) ::close(std::exchange(folder_lock_, -1));
}

Status ZipWriter::add_file(const std::string& name, const std::filesystem::path& source_path) {
    zip_error_t error;
    zip_error_init(&error);
    // Offset 0 and length -1 take the file from its start to its end.
    zip_source_t* source = zip_source_file_create(source_path.c_str(), 0, -1, &error);
    if (!source) {
        std::string text = error_text(&error);
        zip_error_fini(&error);
        return fail(text);
    }
    zip_error_fini(&error);
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // The archive owns the source only once the entry was added; after a refusal it still has
        // to be freed here.
        zip_source_free(source);
        return fail(archive_error(archive_));
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive_, i, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(archive_, i, dos_time_midnight, dos_date_1980, 0) != 0) {
        return fail(archive_error(archive_));
    }
    return {};
}

Status ZipWriter::finish() {
    // When zip_close fails the archive stays open, so the pointer and the lock are kept and the
    // destructor discards it. On success libzip has freed the archive, and the pointer must be
    // cleared before the destructor sees it.
    if (zip_close(archive_) != 0) return fail(archive_error(archive_));
    archive_ = nullptr;
    release_folder();
    return {};
}

Result<ZipReader> ZipReader::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    int code = 0;
    ::zip* archive = nullptr;
    {
        std::lock_guard lock(open_mutex());
        archive = zip_fdopen(fd, ZIP_RDONLY, &code);
    }
    // libzip takes the descriptor over only when it succeeds; after a failure it must be closed
    // here.
    if (!archive) {
        ::close(fd);
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text = error_text(&error);
        zip_error_fini(&error);
        return fail(text);
    }
    return ZipReader(archive);
}

ZipReader::ZipReader(ZipReader&& other) noexcept : archive_(std::exchange(other.archive_, nullptr)) {}
ZipReader& ZipReader::operator=(ZipReader&& other) noexcept {
    std::swap(archive_, other.archive_);
    return *this;
}
ZipReader::~ZipReader() {
    if (archive_) zip_discard(archive_);
}

std::uint64_t ZipReader::entry_count() const {
    const zip_int64_t n = zip_get_num_entries(archive_, 0);
    // libzip answers -1 for a null archive, so a reader that was moved from counts 0 entries.
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

Result<std::string> ZipReader::entry_name(std::uint64_t index) const {
    const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
    if (!name) return fail(archive_error(archive_));
    // The name belongs to the archive, so the caller gets a copy that outlives the reader.
    return std::string(name);
}

Status ZipReader::read_entry(std::uint64_t index, const std::function<void(std::string_view)>& chunk) const {
    zip_file_t* file = zip_fopen_index(archive_, index, 0);
    if (!file) return fail(archive_error(archive_));
    std::vector<char> buffer(read_chunk);
    for (;;) {
        const zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
        if (got < 0) {
            // The text lives in the open entry and must be copied before zip_fclose frees it.
            std::string text = zip_file_strerror(file);
            zip_fclose(file);
            return fail(text);
        }
        if (got == 0) break;
        // The view covers at most 65,536 bytes and is overwritten by the next read, so `chunk`
        // must copy what it wants to keep.
        chunk(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    // Closing reports a checksum that did not match.
    if (const int closed = zip_fclose(file); closed != 0) {
        zip_error_t error;
        zip_error_init_with_code(&error, closed);
        std::string text = error_text(&error);
        zip_error_fini(&error);
        return fail(text);
    }
    // Only this return confirms the content; pieces were handed over before the checksum was
    // known.
    return {};
}

}  // namespace tarvo::zip
