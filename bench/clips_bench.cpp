// The overflow clip's writing: one buffer of 480 stereo frames (10 ms at
// 48 kHz) through write_sample while a clip is open, for a
// clip open for one second and for one open for an hour. The hour is really
// written (about 1.4 GB in a temporary folder, flushed to the disk before the
// measurement), so a cost that grew with the clip's length would show.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "src/session/clips.hpp"

namespace {

using namespace tarvo;

constexpr std::uint32_t sample_rate = 48000;
constexpr std::uint16_t channels = 2;
constexpr std::size_t buffer_samples = 480 * channels;

float tone(std::uint64_t i) {
    return static_cast<float>(i % 480) / 960.0f - 0.25f;
}

void BM_ClipWriteBuffer(benchmark::State& state) {
    const std::uint64_t open_seconds = static_cast<std::uint64_t>(state.range(0));
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvo-clips-bench-XXXXXX").string();
    const std::filesystem::path folder = ::mkdtemp(pattern.data());
    std::uint64_t fed = 0;
    {
        // Written on this thread: the clip's whole cost, which in the
        // program falls to the clip's writer thread (the callback only copies
        // into its queue), and which a set-up of an hour written at full
        // speed would otherwise outrun.
        session::ClipSeams seams = session::default_clip_seams();
        seams.write_on_own_thread = false;
        session::ClipRecorder clips(folder, sample_rate, channels, seams);
        for (; fed < 6ull * sample_rate * channels; ++fed) (void)clips.write_sample(tone(fed));
        (void)clips.on_frame(true, false, "2024-03-01T13:05:09+00:00");
        const std::uint64_t end = fed + open_seconds * sample_rate * channels;
        for (; fed < end; ++fed) (void)clips.write_sample(tone(fed));
        // Both cases start from the same page cache: the set-up's writes are
        // on the disk and out of memory, as the kernel would have them after
        // an hour. The measurement then sees the clip's length alone, not a
        // backlog of writes or a cache full of the set-up.
        const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        ::syncfs(folder_fd);
        ::close(folder_fd);
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const int fd = ::open(entry.path().c_str(), O_RDONLY);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }

        for (auto _ : state) {
            for (std::size_t i = 0; i < buffer_samples; ++i, ++fed) {
                benchmark::DoNotOptimize(clips.write_sample(tone(fed)));
            }
        }
        // Finishing an hour would copy it; without its raw file the worker
        // gives up at once.
        for (const auto& entry : std::filesystem::directory_iterator(folder)) std::filesystem::remove(entry.path());
    }
    std::filesystem::remove_all(folder);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * buffer_samples));
}
// Seconds the clip has been open (after its 5 s of pre-roll).
BENCHMARK(BM_ClipWriteBuffer)->Arg(1)->Arg(3600)->Iterations(50000)->Unit(benchmark::kNanosecond);

}  // namespace
