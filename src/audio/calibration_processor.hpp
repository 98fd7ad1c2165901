// Calibration capture: a stream of its own on one input device, every sample
// through an uncalibrated level analyser, the 1 kHz band energy averaged over
// the requested duration and turned into a band-calibration profile. Progress
// and the result go to the page as events; a keeper thread releases the
// device after completion or a time-out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/audio_host.hpp"
#include "platform/host/app_handle.hpp"
#include "platform/json/record.hpp"
#include "src/audio/octave_bands.hpp"
#include "src/records/calibration_profile.hpp"

namespace tarvo::audio {

struct CalibrationProgress {
    double progress = 0.0;                // 0 to 1
    double current_1khz_level = 0.0;      // the frame's 1 kHz band energy, not a level in dB
    std::uint64_t samples_collected = 0;  // frames measured so far
};

struct CalibrationComplete {
    records::BandCalibrationProfile profile;
};

struct CalibrationError {
    std::string error;
};

// The calibration's own accumulation: samples gathered into one-second blocks
// for an uncalibrated analyser, each block stamped with the time it completed.
class CalibrationBlocks {
public:
    explicit CalibrationBlocks(double sample_rate);

    const Analyzer& analyzer() const { return analyzer_; }
    std::size_t pending_samples() const { return pending_.size(); }

    // At each completed block, its frame and the levels integrated over the
    // newest 10 frames; writes the warning at the first block with samples
    // taken as silence.
    std::optional<std::pair<AnalysisFrame, IntegratedLevels>> push_calibration_sample(double sample);

private:
    Analyzer analyzer_;
    std::vector<float> pending_;
};

inline constexpr const char* calibration_no_signal_text =
    "No audio signal detected at 1 kHz. Make sure the calibrator is switched on, set to its level and held firmly "
    "against the microphone; that the chosen input device is the one the microphone is connected to; and that the "
    "microphone's cable is plugged in and the input is neither muted nor turned down in the system's sound settings.";

// Samples to collect: duration * rate, truncated; 0 for a negative or
// non-numeric product; the largest count for one beyond it.
std::uint64_t calibration_target_samples(double duration_seconds, double sample_rate);

// How long the keeper waits for completion, in whole milliseconds: 1.5 times
// the duration, truncated and saturated like the target. It counts from the
// stream's first buffer (and allows as long again for that buffer to come).
std::uint64_t calibration_timeout_ms(double duration_seconds);

// Opens the device ("default": the host's default input device, else the
// first input device of exactly that name), starts the calibration stream and
// its keeper, and returns at once; the error text when it could not start.
// A null host has no devices.
Status start_calibration_capture(const host::AppHandle& app, const std::shared_ptr<audio::Host>& host,
                                 const std::string& device_name, double reference_level_db, double duration_seconds);

}  // namespace tarvo::audio

namespace tarvo::json {

template <>
struct RecordTraits<audio::CalibrationProgress> {
    static constexpr std::string_view name = "CalibrationProgress";
    static constexpr auto fields =
        std::make_tuple(field("progress", &audio::CalibrationProgress::progress),
                        field("current_1khz_level", &audio::CalibrationProgress::current_1khz_level),
                        field("samples_collected", &audio::CalibrationProgress::samples_collected));
};

template <>
struct RecordTraits<audio::CalibrationComplete> {
    static constexpr std::string_view name = "CalibrationComplete";
    static constexpr auto fields = std::make_tuple(field("profile", &audio::CalibrationComplete::profile));
};

template <>
struct RecordTraits<audio::CalibrationError> {
    static constexpr std::string_view name = "CalibrationError";
    static constexpr auto fields = std::make_tuple(field("error", &audio::CalibrationError::error));
};

}  // namespace tarvo::json
