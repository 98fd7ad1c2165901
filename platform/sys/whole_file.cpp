#include "platform/sys/whole_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/sys/write_all.hpp"

namespace tarvo {

namespace {

// Closes on every path out of a function.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// mkostemp fills the six X with letters and digits.
constexpr std::string_view temporary_marker = ".tmp-";
constexpr std::size_t temporary_tag_length = 6;

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The target of a temporary's name, or nothing when the name is not one of ours.
std::optional<std::string_view> temporary_target(std::string_view name) {
    if (name.size() <= temporary_marker.size() + temporary_tag_length) return std::nullopt;
    const std::string_view tag = name.substr(name.size() - temporary_tag_length);
    for (char c : tag) {
        if (!is_ascii_alnum(c)) return std::nullopt;
    }
    const std::string_view head = name.substr(0, name.size() - temporary_tag_length);
    if (!head.ends_with(temporary_marker)) return std::nullopt;
    return head.substr(0, head.size() - temporary_marker.size());
}

std::atomic<FolderSync> folder_sync{&::fsync};

// True while `name` in the folder still is the file open as `fd`.
bool names_open_file(int folder_fd, const char* name, int fd) {
    struct stat named {
    }, opened{};
    return ::fstatat(folder_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &opened) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

}  // namespace

std::string os_error_text(int error_number) {
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

Error with_errno(std::string_view what, int error_number) {
    return Error{std::string(what) + os_error_text(error_number)};
}

namespace {

Result<std::string> read_to_end(int fd) {
    std::string content;
    char chunk[8192];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(os_error_text(errno));
        if (got == 0) return content;
        content.append(chunk, static_cast<std::size_t>(got));
    }
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return fail(os_error_text(errno));
    return read_to_end(file.fd);
}

Result<std::string> read_whole_regular_file(const std::filesystem::path& path) {
    // Opened without waiting: opening a named pipe would wait for a writer.
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) return fail(os_error_text(errno));
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0) return fail(os_error_text(errno));
    if (!S_ISREG(opened.st_mode)) return fail("not a regular file");
    return read_to_end(file.fd);
}

Status replace_whole_file(const std::filesystem::path& path, std::string_view content, mode_t mode) {
    auto failed = [](int error_number) { return Status(fail(Error{os_error_text(error_number), error_number})); };
    const std::string folder_name = path.parent_path().empty() ? "." : path.parent_path().string();
    FileDescriptor folder{::open(folder_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd < 0) return failed(errno);
    // The temporary stays locked from just after its creation until it has
    // been renamed: the clean-up of abandoned temporaries leaves it alone. A
    // clean-up that got in between creation and lock has removed it; then a
    // new name is taken. A busy machine can lose that race several times in
    // a row to a clean-up running in a loop, so a save gives up only after
    // many losses.
    std::string temporary;
    FileDescriptor file;
    for (int attempt = 0; file.fd < 0; ++attempt) {
        temporary = path.string();
        temporary += temporary_marker;
        temporary.append(temporary_tag_length, 'X');
        file.fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (file.fd < 0) return failed(errno);
        const std::string name = std::filesystem::path(temporary).filename().string();
        // Where the file system has no locks the clean-up cannot take one
        // either, and keeps every temporary.
        while (::flock(file.fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        if (names_open_file(folder.fd, name.c_str(), file.fd)) break;
        ::close(file.release());
        if (attempt == 63) return failed(ENOENT);
    }
    auto give_up = [&](int error_number) {
        ::unlink(temporary.c_str());
        return failed(error_number);
    };
    if (::fchmod(file.fd, mode) != 0 || !write_all(file.fd, content) || ::fsync(file.fd) != 0) return give_up(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return give_up(errno);
    // The rename itself survives a power cut only once the folder is on disk.
    if (folder_sync.load()(folder.fd) != 0) return failed(errno);
    return {};
}

FolderSync set_folder_sync_for_tests(FolderSync sync) {
    return folder_sync.exchange(sync ? sync : &::fsync);
}

Result<std::filesystem::path> keep_aside(const std::filesystem::path& path) {
    constexpr int max_kept = 10000;
    for (int n = 1; n <= max_kept; ++n) {
        std::filesystem::path kept = path;
        kept += ".invalid";
        if (n > 1) kept += "." + std::to_string(n);
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) return kept;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return fail(os_error_text(errno));
        // A file system that cannot refuse to replace: look first.
        struct stat taken {};
        if (::lstat(kept.c_str(), &taken) == 0) continue;
        if (::rename(path.c_str(), kept.c_str()) == 0) return kept;
        return fail(os_error_text(errno));
    }
    return fail(os_error_text(EEXIST));
}

std::size_t remove_abandoned_temporaries(const std::filesystem::path& folder,
                                         const std::function<bool(std::string_view target)>& is_target) {
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return 0;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        auto target = temporary_target(entry->d_name);
        if (target && is_target(*target)) names.emplace_back(entry->d_name);
    }
    const int folder_fd = ::dirfd(listing);
    std::size_t removed = 0;
    for (const std::string& name : names) {
        // No links followed, no FIFO waited on: only regular files qualify.
        FileDescriptor file{::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
        struct stat opened {};
        if (file.fd < 0 || ::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
        if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) continue;            // a save is writing it
        if (!names_open_file(folder_fd, name.c_str(), file.fd)) continue;  // renamed meanwhile
        if (::unlinkat(folder_fd, name.c_str(), 0) == 0) ++removed;
    }
    ::closedir(listing);
    return removed;
}

std::error_code create_private_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return ec;
    std::error_code ignored;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 ignored);
    return ec;
}

}  // namespace tarvo
