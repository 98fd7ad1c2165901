/*
 * Bundles a session's WAV clips into an archive, signs the session's files and clears their write
 * permission. The three steps are separate functions that share no state except the files on disk.
 * The signature covers clips only through the archive, so the archive has to be in place before
 * compute_session_hmac runs, and a signed file that changes afterwards no longer matches. Archived
 * clips pass through the digest in chunks, so a large one is not held in memory whole.
 */
#include "src/sync/package.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "platform/sys/digest.hpp"
#include "platform/sys/paths.hpp"
#include "platform/sys/utf8.hpp"
#include "platform/zip/zip_archive.hpp"
#include "src/records/session_folder.hpp"

namespace fs = std::filesystem;

namespace tarvo::sync {

namespace {

constexpr std::string_view package_key = TARVO_PACKAGE_KEY;
static_assert(package_key.size() == 40, "the package key is 40 characters");

// Folds only A to Z, whatever the locale: 'W' (87) becomes 87 - 65 + 97 = 119, 'w'. The
// four-iterator form of std::equal also returns false for texts of different length.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// The extension after the last dot, as text; none when there is none (a name
// that only starts with a dot has none) or it is no valid UTF-8.
std::optional<std::string> extension_text(const fs::path& name) {
    const std::string ext = name.extension().native();
    if (ext.empty() || !is_valid_utf8(ext)) return std::nullopt;
    // Drops the dot: "take.1.wav" gives "wav", while "clip." has the extension "." and gives an
    // empty text, not none.
    return ext.substr(1);
}

// The folder's entries in listing order; entries that cannot be read are
// passed over.
Result<std::vector<fs::directory_entry>> list_folder(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return fail(ec.message());
    std::vector<fs::directory_entry> entries;
    for (const fs::directory_iterator end; it != end;) {
        entries.push_back(*it);
        it.increment(ec);
        if (ec) break;
    }
    return entries;
}

void make_read_only(const fs::path& path) {
    std::error_code ec;
    // The report and the archive are optional, so a missing path is simply passed over.
    if (!has_metadata(path)) return;
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove, ec);
}

}  // namespace

bool has_metadata(const fs::path& path) {
    // stat follows symbolic links, so a link whose target is gone counts as absent.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::string sha256_hex(std::string_view bytes) {
    return to_hex(sha256(bytes));
}

Result<std::string> hash_file_sha256(const fs::path& path) {
    auto digest = sha256_file(path);
    if (!digest.ok()) return fail("read " + path_text(path) + ": " + digest.error().message);
    return to_hex(digest.value());
}

Status zip_session_wavs(const fs::path& session_folder, const fs::path& archive_path) {
    auto listed = list_folder(session_folder);
    if (!listed.ok()) return fail(listed.error());
    std::vector<fs::path> clips;
    for (const auto& entry : listed.value()) {
        const auto ext = extension_text(entry.path().filename());
        if (ext && ext->size() == 3 && ascii_equal_ignoring_case(*ext, "wav")) clips.push_back(entry.path());
    }
    // A session without clips is a success, and compute_session_hmac accepts a folder that has no
    // archive.
    if (clips.empty()) return {};

    auto writer = zip::ZipWriter::create(archive_path);
    if (!writer.ok()) return fail(writer.error());
    for (const auto& clip : clips) {
        const std::string name = clip.filename().native();
        // Only the extension has been checked as UTF-8 so far, so the rest of the name may still
        // be invalid. The substitute ends in ".wav", which compute_session_hmac requires before it
        // includes an entry.
        auto added = writer.value().add_file(is_valid_utf8(name) ? name : "unknown.wav", clip);
        if (!added.ok()) return added;
    }
    return writer.value().finish();
}

Result<std::string> compute_session_hmac(const fs::path& session_folder, const std::string& credential) {
    std::vector<std::string> digests;
    // Both files are required: if either cannot be hashed, there is no signature. Their order is
    // fixed because the message holds digests without file names.
    for (const char* name : {records::session_data_file_name, records::data_file_name}) {
        auto digest = hash_file_sha256(session_folder / name);
        if (!digest.ok()) return digest;
        digests.push_back(std::move(digest).value());
    }
    if (const fs::path report = session_folder / records::report_file_name; has_metadata(report)) {
        auto digest = hash_file_sha256(report);
        if (!digest.ok()) return digest;
        digests.push_back(std::move(digest).value());
    }
    if (const fs::path archive_path = session_folder / records::archive_file_name; has_metadata(archive_path)) {
        auto archive = zip::ZipReader::open(archive_path);
        if (!archive.ok()) return fail(archive.error());
        std::vector<std::pair<std::string, std::string>> clips;  // entry name, digest of its content
        for (std::uint64_t i = 0; i < archive.value().entry_count(); ++i) {
            auto name = archive.value().entry_name(i);
            if (!name.ok()) return fail(name.error());
            if (!name.value().ends_with(".wav")) continue;
            Sha256Stream digest;
            auto read = archive.value().read_entry(i, [&](std::string_view chunk) { digest.update(chunk); });
            if (!read.ok()) return fail(read.error());
            clips.emplace_back(std::move(name).value(), to_hex(digest.finish()));
        }
        // Entries with distinct names give the same signature in whatever order the archive holds
        // them. Names compare by bytes, so "B.wav" comes before "a.wav"; entries with equal names
        // keep their archive order.
        std::stable_sort(clips.begin(), clips.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& clip : clips) digests.push_back(std::move(clip.second));
    }

    std::string message;
    for (const auto& digest : digests) {
        if (!message.empty()) message += ':';
        message += digest;
    }
    // The raw 32 bytes of this first HMAC, not their hex form, are the key for the message.
    const Sha256Digest derived = hmac_sha256(package_key, credential);
    const std::string_view derived_key(reinterpret_cast<const char*>(derived.data()), derived.size());
    return to_hex(hmac_sha256(derived_key, message));
}

void protect_session_files(const fs::path& session_folder) {
    // The fixed names come before the listing, so they are handled even when the folder cannot be
    // listed.
    for (const char* name : {records::session_data_file_name, records::data_file_name, records::report_file_name,
                             records::archive_file_name}) {
        make_read_only(session_folder / name);
    }
    auto listed = list_folder(session_folder);
    if (!listed.ok()) return;
    for (const auto& entry : listed.value()) {
        if (extension_text(entry.path().filename()) == "wav") make_read_only(entry.path());
    }
}

}  // namespace tarvo::sync
