// Packaging and signing a one-hour session with ten overflow clips, as the
// report saving does it: the clips zipped into session.zip, then the
// signature over every session file and every clip read back from the
// archive. Each run happens in a child process so that its peak memory can be
// read on its own (peak_rss_mib); the clips are far larger than that.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "src/sync/package.hpp"
#include "tests/support/session_fixture.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int clip_count = 10;
constexpr std::uint32_t rate = 48000;
constexpr std::uint16_t channels = 2;
constexpr std::uint64_t clip_seconds = 60;

fs::path make_hour_session() {
    char pattern[] = "/tmp/tarvo-bench-XXXXXX";
    const fs::path folder = fs::path(::mkdtemp(pattern)) / "session";
    std::vector<std::string> rows;
    for (int s = 0; s < 3600; ++s) rows.push_back(tarvo::test::csv_row(s % 7 ? "78.25" : "96.50", "88.10", s));
    tarvo::test::SessionFolderSpec spec;
    spec.rows = rows;
    spec.clips = {};
    spec.report = std::string(250 * 1024, 'p');
    tarvo::test::make_session_folder(folder, spec);
    // Music with some noise: it compresses as little as real clips do.
    std::mt19937 noise(7);
    std::normal_distribution<float> hiss(0.0f, 0.02f);
    for (int c = 0; c < clip_count; ++c) {
        char name[64];
        std::snprintf(name, sizeof name, "overflow_2026-03-01_19-%02d-00.wav", c * 5);
        tarvo::test::write_wav(folder / name, channels, rate, clip_seconds * rate, [&](std::uint64_t f, unsigned ch) {
            const double t = static_cast<double>(f) / rate;
            return static_cast<float>(0.4 * std::sin(2 * M_PI * (110.0 + 40 * ch) * t) *
                                      (0.6 + 0.4 * std::sin(2 * M_PI * 0.5 * t))) +
                   hiss(noise);
        });
    }
    return folder;
}

void BM_PackageAndSignOneHourSession(benchmark::State& state) {
    static const fs::path folder = make_hour_session();
    long peak_kib = 0;
    for (auto _ : state) {
        fs::remove(folder / "session.zip");
        const pid_t child = ::fork();
        if (child == 0) {
            const bool ok = tarvo::sync::zip_session_wavs(folder, folder / "session.zip").ok() &&
                            tarvo::sync::compute_session_hmac(folder, "bench-credential").ok();
            std::_Exit(ok ? 0 : 1);
        }
        int status = 0;
        struct rusage usage {};
        ::wait4(child, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("packaging failed");
        peak_kib = std::max(peak_kib, usage.ru_maxrss);
    }
    std::uintmax_t clip_bytes = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().extension() == ".wav") clip_bytes += e.file_size();
    }
    state.counters["peak_rss_mib"] = static_cast<double>(peak_kib) / 1024.0;
    state.counters["clips_mib"] = static_cast<double>(clip_bytes) / (1024.0 * 1024.0);
    state.counters["zip_mib"] = static_cast<double>(fs::file_size(folder / "session.zip")) / (1024.0 * 1024.0);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * clip_bytes));
}
BENCHMARK(BM_PackageAndSignOneHourSession)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
