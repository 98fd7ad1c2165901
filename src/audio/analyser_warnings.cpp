/*
 * Compares the analyser's own counts and logs what they show, keeping no state of its own.
 */
#include "src/audio/analyser_warnings.hpp"

#include "platform/sys/log.hpp"

namespace tarvo::audio {

void log_bands_beyond_nyquist(const Analyzer& analyzer) {
    for (std::size_t band = analyzer.analysed_bands(); band < band_count; ++band)
        log::err(band_beyond_nyquist_warning(band, analyzer.sample_rate()));
}

void log_first_non_finite_block(const Analyzer& analyzer, std::uint64_t before) {
    const std::uint64_t now = analyzer.non_finite_samples();
    // Before 0 and now 5 logs 5; before 5 and now 8 stays quiet.
    if (before != 0 || now == before) return;
    log::err(non_finite_samples_warning(now - before, analyzer.frames().newest(0).timestamp));
}

}  // namespace tarvo::audio
