#include "src/commands/pdf/report_saving.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/sys/file_lock.hpp"
#include "platform/sys/log.hpp"
#include "platform/sys/paths.hpp"
#include "platform/sys/whole_file.hpp"
#include "src/records/report_file.hpp"
#include "src/records/session_folder.hpp"
#include "src/sync/package.hpp"
#include "src/sync/queue.hpp"
#include "src/sync/uploader.hpp"

namespace fs = std::filesystem;

namespace tarvo::commands {

namespace {

// Written whole or not at all: a file beside the report, synced, then renamed
// over it. A report cut short (a full disk, a crash) would otherwise stay and
// be packaged and uploaded as the session's report. A report that a plain
// write could not replace (marked read-only once packaged) stays as it was.
Status write_report(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!records::is_whole_pdf(content)) return fail("the report is not a whole PDF document");
    if (const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
        ::close(fd);
    } else if (errno != ENOENT) {
        return fail(os_error_text(errno));
    }
    remove_abandoned_temporaries(path.parent_path(),
                                 [](std::string_view target) { return target == records::report_file_name; });
    return replace_whole_file(path, content);
}

// A recording holds its folder locked from its start until its
// session_data.json is written (so does the completion of an interrupted
// one). Its report is not to be made yet, and the packaging would wait on
// that lock for as long as the recording runs.
bool recording_runs_in(const fs::path& folder) {
    struct stat info {};
    if (::stat((folder / records::session_data_file_name).c_str(), &info) == 0) return false;
    auto lock = FolderLock::try_lock(folder);
    return !lock.ok() && lock.error() == EWOULDBLOCK;
}

}  // namespace

Result<std::string> save_pdf_report(const std::string& session_folder, const std::vector<std::uint8_t>& pdf_bytes,
                                    AppConfigState& config, const MachineIdProvider& machine_id) {
    const fs::path folder(session_folder);
    const fs::path report = folder / records::report_file_name;
    if (recording_runs_in(folder)) return fail("Failed to save PDF: a recording is still running in this folder");
    if (auto written = write_report(report, pdf_bytes); !written.ok()) {
        return fail("Failed to save PDF: " + written.error().message);
    }

    std::optional<std::string> credential;
    {
        auto guard = config.lock();
        credential = guard->license_key;
    }
    if (!credential) return path_text(report);

    const fs::path archive = folder / records::archive_file_name;
    if (!sync::has_metadata(archive)) {
        if (auto zipped = sync::zip_session_wavs(folder, archive); !zipped.ok()) {
            log::err("[sync] zip creation failed: " + zipped.error().message);
        }
    }
    if (auto signature = sync::compute_session_hmac(folder, *credential); signature.ok()) {
        sync::set_queue_hmac(folder, signature.value());
    } else {
        log::err("[sync] HMAC computation failed: " + signature.error().message);
    }
    sync::protect_session_files(folder);

    auto identifier = machine_id();
    sync::spawn_session_sync(folder, *credential, identifier.ok() ? identifier.value() : std::string());
    return path_text(report);
}

Result<std::vector<std::uint8_t>> read_audio_file(const std::string& file_path) {
    auto content = read_whole_regular_file(fs::path(file_path));
    if (!content.ok()) return fail("Failed to read audio file: " + content.error().message);
    return std::vector<std::uint8_t>(content.value().begin(), content.value().end());
}

}  // namespace tarvo::commands
