// Finishing overflow clips on a worker thread of their own. Finishing reads
// the raw clip twice and writes it again peak-normalised; an hour of 48 kHz
// stereo is over a gigabyte, so neither the audio callback nor any holder of
// the session manager's lock may wait for it. Handing a clip over is a
// lock-free push and a semaphore post: no allocation, no waiting.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/result.hpp"
#include "src/records/session_data.hpp"
#include "src/session/wav.hpp"

namespace tarvo::session {

// Creates a clip file exclusively; the error number on failure.
using CreateClipFile = std::function<Result<std::unique_ptr<WavSink>, int>(const std::filesystem::path&)>;

// A clip whose raw file is being (or has been) written.
struct RawClip {
    RawClip(std::unique_ptr<WavSink> sink, std::uint32_t sample_rate, std::uint16_t channels)
        : writer(std::move(sink), sample_rate, channels) {}

    RawClip* next = nullptr;     // link while waiting for the worker
    std::uint64_t sequence = 0;  // clips finish in any order but are listed by their start
    WavWriter writer;
    std::string filename;  // "overflow_<local time>[_<n>].wav"
    std::filesystem::path raw_path;
    std::filesystem::path final_path;
    std::string start_time;  // timestamp of the frame that opened the clip
};

// The peak of the clip's finite samples scaled to 0.891 of full scale: a
// sample that is not a number becomes 0.0, an infinite one full scale.
float clip_gain(float peak);
float normalized_sample(float sample, float gain);

// Writes the peak-normalised copy of a raw clip whose header states its
// lengths as `final_path` (created with `create`), syncs it and deletes the
// raw file. On failure the raw file stays and a final file begun is removed.
// The answer names the final file; its start time is left empty.
Result<records::WavFileInfo> normalize_raw_file(const std::filesystem::path& raw_path,
                                                const std::filesystem::path& final_path, const CreateClipFile& create);

// Finalises the raw file, writes the normalised final file beside it and
// deletes the raw file. On failure the raw file stays and a final file begun
// is removed.
Result<records::WavFileInfo> normalize_clip(RawClip& clip, const CreateClipFile& create);

// What finishing one clip came to: a listed clip or an error naming the
// clip. A clip that lost samples to a failed write is listed with what
// reached its file, and the loss goes to the log and to `loss`.
struct FinishedClip {
    std::uint64_t sequence = 0;
    std::optional<records::WavFileInfo> file;
    std::optional<Error> error;
    std::optional<Error> loss;
    // A clip whose whole raw file stays because its final file could not be
    // made (a disk full for a while): finished once more at the stop.
    struct Unfinished {
        std::filesystem::path raw_path;
        std::filesystem::path final_path;
        std::string start_time;
        int write_error = 0;
    };
    std::optional<Unfinished> unfinished;
};

class ClipFinisher {
public:
    explicit ClipFinisher(CreateClipFile create);
    ~ClipFinisher();  // finishes what was handed over
    ClipFinisher(const ClipFinisher&) = delete;
    ClipFinisher& operator=(const ClipFinisher&) = delete;

    // Never waits.
    void hand_over(std::unique_ptr<RawClip> clip) noexcept;
    // Clips handed over and not yet finished: those waiting for the disk.
    std::size_t unfinished() const noexcept { return unfinished_.load(std::memory_order_acquire); }

    // Waits until every clip handed over is finished and ends the worker;
    // nothing may be handed over afterwards. A clip whose finishing failed
    // after its raw file was whole is tried once more: the disk may have room
    // again by now. The clips come in the order of their sequence numbers.
    std::vector<FinishedClip> wait_for_all();

private:
    void run();
    void finish_waiting();

    CreateClipFile create_;
    std::atomic<RawClip*> waiting_{nullptr};  // newest first
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> unfinished_{0};
    sem_t wake_;
    std::mutex done_mutex_;
    std::vector<FinishedClip> done_;
    std::thread worker_;
};

}  // namespace tarvo::session
