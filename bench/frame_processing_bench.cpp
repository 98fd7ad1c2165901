// Time of one analysed second in the session while a recording runs, after
// 900 s of frames (full 450-value histories, 900 data points): the overflow
// rules, the clip edges, the data-file row and the three events with the
// prediction. It runs once a second on the audio callback's thread, holding
// the session manager's lock, between two buffers of the capture stream.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <random>

#include "platform/host/app_handle.hpp"
#include "platform/sys/rfc3339.hpp"
#include "src/commands/states.hpp"
#include "src/session/frame.hpp"
#include "src/session/recording.hpp"

namespace {

using namespace tarvo;
namespace fs = std::filesystem;

struct RecordingFixture {
    RecordingFixture() {
        char pattern[] = "/tmp/tarvo-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        states->manage(session);
        {
            auto m = session->lock();
            // Events are serialised as for the page and then dropped.
            m->set_app_handle(host::AppHandle(states, [](host::Emission) {}));
            (void)m->start_recording("bench", folder, "Hall", "Room");
        }
        std::mt19937 generator(7);
        std::uniform_real_distribution<double> level(90.0, 101.0);
        const auto start = std::chrono::system_clock::now();
        for (int s = 0; s < 1900; ++s) {
            records::AnalysisResult f;
            f.timestamp = format_rfc3339_utc(start + std::chrono::seconds(s));
            f.db_per_band.fill(level(generator) - 5.0);
            f.db_a = f.instant_db_a = level(generator);
            f.db_c = f.instant_db_c = level(generator) + 10.0;
            f.secondary_db_a = 104.0;  // heading over the limit: the prediction bisects
            f.secondary_db_c = 110.0;
            frames.push_back(std::move(f));
        }
        for (int s = 0; s < 900; ++s) session->lock()->process_frame(frames[next()]);
    }
    ~RecordingFixture() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    std::size_t next() { return at++ % frames.size(); }

    fs::path folder;
    std::shared_ptr<host::StateRegistry> states = std::make_shared<host::StateRegistry>();
    std::shared_ptr<commands::SessionManagerState> session = std::make_shared<commands::SessionManagerState>();
    std::vector<records::AnalysisResult> frames;
    std::size_t at = 0;
};

void BM_FrameWhileRecording(benchmark::State& state) {
    RecordingFixture fixture;
    for (auto _ : state) {
        auto result = fixture.session->lock()->process_frame(fixture.frames[fixture.next()]);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_FrameWhileRecording)->Unit(benchmark::kMicrosecond);

}  // namespace
