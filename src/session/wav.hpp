// The overflow clips' WAV files: 32-bit IEEE float samples, little-endian,
// channels interleaved, behind a fixed 68-byte header in the extensible
// format. The writer is cheap enough for the audio callback: a sample is four
// bytes copied into an 8192-byte buffer that is part of the writer, and only a
// full buffer costs a system call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/sys/result.hpp"

namespace tarvo::session {

inline constexpr std::size_t wav_header_size = 68;
inline constexpr std::size_t wav_buffer_size = 8192;

// The largest number of samples a clip of `channels` can hold: its data
// length and its RIFF length (file length − 8) must both fit the header's
// unsigned 32-bit fields, and the clip ends on a whole frame.
std::uint64_t wav_max_samples(std::uint16_t channels);

// False for formats the header cannot describe: no channels, no rate, or a
// byte rate or block alignment beyond its fields.
bool wav_format_fits(std::uint32_t sample_rate, std::uint16_t channels);

// The header of a finished file of `sample_count` samples; without a count,
// the header of a file still being written (both lengths 0).
std::array<std::byte, wav_header_size> wav_header(std::uint32_t sample_rate, std::uint16_t channels,
                                                  std::optional<std::uint64_t> sample_count);

// Where a writer's bytes go. Every operation answers 0 or the error number;
// none allocates.
class WavSink {
public:
    virtual ~WavSink() = default;
    // Appends at the end; on failure `written` tells how many bytes got there.
    virtual int append(const std::byte* data, std::size_t size, std::size_t& written) noexcept = 0;
    virtual int write_at(std::uint64_t offset, const std::byte* data, std::size_t size) noexcept = 0;
    virtual int truncate(std::uint64_t size) noexcept = 0;
    // The bytes written so far are on the disk.
    virtual int sync() noexcept = 0;
    // A sink that writes later (on a thread of its own) waits until it has,
    // and tells how many bytes its appends left in the file and the first
    // error met; others answer false.
    virtual bool settle(std::uint64_t& /*appended*/, int& /*error*/) noexcept { return false; }
    // False when `path` no longer leads to this file: it, or a folder above
    // it, was deleted or moved. A sink that cannot tell answers true.
    virtual bool reachable_as(const std::filesystem::path& /*path*/) const noexcept { return true; }
};

// A file created for writing; the sink owns the descriptor.
class FileSink final : public WavSink {
public:
    explicit FileSink(int fd) : fd_(fd) {}
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    int append(const std::byte* data, std::size_t size, std::size_t& written) noexcept override;
    int write_at(std::uint64_t offset, const std::byte* data, std::size_t size) noexcept override;
    int truncate(std::uint64_t size) noexcept override;
    int sync() noexcept override;
    bool reachable_as(const std::filesystem::path& path) const noexcept override;

private:
    int fd_;
};

// Creates `path` for writing; a file of that name already there is an
// error (EEXIST), never truncated. Answers the error number on failure.
Result<std::unique_ptr<WavSink>, int> create_file_exclusively(const std::filesystem::path& path);

class WavWriter {
public:
    WavWriter(std::unique_ptr<WavSink> sink, std::uint32_t sample_rate, std::uint16_t channels);
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Writes the header with zero lengths; answers the error number.
    int start() noexcept;

    // From now on, each time another `bytes` of samples have reached the
    // file, the header's lengths are brought up to the whole frames there, so
    // a file left by a crash plays for (nearly) all it holds. One small
    // positioned write each time; a failure of it is left to the next one.
    void refresh_header_every(std::uint64_t bytes) noexcept { header_refresh_bytes_ = bytes; }

    // Answers 0 or the error number of the failed write. After a failure the
    // writer writes nothing more and answers that error again.
    int write_sample(float sample) noexcept {
        if (failed_) return failed_;
        store_sample(sample);
        ++samples_;
        if (used_ == buffer_.size()) return flush();
        return 0;
    }

    // Writes out the buffer and fills in the header's lengths. After a failed
    // write the file is cut back to the whole frames that reached it, so the
    // header always describes exactly the samples in the file.
    int finalize() noexcept;

    // Makes what was finalised durable.
    int sync() noexcept { return sink_->sync(); }

    // Samples handed to the writer (after a failure: those on disk).
    std::uint64_t sample_count() const { return samples_; }
    std::uint32_t sample_rate() const { return sample_rate_; }
    std::uint16_t channels() const { return channels_; }
    int error() const { return failed_; }

private:
    void store_sample(float sample) noexcept;
    int flush() noexcept;
    std::uint64_t whole_frame_bytes(std::uint64_t bytes) const noexcept;

    std::unique_ptr<WavSink> sink_;
    std::uint32_t sample_rate_;
    std::uint16_t channels_;
    std::array<std::byte, wav_buffer_size> buffer_{};
    std::size_t used_ = 0;
    std::uint64_t data_bytes_on_disk_ = 0;
    std::uint64_t header_refresh_bytes_ = 0;  // 0: lengths written only by finalize
    std::uint64_t header_bytes_ = 0;          // data length the header last stated
    std::uint64_t samples_ = 0;
    int failed_ = 0;
};

// Reads the samples of a file in the format above, a block at a time.
class WavReader {
public:
    WavReader(const WavReader&) = delete;
    WavReader& operator=(const WavReader&) = delete;
    WavReader(WavReader&& other) noexcept;
    WavReader& operator=(WavReader&&) = delete;
    ~WavReader();

    // Fails with the system's error text, or a text naming what in the header
    // is not the clips' format.
    static Result<WavReader> open(const std::filesystem::path& path);

    std::uint32_t sample_rate() const { return sample_rate_; }
    std::uint16_t channels() const { return channels_; }
    std::uint64_t sample_count() const { return sample_count_; }

    // Up to `capacity` of the next samples into `out`; 0 at the end. A file shorter
    // than its header says fails with "unexpected end of file".
    Result<std::size_t> read(float* out, std::size_t capacity);

private:
    WavReader() = default;
    int fd_ = -1;
    std::uint32_t sample_rate_ = 0;
    std::uint16_t channels_ = 0;
    std::uint64_t sample_count_ = 0;
    std::uint64_t samples_read_ = 0;
};

// Gives a clip file whose writer never finalised it (its process died) the
// lengths of the whole frames it holds, cutting off a torn frame at its end;
// answers that sample count. Fails with the system's error text, or the
// reader's when the header is not a clip header.
Result<std::uint64_t> repair_wav_lengths(const std::filesystem::path& path);

// A whole file's format and samples, for tests and checks.
struct WavContent {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::vector<float> samples;
};
Result<WavContent> read_wav_file(const std::filesystem::path& path);

}  // namespace tarvo::session
