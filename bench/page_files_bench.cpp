// Page files are decompressed anew on every request; this measures what one
// request of a script bundle the size of the page's costs.

#include <benchmark/benchmark.h>
#include <brotli/encode.h>

#include <random>
#include <string>
#include <vector>

#include "app/page_files.hpp"

namespace {

// Script-like text: repeated identifiers with some noise, about 1.4 MB.
std::string bundle_like_text() {
    // The fixed seed gives the same text in each run, so timings of different runs compare.
    std::mt19937 random(7);
    const char* words[] = {"function", "return",  "const", "this.", "=>",  "analysis", "db_a",
                           "invoke(",  "listen(", "{",     "}",     ";\n", "0.5",      "payload"};
    std::string text;
    // The length is checked before each round, and a round adds at most 9 characters (8 of a word,
    // 1 letter), so the text ends between 1,400,000 and 1,400,008.
    while (text.size() < 1'400'000) {
        text += words[random() % std::size(words)];
        text += static_cast<char>('a' + random() % 26);
    }
    return text;
}

void BM_ResolveLargeScript(benchmark::State& state) {
    const std::string text = bundle_like_text();
    std::vector<std::uint8_t> blob(BrotliEncoderMaxCompressedSize(text.size()));
    std::size_t size = blob.size();
    // `size` goes in as the blob's capacity and comes back as the compressed length, so the blob
    // is cut to it before the asset takes its size.
    BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size, blob.data());
    blob.resize(size);
    // The asset only points into `blob`, and the record views the asset, so both stay alive for
    // the whole loop.
    const tarvo::app::EmbeddedAsset asset{"/assets/index-bench.js", blob.data(), blob.size()};
    tarvo::app::PageFileRecord record;
    record.embedded_assets = std::span(&asset, 1);
    for (auto _ : state) {
        auto response = record.resolve_request("/assets/index-bench.js");
        benchmark::DoNotOptimize(response);
    }
    // Counts the uncompressed text, so the rate shown is that of the script delivered.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ResolveLargeScript)->Unit(benchmark::kMillisecond);

void BM_ResolveMainPage(benchmark::State& state) {
    const tarvo::app::PageFileRecord record = tarvo::app::embedded_page_files();
    for (auto _ : state) {
        auto response = record.resolve_request("/");
        benchmark::DoNotOptimize(response);
    }
}
BENCHMARK(BM_ResolveMainPage);

}  // namespace
