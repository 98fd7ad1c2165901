/*
 * Converts the stream's events to JSON text, and an analysed second back from a JSON value,
 * through their RecordTraits field lists.
 */
#include "src/records/stream_events.hpp"

namespace tarvo::records {

std::string serialize_analysis_result(const AnalysisResult& result) {
    return json::to_json(result);
}

Result<AnalysisResult> visit_analysis_result(const json::Value& value) {
    return json::from_value<AnalysisResult>(value);
}

std::string serialize_stream_status_event(const StreamStatusEvent& event) {
    return json::to_json(event);
}

}  // namespace tarvo::records
