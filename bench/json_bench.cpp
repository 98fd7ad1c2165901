// Command arguments arrive as parsed objects whose repeated keys are dropped
// (the last one counts) before the record reads them in key order; this
// measures that for an argument object with very many keys.

#include <benchmark/benchmark.h>

#include <string>

#include "platform/json/record.hpp"
#include "src/records/app_config.hpp"

namespace {

void BM_DecodeArgumentWithManyKeys(benchmark::State& state) {
    const auto keys = static_cast<std::size_t>(state.range(0));
    std::string text = "{";
    for (std::size_t i = 0; i < keys; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += "\"time_ranges\":[]}";
    const tarvo::json::Value args = tarvo::json::parse(text).value();
    for (auto _ : state) {
        auto decoded = tarvo::json::from_value<tarvo::records::SessionConfig>(args);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys));
}
BENCHMARK(BM_DecodeArgumentWithManyKeys)->Arg(1000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
