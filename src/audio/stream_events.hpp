// The two events of the capture stream: "analysis", one analysed second, and
// "stream_status", a change of the input's validity.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "platform/json/record.hpp"
#include "platform/json/json.hpp"
#include "platform/sys/result.hpp"
#include "src/audio/octave_bands.hpp"

namespace tarvo::audio {

// One analysed second as the page sees it. A band level that is absent or not
// finite is written as 0.0; the other levels are null when absent.
struct AnalysisResult {
    std::string timestamp;
    records::OctaveValues db_per_band{};
    std::optional<double> db_a;
    std::optional<double> db_c;
    std::optional<double> peak_db;
    std::optional<double> secondary_db_a;
    std::optional<double> secondary_db_c;
    std::optional<double> instant_db_a;
    std::optional<double> instant_db_c;
    bool operator==(const AnalysisResult&) const = default;
};

// The result of one block: the frame itself and the levels over the global,
// per-band and secondary integration durations.
AnalysisResult make_analysis_result(const AnalysisFrame& frame, const IntegratedLevels& global,
                                    const IntegratedLevels& per_band, const IntegratedLevels& secondary);

std::string serialize_analysis_result(const AnalysisResult& result);

// Reads the record back from the value the page returns.
Result<AnalysisResult> visit_analysis_result(const json::Value& value);

inline constexpr const char* event_analysis = "analysis";
inline constexpr const char* event_stream_status = "stream_status";

struct StreamStatusEvent {
    bool valid = false;
    std::string reason;  // "connected", "no_samples", "stream_error" or "stopped"
};

std::string serialize_stream_status_event(const StreamStatusEvent& event);

}  // namespace tarvo::audio

namespace tarvo::json {

template <>
struct RecordTraits<audio::AnalysisResult> {
    static constexpr std::string_view name = "AnalysisResult";
    static constexpr auto fields =
        std::make_tuple(field("timestamp", &audio::AnalysisResult::timestamp),
                        field("db_per_band", &audio::AnalysisResult::db_per_band),
                        field("db_a", &audio::AnalysisResult::db_a, Presence::optional),
                        field("db_c", &audio::AnalysisResult::db_c, Presence::optional),
                        field("peak_db", &audio::AnalysisResult::peak_db, Presence::optional),
                        field("secondary_db_a", &audio::AnalysisResult::secondary_db_a, Presence::optional),
                        field("secondary_db_c", &audio::AnalysisResult::secondary_db_c, Presence::optional),
                        field("instant_db_a", &audio::AnalysisResult::instant_db_a, Presence::optional),
                        field("instant_db_c", &audio::AnalysisResult::instant_db_c, Presence::optional));
};

template <>
struct RecordTraits<audio::StreamStatusEvent> {
    static constexpr std::string_view name = "StreamStatusEvent";
    static constexpr auto fields = std::make_tuple(field("valid", &audio::StreamStatusEvent::valid),
                                                   field("reason", &audio::StreamStatusEvent::reason));
};

}  // namespace tarvo::json
