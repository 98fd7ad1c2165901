/*
 * Scales the samples of a raw WAV clip inside its own file and gives the file its final name. A
 * run starts either from an undo file, whose block is put back and whose gain and offset are taken
 * over, or from a scan of the whole clip for its peak. Each block is then read, saved to the undo
 * file, scaled and written back to the same place. The undo file always describes the last block
 * begun, so its offset also marks how far the run has come. The order of save, rewrite, sync and
 * rename is what makes a resumed run possible.
 */
#include "src/session/clip_in_place.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys/paths.hpp"
#include "platform/sys/whole_file.hpp"
#include "src/session/clip_finisher.hpp"
#include "src/session/wav.hpp"

namespace fs = std::filesystem;

namespace tarvo::session {

namespace {

// Bytes rewritten at a time: the most room the normalisation takes beside
// the clip is twice this (the undo file and its replacement).
constexpr std::size_t block_bytes = 1 << 20;
constexpr std::string_view undo_magic = "clip undo 1\n";

struct Undo {
    float gain = 1.0f;
    std::uint64_t offset = 0;
    std::string bytes;  // the block's original bytes
};

// "clip undo 1\n", the gain's bits in hex, "\n", the offset, "\n", the bytes.
std::string undo_text(float gain, std::uint64_t offset, std::string_view bytes) {
    // A 32-bit value has at most 8 hex digits, so the conversion always fits; a gain of 1.0
    // becomes "3f800000". Storing the bits rather than a decimal gives a resumed run exactly the
    // same gain.
    char bits[16];
    const auto end = std::to_chars(bits, bits + sizeof bits, std::bit_cast<std::uint32_t>(gain), 16).ptr;
    const std::string at = std::to_string(offset);
    std::string text;
    text.reserve(undo_magic.size() + sizeof bits + at.size() + 2 + bytes.size());
    text.append(undo_magic).append(bits, end).append("\n").append(at).append("\n").append(bytes);
    return text;
}

// After the magic, "3f800000\n1000\n" has its newlines at 8 and 13, so the block starts at 14.
// Only the first two newlines separate fields: the block is binary and may hold newlines of its
// own.
std::optional<Undo> parse_undo(std::string_view text) {
    if (!text.starts_with(undo_magic)) return std::nullopt;
    text.remove_prefix(undo_magic.size());
    const std::size_t first = text.find('\n');
    const std::size_t second = first == std::string_view::npos ? first : text.find('\n', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    std::uint32_t bits = 0;
    Undo undo;
    const auto gain = std::from_chars(text.data(), text.data() + first, bits, 16);
    const auto offset = std::from_chars(text.data() + first + 1, text.data() + second, undo.offset);
    // Both numbers must fill their fields to the last character, so an empty field or one with
    // stray characters is refused.
    if (gain.ec != std::errc{} || gain.ptr != text.data() + first || offset.ec != std::errc{} ||
        offset.ptr != text.data() + second) {
        return std::nullopt;
    }
    undo.gain = std::bit_cast<float>(bits);
    undo.bytes = std::string(text.substr(second + 1));
    return undo;
}

// Owns the descriptor and must not be copied, or it would be closed twice. A negative one, from a
// failed open, is left alone.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Returns 0 or an error number. One pread may deliver less than asked for, so the loop goes on
// from what it has got.
int read_at(int fd, char* into, std::size_t size, std::uint64_t offset) {
    for (std::size_t got = 0; got < size;) {
        const ssize_t n = ::pread(fd, into + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;  // shorter than its header says
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

int write_at(int fd, const char* from, std::size_t size, std::uint64_t offset) {
    for (std::size_t put = 0; put < size;) {
        const ssize_t n = ::pwrite(fd, from + put, size - put, static_cast<off_t>(offset + put));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        put += static_cast<std::size_t>(n);
    }
    return 0;
}

// The samples are little-endian 32-bit floats.
void normalize_block(std::string& bytes, float gain) {
    // Blocks start at a sample and hold a multiple of 4 bytes, so no sample is split between two
    // blocks.
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        std::uint32_t bits = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&bits, bytes.data() + at, 4);
        } else {
            // The last byte is the highest: 00 00 80 3f gives 3f800000, which is 1.0. The cast to
            // unsigned keeps a byte above 7f from spreading its sign over the higher bits.
            for (int b = 3; b >= 0; --b) bits = (bits << 8) | static_cast<unsigned char>(bytes[at + b]);
        }
        bits = std::bit_cast<std::uint32_t>(normalized_sample(std::bit_cast<float>(bits), gain));
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(bytes.data() + at, &bits, 4);
        } else {
            for (int b = 0; b < 4; ++b) bytes[at + b] = static_cast<char>((bits >> (8 * b)) & 0xff);
        }
    }
}

Result<float> scan_gain(const fs::path& raw_path) {
    auto reader = WavReader::open(raw_path);
    if (!reader.ok()) return fail(reader.error());
    std::vector<float> block(block_bytes / 4);
    float peak = 0.0f;
    for (;;) {
        auto got = reader.value().read(block.data(), block.size());
        if (!got.ok()) return fail(got.error());
        if (got.value() == 0) return clip_gain(peak);
        for (std::size_t i = 0; i < got.value(); ++i) {
            // One infinite sample would otherwise set the peak and with it the gain of the whole
            // clip.
            if (std::isfinite(block[i])) peak = std::max(peak, std::fabs(block[i]));
        }
    }
}

}  // namespace

// The suffix is added after the existing extension, so "a.wav" gives "a.wav.undo".
fs::path clip_undo_path(const fs::path& raw_path) {
    fs::path undo = raw_path;
    undo += ".undo";
    return undo;
}

Result<records::WavFileInfo> normalize_raw_file_in_place(const fs::path& raw_path, const fs::path& final_path,
                                                         const std::function<void(std::uint64_t)>& before_rewrite) {
    auto header = WavReader::open(raw_path);
    if (!header.ok()) return fail(header.error());
    const std::uint64_t samples = header.value().sample_count();
    const std::uint16_t channels = header.value().channels();
    // The end comes from the header's sample count, not the file's size; bytes beyond it are
    // neither scaled nor removed.
    const std::uint64_t end = wav_header_size + samples * 4;
    const fs::path undo_path = clip_undo_path(raw_path);

    Descriptor raw{::open(raw_path.c_str(), O_RDWR | O_CLOEXEC)};
    if (raw.fd < 0) return fail(with_errno("Failed to open raw WAV for normalization: ", errno));
    float gain = 1.0f;
    std::uint64_t from = wav_header_size;
    if (auto kept = read_whole_file(undo_path); kept.ok()) {
        // An earlier run was cut short: its block goes back to what it was,
        // and the run goes on from there with its gain.
        auto undo = parse_undo(kept.value());
        if (!undo || undo->offset < wav_header_size || undo->offset + undo->bytes.size() > end) {
            return fail("Failed to resume the normalization: " + quoted_path(undo_path) +
                        " is no undo file of this clip");
        }
        // Putting the original bytes back is right whether the block was untouched, partly
        // rewritten or fully rewritten when the run stopped.
        if (const int error = write_at(raw.fd, undo->bytes.data(), undo->bytes.size(), undo->offset);
            error || ::fdatasync(raw.fd) != 0) {
            return fail(with_errno("Failed to restore the raw WAV: ", error ? error : errno));
        }
        gain = undo->gain;
        // Blocks before this offset are already scaled and synced, so they must not be visited
        // again.
        from = undo->offset;
    } else {
        auto scanned = scan_gain(raw_path);
        if (!scanned.ok()) return fail("Failed to read sample: " + scanned.error().message);
        gain = scanned.value();
    }

    std::string block;
    for (std::uint64_t at = from; at < end; at += block.size()) {
        // The last block may be shorter: 480000 samples are 1920000 bytes, done as 1048576 and
        // then 871424. A clip without samples skips the loop and is only renamed.
        block.resize(static_cast<std::size_t>(std::min<std::uint64_t>(block_bytes, end - at)));
        if (const int error = read_at(raw.fd, block.data(), block.size(), at))
            return fail(with_errno("Failed to read sample: ", error));
        // Must come before the block is changed, since these are the only original bytes a resumed
        // run can restore.
        if (auto kept = replace_whole_file(undo_path, undo_text(gain, at, block)); !kept.ok())
            return fail("Failed to write normalized sample: " + kept.error().message);
        if (before_rewrite) before_rewrite(at);
        normalize_block(block, gain);
        // The sync must succeed before the next round replaces the undo file, which would give up
        // this block's original bytes.
        if (const int error = write_at(raw.fd, block.data(), block.size(), at); error || ::fdatasync(raw.fd) != 0)
            return fail(with_errno("Failed to write normalized sample: ", error ? error : errno));
    }
    // The undo file is still there at this point: without it, a call after a failed rename would
    // scan samples already scaled and work out a new gain.
    if (::rename(raw_path.c_str(), final_path.c_str()) != 0)
        return fail(with_errno("Failed to finalize normalized WAV: ", errno));
    if (Descriptor folder{::open(final_path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}; folder.fd >= 0)
        ::fsync(folder.fd);
    ::unlink(undo_path.c_str());
    // Scaling changes no lengths, so the counts read from the header at the start still hold.
    return records::WavFileInfo{final_path.filename().string(), samples, channels, {}, {}};
}

}  // namespace tarvo::session
