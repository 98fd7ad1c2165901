// Finishing a raw overflow clip of one minute (48 kHz stereo, 23 MB): the
// stop's way, a normalised copy written beside it, against the completion's
// way after a crash, in the clip's own file with an undo file per 1 MiB
// block (each block synced twice, and the undo file renamed into place).
// Both read the clip twice and sync what they wrote; the set-up writes a
// fresh raw clip before each run, out of the measurement.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include "src/session/clip_finisher.hpp"
#include "src/session/clip_in_place.hpp"
#include "src/session/wav.hpp"

namespace {

using namespace tarvo;
namespace fs = std::filesystem;

constexpr std::uint64_t clip_samples = 60ull * 48000 * 2;

void write_raw_clip(const fs::path& path) {
    session::WavWriter writer(std::move(session::create_file_exclusively(path)).value(), 48000, 2);
    (void)writer.start();
    for (std::uint64_t i = 0; i < clip_samples; ++i) (void)writer.write_sample(0.25f * std::sin(0.01f * (i % 628)));
    (void)writer.finalize();
}

void BM_FinishClip(benchmark::State& state) {
    const bool in_place = state.range(0) == 1;
    std::string pattern = (fs::temp_directory_path() / "tarvo-finish-bench-XXXXXX").string();
    const fs::path folder = ::mkdtemp(pattern.data());
    const fs::path raw = folder / "raw-overflow_2026-03-01_19-10-00.wav";
    const fs::path final_path = folder / "overflow_2026-03-01_19-10-00.wav";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(final_path);
        write_raw_clip(raw);
        state.ResumeTiming();
        auto done = in_place ? session::normalize_raw_file_in_place(raw, final_path)
                             : session::normalize_raw_file(raw, final_path, session::create_file_exclusively);
        if (!done.ok()) state.SkipWithError(done.error().message.c_str());
    }
    fs::remove_all(folder);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * clip_samples * 4));
}
// 0: a copy beside the clip; 1: in the clip's own file.
BENCHMARK(BM_FinishClip)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
