#include "src/session/clip_finisher.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "platform/sys/fatal.hpp"
#include "platform/sys/log.hpp"
#include "platform/sys/paths.hpp"
#include "platform/sys/whole_file.hpp"
#include "src/session/queued_sink.hpp"

namespace tarvo::session {

namespace {

constexpr float target_peak = 0.891f;      // about −1 dB of full scale
constexpr std::size_t read_block = 16384;  // samples per read of the raw file

Error with_cause(const char* what, const std::string& cause) {
    return Error{std::string(what) + cause};
}

// Runs `each` over every sample of the raw file; `each` answers 0 or the
// error number of a failed write.
template <class Each>
Status for_each_sample(WavReader& reader, std::vector<float>& block, Each each) {
    for (;;) {
        auto got = reader.read(block.data(), block.size());
        if (!got.ok()) return fail(with_cause("Failed to read sample: ", got.error().message));
        if (got.value() == 0) return {};
        for (std::size_t i = 0; i < got.value(); ++i) {
            if (const int error = each(block[i])) return fail(with_errno("Failed to write normalized sample: ", error));
        }
    }
}

}  // namespace

float clip_gain(float peak) {
    return peak > 0.0f ? target_peak / peak : 1.0f;
}

float normalized_sample(float sample, float gain) {
    const float y = sample * gain;
    if (std::isnan(y)) return 0.0f;
    return std::min(1.0f, std::max(-1.0f, y));
}

Result<records::WavFileInfo> normalize_raw_file(const std::filesystem::path& raw_path,
                                                const std::filesystem::path& final_path, const CreateClipFile& create) {
    auto first = WavReader::open(raw_path);
    if (!first.ok()) return fail(with_cause("Failed to open raw WAV for normalization: ", first.error().message));
    std::vector<float> block(read_block);
    float peak = 0.0f;
    Status scanned = for_each_sample(first.value(), block, [&](float x) {
        if (std::isfinite(x)) peak = std::max(peak, std::fabs(x));
        return 0;
    });
    if (!scanned.ok()) return fail(scanned.error());
    const float gain = clip_gain(peak);

    auto second = WavReader::open(raw_path);
    if (!second.ok()) return fail(with_cause("Failed to reopen raw WAV: ", second.error().message));
    auto sink = create(final_path);
    if (!sink.ok()) return fail(with_errno("Failed to create normalized WAV: ", sink.error()));
    // A final file that was not completed goes again (it was created here,
    // exclusively): a clip that failed is its raw file alone, never a
    // partial file under a clip's name.
    struct PartialFinal {
        const std::filesystem::path& path;
        bool done = false;
        ~PartialFinal() {
            if (!done) ::unlink(path.c_str());
        }
    } partial{final_path};
    WavWriter out(std::move(sink).value(), second.value().sample_rate(), second.value().channels());
    if (const int error = out.start()) return fail(with_errno("Failed to create WAV writer: ", error));
    Status copied =
        for_each_sample(second.value(), block, [&](float x) { return out.write_sample(normalized_sample(x, gain)); });
    if (!copied.ok()) return fail(copied.error());
    if (const int error = out.finalize()) return fail(with_errno("Failed to finalize normalized WAV: ", error));
    // The final file must be on the disk before the raw one goes.
    if (const int error = out.sync()) return fail(with_errno("Failed to finalize normalized WAV: ", error));

    if (::unlink(raw_path.c_str()) != 0) return fail(with_errno("Failed to delete raw WAV: ", errno));
    partial.done = true;
    return records::WavFileInfo{final_path.filename().string(), out.sample_count(), out.channels(), {}, {}};
}

namespace {

// The finishing of a clip whose raw file is whole: its final file, listed
// under the clip's name and start, and what it lost to a failed write.
void finish_whole_raw_file(FinishedClip& finished, const FinishedClip::Unfinished& clip, const CreateClipFile& create) {
    const std::string filename = clip.final_path.filename().string();
    auto result = normalize_raw_file(clip.raw_path, clip.final_path, create);
    if (!result.ok()) {
        finished.error = Error{filename + ": " + result.error().message};
        finished.unfinished = clip;
        return;
    }
    // Listed with what reached its file; the rest of it is lost.
    if (clip.write_error) {
        finished.loss =
            Error{"Overflow clip " + filename + " ends early, after " + std::to_string(result.value().sample_count) +
                  " samples: " + sample_write_error(clip.write_error).message};
        log::err(finished.loss->message);
    }
    finished.file = std::move(result).value();
    finished.file->start_time = clip.start_time;
    finished.error.reset();
    finished.unfinished.reset();
}

}  // namespace

Result<records::WavFileInfo> normalize_clip(RawClip& clip, const CreateClipFile& create) {
    if (const int error = clip.writer.finalize()) return fail(with_errno("Failed to finalize raw WAV: ", error));
    auto file = normalize_raw_file(clip.raw_path, clip.final_path, create);
    if (!file.ok()) return file;
    file.value().filename = clip.filename;
    file.value().start_time = clip.start_time;
    return file;
}

ClipFinisher::ClipFinisher(CreateClipFile create) : create_(std::move(create)) {
    if (::sem_init(&wake_, 0, 0) != 0) panic("clip finisher: semaphore unavailable");
    worker_ = spawn_thread([this] { run(); });
}

ClipFinisher::~ClipFinisher() {
    if (worker_.joinable()) wait_for_all();
    ::sem_destroy(&wake_);
}

void ClipFinisher::hand_over(std::unique_ptr<RawClip> clip) noexcept {
    RawClip* node = clip.release();
    unfinished_.fetch_add(1, std::memory_order_acq_rel);
    node->next = waiting_.load(std::memory_order_relaxed);
    while (!waiting_.compare_exchange_weak(node->next, node, std::memory_order_release, std::memory_order_relaxed)) {
    }
    ::sem_post(&wake_);
}

std::vector<FinishedClip> ClipFinisher::wait_for_all() {
    stopping_.store(true, std::memory_order_release);
    ::sem_post(&wake_);
    if (worker_.joinable()) worker_.join();
    std::lock_guard lock(done_mutex_);
    std::vector<FinishedClip> done = std::move(done_);
    done_.clear();
    for (FinishedClip& finished : done) {
        if (!finished.unfinished) continue;
        const FinishedClip::Unfinished clip = *finished.unfinished;
        finish_whole_raw_file(finished, clip, create_);
        if (finished.file) log::err("Finished the overflow clip " + quoted_path(clip.final_path) + " at the stop");
    }
    std::sort(done.begin(), done.end(), [](const auto& a, const auto& b) { return a.sequence < b.sequence; });
    return done;
}

void ClipFinisher::run() {
    for (;;) {
        while (::sem_wait(&wake_) != 0 && errno == EINTR) {
        }
        // Read before taking the clips: whatever was handed over before the
        // stop is then among them.
        const bool last_round = stopping_.load(std::memory_order_acquire);
        finish_waiting();
        if (last_round) return;
    }
}

void ClipFinisher::finish_waiting() {
    RawClip* newest_first = waiting_.exchange(nullptr, std::memory_order_acquire);
    std::vector<std::unique_ptr<RawClip>> clips;
    for (RawClip* c = newest_first; c; c = c->next) clips.emplace_back(c);
    for (auto it = clips.rbegin(); it != clips.rend(); ++it) {
        RawClip& clip = **it;
        FinishedClip finished{clip.sequence, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
        if (const int error = clip.writer.finalize()) {
            finished.error = Error{clip.filename + ": " + with_errno("Failed to finalize raw WAV: ", error).message};
        } else {
            // The write error is known once the clip's writes are done.
            finish_whole_raw_file(finished, {clip.raw_path, clip.final_path, clip.start_time, clip.writer.error()},
                                  create_);
        }
        it->reset();  // closes the clip's files before the next one
        std::lock_guard lock(done_mutex_);
        done_.push_back(std::move(finished));
        unfinished_.fetch_sub(1, std::memory_order_acq_rel);
    }
}

}  // namespace tarvo::session
