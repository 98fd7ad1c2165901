// The two events of the capture stream: "analysis", one analysed second, and
// "stream_status", a change of the input's validity.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "platform/json/json.hpp"
#include "platform/json/record.hpp"
#include "platform/sys/result.hpp"
#include "src/records/octave_values.hpp"

namespace tarvo::records {

// One analysed second as the page sees it. A band level that is absent or not
// finite is written as 0.0; the other levels are null when absent.
struct AnalysisResult {
    std::string timestamp;
    OctaveValues db_per_band{};
    std::optional<double> db_a;
    std::optional<double> db_c;
    std::optional<double> peak_db;
    std::optional<double> secondary_db_a;
    std::optional<double> secondary_db_c;
    std::optional<double> instant_db_a;
    std::optional<double> instant_db_c;
    bool operator==(const AnalysisResult&) const = default;
};

std::string serialize_analysis_result(const AnalysisResult& result);

// Reads the record back from the value the page returns.
Result<AnalysisResult> visit_analysis_result(const json::Value& value);

inline constexpr const char* event_analysis = "analysis";
inline constexpr const char* event_stream_status = "stream_status";

struct StreamStatusEvent {
    bool valid = false;
    // "connected", "no_samples", "stream_error" (the device's stream failed),
    // "server_lost" (the sound server went away) or "stopped"
    std::string reason;
    // From when it holds, as the session records it (RFC 3339, UTC): where
    // the analysed seconds end for a loss or a stop, the first sample heard
    // again for "connected". Not when the change was noticed: a silent input
    // is noticed seconds after it stopped.
    std::string at;
};

std::string serialize_stream_status_event(const StreamStatusEvent& event);

}  // namespace tarvo::records

namespace tarvo::json {

template <>
struct RecordTraits<records::AnalysisResult> {
    static constexpr std::string_view name = "AnalysisResult";
    static constexpr auto fields =
        std::make_tuple(field("timestamp", &records::AnalysisResult::timestamp),
                        field("db_per_band", &records::AnalysisResult::db_per_band),
                        field("db_a", &records::AnalysisResult::db_a, Presence::optional),
                        field("db_c", &records::AnalysisResult::db_c, Presence::optional),
                        field("peak_db", &records::AnalysisResult::peak_db, Presence::optional),
                        field("secondary_db_a", &records::AnalysisResult::secondary_db_a, Presence::optional),
                        field("secondary_db_c", &records::AnalysisResult::secondary_db_c, Presence::optional),
                        field("instant_db_a", &records::AnalysisResult::instant_db_a, Presence::optional),
                        field("instant_db_c", &records::AnalysisResult::instant_db_c, Presence::optional));
};

template <>
struct RecordTraits<records::StreamStatusEvent> {
    static constexpr std::string_view name = "StreamStatusEvent";
    static constexpr auto fields = std::make_tuple(field("valid", &records::StreamStatusEvent::valid),
                                                   field("reason", &records::StreamStatusEvent::reason),
                                                   field("at", &records::StreamStatusEvent::at));
};

}  // namespace tarvo::json
