/*
 * Builds, writes, reads and repairs clip files whose samples start right behind a fixed 68-byte
 * header. A writer sends that header with zero lengths to its sink, gathers samples in its buffer,
 * appends each full buffer, and states the lengths when it is finalised or, if asked, at intervals
 * along the way. Header rewrites go to offset 0 by positioned writes, so they leave the append
 * position alone. After a failed write, the count of bytes that reached the file decides where it
 * is cut. The reader accepts this one layout only, and the repair relies on its checks before it
 * measures the file and rewrites the lengths.
 */
#include "src/session/wav.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "platform/sys/whole_file.hpp"

namespace tarvo::session {

namespace {

constexpr std::uint64_t u32_max = std::numeric_limits<std::uint32_t>::max();
// The RIFF length counts everything after its own field: the header's other
// 60 bytes and the data.
constexpr std::uint64_t riff_overhead = wav_header_size - 8;
// In the format field this value says that the real sample format is given by the 16-byte
// subformat further on.
constexpr std::uint16_t extensible_format = 0xFFFE;
// 00000003-0000-0010-8000-00AA00389B71 (IEEE float) as stored in the file.
constexpr std::array<std::uint8_t, 16> float_subformat = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                          0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

void put_u16(std::byte* at, std::uint16_t v) {
    at[0] = std::byte(v & 0xFF);
    at[1] = std::byte(v >> 8);
}

// Shifts instead of a memory copy, so the file is little-endian on any host.
void put_u32(std::byte* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = std::byte((v >> (8 * i)) & 0xFF);
}

// Copies four bytes without looking at the length, so a tag needs at least four characters; "fmt "
// owes its trailing space to that.
void put_tag(std::byte* at, std::string_view tag) {
    std::memcpy(at, tag.data(), 4);
}

std::uint16_t get_u16(const std::byte* at) {
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(at[0]) | std::to_integer<unsigned>(at[1]) << 8);
}

std::uint32_t get_u32(const std::byte* at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | std::to_integer<std::uint32_t>(at[i]);
    return v;
}

bool has_tag(const std::byte* at, std::string_view tag) {
    return std::memcmp(at, tag.data(), 4) == 0;
}

// Reads exactly `size` bytes unless the file ends first; answers the count or
// -1 with errno set.
ssize_t read_fully(int fd, std::byte* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, out + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

// The RIFF length is the tighter limit: 4294967295 - 60 leaves 4294967235 bytes, which is
// 1073741808 whole samples. Two channels divide that evenly; five leave 3 over, so their limit is
// 1073741805.
std::uint64_t wav_max_samples(std::uint16_t channels) {
    if (channels == 0) return 0;
    const std::uint64_t data_bytes = std::min(u32_max, u32_max - riff_overhead);
    const std::uint64_t samples = data_bytes / 4;
    return samples - samples % channels;
}

bool wav_format_fits(std::uint32_t sample_rate, std::uint16_t channels) {
    // Worked out in 64 bits, so that the products cannot wrap before they are compared. Block
    // alignment has 16 bits, which allows at most 16383 channels (65532 bytes a frame).
    const std::uint64_t block_align = std::uint64_t{channels} * 4;
    return sample_rate > 0 && channels > 0 && block_align <= std::numeric_limits<std::uint16_t>::max() &&
           std::uint64_t{sample_rate} * block_align <= u32_max;
}

std::array<std::byte, wav_header_size> wav_header(std::uint32_t sample_rate, std::uint16_t channels,
                                                  std::optional<std::uint64_t> sample_count) {
    std::array<std::byte, wav_header_size> h{};
    // The casts to 32 bits below cut off silently; a count within wav_max_samples keeps both
    // lengths whole.
    const std::uint64_t data_bytes = sample_count.value_or(0) * 4;
    // One bit per channel from the lowest up, so stereo gives 3. The cap of 18 also keeps the
    // shift below the width of the integer when there are many channels.
    const unsigned mask_bits = std::min<unsigned>(channels, 18);
    put_tag(&h[0], "RIFF");
    put_u32(&h[4], static_cast<std::uint32_t>(sample_count ? riff_overhead + data_bytes : 0));
    put_tag(&h[8], "WAVE");
    put_tag(&h[12], "fmt ");
    // The fmt chunk's body runs from byte 20 to byte 60, where the data tag stands; the
    // extension's own size of 22 counts from byte 38 to the same place.
    put_u32(&h[16], 40);
    put_u16(&h[20], extensible_format);
    put_u16(&h[22], channels);
    put_u32(&h[24], sample_rate);
    put_u32(&h[28], static_cast<std::uint32_t>(std::uint64_t{sample_rate} * channels * 4));
    put_u16(&h[32], static_cast<std::uint16_t>(channels * 4));
    put_u16(&h[34], 32);
    put_u16(&h[36], 22);
    put_u16(&h[38], 32);
    put_u32(&h[40], (1u << mask_bits) - 1);
    std::memcpy(&h[44], float_subformat.data(), float_subformat.size());
    put_tag(&h[60], "data");
    put_u32(&h[64], static_cast<std::uint32_t>(data_bytes));
    return h;
}

FileSink::~FileSink() {
    if (fd_ >= 0) ::close(fd_);
}

// A single write may take only part of the data, so the rest is offered again. `written` stays
// right on failure too, and WavWriter::flush counts on that to know what the file holds.
int FileSink::append(const std::byte* data, std::size_t size, std::size_t& written) noexcept {
    written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd_, data + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // A write that takes nothing and reports no error would otherwise repeat forever.
        if (n == 0) return EIO;
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

int FileSink::write_at(std::uint64_t offset, const std::byte* data, std::size_t size) noexcept {
    std::size_t done = 0;
    while (done < size) {
        // pwrite leaves the file offset where it is, so the next append still lands at the end
        // after a header rewrite.
        const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// ftruncate does not move the file offset. Without the seek, an append after a cut would start at
// the old offset and leave a gap of zeros.
int FileSink::truncate(std::uint64_t size) noexcept {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return errno;
    // Appends go on at the new end.
    if (::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0) return errno;
    return 0;
}

int FileSink::sync() noexcept {
    return ::fdatasync(fd_) == 0 ? 0 : errno;
}

bool FileSink::reachable_as(const std::filesystem::path& path) const noexcept {
    struct stat open_file {};
    struct stat named {};
    if (::fstat(fd_, &open_file) != 0) return true;  // nothing to compare with
    // Only a missing name or a path component that is no folder counts as gone; another failure,
    // such as a denied permission, proves nothing about the file and answers true.
    if (::stat(path.c_str(), &named) != 0) return errno != ENOENT && errno != ENOTDIR;
    // Device and inode together identify a file, so a different file created under the same name
    // is told apart.
    return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

Result<std::unique_ptr<WavSink>, int> create_file_exclusively(const std::filesystem::path& path) {
    // O_EXCL makes the check for an existing file and the creation one step. O_APPEND is left out
    // because on Linux it makes pwrite append whatever its offset, and the header could not be
    // rewritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return fail(errno);
    return std::unique_ptr<WavSink>(std::make_unique<FileSink>(fd));
}

WavWriter::WavWriter(std::unique_ptr<WavSink> sink, std::uint32_t sample_rate, std::uint16_t channels)
    : sink_(std::move(sink)), sample_rate_(sample_rate), channels_(channels) {}

// Goes past the buffer and is not counted as data, so it must come before the first sample: all
// later offsets assume 68 bytes in front. An error here is only returned, not kept in failed_.
int WavWriter::start() noexcept {
    const auto header = wav_header(sample_rate_, channels_, std::nullopt);
    std::size_t written = 0;
    return sink_->append(header.data(), header.size(), written);
}

// No channels answers 0 instead of dividing by zero.
std::uint64_t WavWriter::whole_frame_bytes(std::uint64_t bytes) const noexcept {
    const std::uint64_t frame_bytes = std::uint64_t{channels_} * 4;
    return frame_bytes ? bytes - bytes % frame_bytes : 0;
}

// Needs four free bytes. The buffer's 8192 bytes are a multiple of 4, so used_ meets its size
// exactly, after 2048 samples, and write_sample flushes right then.
void WavWriter::store_sample(float sample) noexcept {
    std::byte* at = buffer_.data() + used_;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at, &sample, 4);
    } else {
        put_u32(at, std::bit_cast<std::uint32_t>(sample));
    }
    used_ += 4;
}

int WavWriter::flush() noexcept {
    std::size_t written = 0;
    const int error = sink_->append(buffer_.data(), used_, written);
    data_bytes_on_disk_ += written;
    // Emptied after a failure as well: what did not get out is dropped, and samples_ falls back to
    // what the file holds.
    used_ = 0;
    if (error) {
        failed_ = error;
        samples_ = data_bytes_on_disk_ / 4;
    } else if (header_refresh_bytes_ > 0 && data_bytes_on_disk_ - header_bytes_ >= header_refresh_bytes_) {
        // A full buffer need not end on a frame: with six channels, 8192 bytes hold 341 frames of
        // 24 bytes, so the header states 8184. If the rewrite fails, header_bytes_ stays as it was
        // and the next flush tries again.
        const std::uint64_t whole = whole_frame_bytes(data_bytes_on_disk_);
        const auto header = wav_header(sample_rate_, channels_, whole / 4);
        if (sink_->write_at(0, header.data(), header.size()) == 0) header_bytes_ = whole;
    }
    return error;
}

// Answers only whether the file could be put in order. An earlier write failure that was cut back
// cleanly still gives 0 here and is found through error().
int WavWriter::finalize() noexcept {
    if (!failed_ && used_ > 0) flush();
    // A sink that writes later knows only now what reached the file.
    std::uint64_t appended = 0;
    int late_error = 0;
    // `appended` includes the header: 5000 bytes mean 4932 of data, which in stereo is cut to 4928
    // below, or 1232 samples. An error met earlier by an append keeps its place in failed_.
    if (sink_->settle(appended, late_error) && late_error) {
        if (!failed_) failed_ = late_error;
        data_bytes_on_disk_ =
            std::min(data_bytes_on_disk_, appended > wav_header_size ? appended - wav_header_size : 0);
    }
    if (failed_) {
        // Keep whole frames only; what follows them never fully arrived.
        data_bytes_on_disk_ = whole_frame_bytes(data_bytes_on_disk_);
        samples_ = data_bytes_on_disk_ / 4;
        if (const int error = sink_->truncate(wav_header_size + data_bytes_on_disk_)) return error;
    }
    const auto header = wav_header(sample_rate_, channels_, samples_);
    return sink_->write_at(0, header.data(), header.size());
}

// The source gives up its descriptor, so its destructor does not close the file the new reader
// uses.
WavReader::WavReader(WavReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      sample_rate_(other.sample_rate_),
      channels_(other.channels_),
      sample_count_(other.sample_count_),
      samples_read_(other.samples_read_) {}

WavReader::~WavReader() {
    if (fd_ >= 0) ::close(fd_);
}

Result<WavReader> WavReader::open(const std::filesystem::path& path) {
    // Holds the descriptor from here on, so each failing return below closes it.
    WavReader reader;
    reader.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (reader.fd_ < 0) return fail(os_error_text(errno));
    std::array<std::byte, wav_header_size> h{};
    const ssize_t got = read_fully(reader.fd_, h.data(), h.size());
    if (got < 0) return fail(os_error_text(errno));
    if (static_cast<std::size_t>(got) < h.size()) return fail("not a clip WAV file: header too short");
    // The chunks must stand at these exact offsets, so a WAV file with other chunks in between is
    // refused. The lengths are not checked, which lets repair_wav_lengths open a file that was
    // never finalised; its zero data length reads as no samples.
    const bool layout = has_tag(&h[0], "RIFF") && has_tag(&h[8], "WAVE") && has_tag(&h[12], "fmt ") &&
                        get_u32(&h[16]) == 40 && get_u16(&h[20]) == extensible_format && get_u16(&h[36]) == 22 &&
                        has_tag(&h[60], "data");
    if (!layout) return fail("not a clip WAV file: unexpected header layout");
    const bool float32 = get_u16(&h[34]) == 32 && get_u16(&h[38]) == 32 &&
                         std::memcmp(&h[44], float_subformat.data(), float_subformat.size()) == 0;
    if (!float32) return fail("not a clip WAV file: samples are not 32-bit float");
    reader.channels_ = get_u16(&h[22]);
    reader.sample_rate_ = get_u32(&h[24]);
    if (reader.channels_ == 0) return fail("not a clip WAV file: no channels");
    reader.sample_count_ = get_u32(&h[64]) / 4;
    return reader;
}

Result<std::size_t> WavReader::read(float* out, std::size_t capacity) {
    // Stops at the header's count, so bytes behind the stated data are never taken for samples.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, sample_count_ - samples_read_));
    if (want == 0) return std::size_t{0};
    auto* bytes = reinterpret_cast<std::byte*>(out);
    const ssize_t got = read_fully(fd_, bytes, want * 4);
    if (got < 0) return fail(os_error_text(errno));
    if (static_cast<std::size_t>(got) < want * 4) return fail("unexpected end of file");
    if constexpr (std::endian::native != std::endian::little) {
        // Converts in place: each sample's four bytes are read before the float is stored over
        // them.
        for (std::size_t i = 0; i < want; ++i) out[i] = std::bit_cast<float>(get_u32(bytes + 4 * i));
    }
    samples_read_ += want;
    return want;
}

Result<std::uint64_t> repair_wav_lengths(const std::filesystem::path& path) {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    {
        auto reader = WavReader::open(path);
        if (!reader.ok()) return fail(reader.error());
        sample_rate = reader.value().sample_rate();
        channels = reader.value().channels();
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    // Takes over the descriptor and closes it on every return.
    FileSink file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
    // The reader has already found 68 bytes and at least one channel, which this subtraction and
    // the remainder below depend on.
    const std::uint64_t held = static_cast<std::uint64_t>(st.st_size) - wav_header_size;
    const std::uint64_t frame_bytes = std::uint64_t{channels} * 4;
    // A stereo file of 1079 bytes holds 1011 of data; 3 belong to a torn frame, so 1008 bytes or
    // 252 samples stay and the file is cut to 1076. The upper limit keeps the lengths within their
    // 32-bit fields.
    const std::uint64_t samples = std::min(held - held % frame_bytes, wav_max_samples(channels) * std::uint64_t{4}) / 4;
    int error = file.truncate(wav_header_size + samples * 4);
    const auto header = wav_header(sample_rate, channels, samples);
    // Written after the cut and synced last, so success means that both have been handed to the
    // disk.
    if (!error) error = file.write_at(0, header.data(), header.size());
    if (!error) error = file.sync();
    if (error) return fail(os_error_text(error));
    return samples;
}

Result<WavContent> read_wav_file(const std::filesystem::path& path) {
    auto reader = WavReader::open(path);
    if (!reader.ok()) return fail(reader.error());
    WavContent content{reader.value().sample_rate(), reader.value().channels(), {}};
    content.samples.resize(static_cast<std::size_t>(reader.value().sample_count()));
    std::size_t at = 0;
    // Until the count is reached, a read brings at least one sample or fails, so the loop ends; a
    // file that is too short gives an error, not partial content.
    while (at < content.samples.size()) {
        auto got = reader.value().read(content.samples.data() + at, content.samples.size() - at);
        if (!got.ok()) return fail(got.error());
        at += got.value();
    }
    return content;
}

}  // namespace tarvo::session
