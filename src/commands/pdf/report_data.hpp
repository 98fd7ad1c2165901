// The report data of a finished session: session_data.json moved over as it
// is, and four level statistics computed from session_data.csv, which is read
// row by row (a long session's file is never held whole).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/record.hpp"
#include "platform/sys/result.hpp"
#include "src/records/session_data.hpp"

namespace tarvo::commands {

struct SessionStatistics {
    std::optional<double> avg_db_a;  // energy mean of the usable dB(A) cells
    std::optional<double> avg_db_c;
    std::optional<double> max_db_a;
    std::optional<double> max_db_c;
    bool operator==(const SessionStatistics&) const = default;
};

// A clip as the report lists it: its stored record and the rate its own header
// states, by which its length is told (none when the file cannot be read).
struct ReportClip {
    std::string filename;
    std::uint64_t sample_count = 0;
    std::uint16_t channels = 0;
    std::string start_time;
    std::vector<std::uint64_t> overflow_event_indices;
    std::optional<std::uint32_t> sample_rate;
    bool operator==(const ReportClip&) const = default;
};

struct SessionPdfData {
    std::optional<std::string> name;
    std::string start_time;
    std::optional<std::string> end_time;
    double duration_secs = 0.0;
    std::filesystem::path folder_path;  // as stored in session_data.json
    std::uint64_t data_points = 0;      // the stored count, not the rows of the data file
    records::SessionConfig config;
    std::vector<records::OverflowEvent> overflow_events;
    std::vector<ReportClip> wav_files;
    SessionStatistics statistics;
    records::OverflowTimesData overflow_times;
    records::OctaveValues octave_offsets_a{};
    records::OctaveValues octave_offsets_c{};
    double blinking_offset_a = 0.0;
    double blinking_offset_c = 0.0;
    std::string venue_name;
    std::string room_name;
    std::uint64_t stream_invalid_seconds = 0;
    std::vector<records::StreamValidityEventData> stream_validity_events;
    std::optional<double> calibration_factor;
};

// From the dB(A) and dB(C) cells of the data rows, in row order. All four are
// none without a dB(A) value; the dB(C) pair also without a dB(C) value.
SessionStatistics session_statistics(const std::vector<double>& db_a, const std::vector<double>& db_c);

// A data-file cell as a level: a decimal number (sign, digits, fraction,
// exponent; nothing around it) that is finite and above -200 dB.
std::optional<double> level_cell(std::string_view cell);

// The command: fails with "Failed to read session_data.json: {}", "Failed to
// parse session_data.json: {}", "Failed to open CSV: {}" or "Failed to read
// CSV line: {}".
Result<SessionPdfData> get_session_pdf_data(const std::string& session_folder);

}  // namespace tarvo::commands

namespace tarvo::json {

template <>
struct RecordTraits<commands::SessionStatistics> {
    using R = commands::SessionStatistics;
    static constexpr std::string_view name = "SessionStatistics";
    static constexpr auto fields = std::make_tuple(field("avg_db_a", &R::avg_db_a), field("avg_db_c", &R::avg_db_c),
                                                   field("max_db_a", &R::max_db_a), field("max_db_c", &R::max_db_c));
};

template <>
struct RecordTraits<commands::ReportClip> {
    using R = commands::ReportClip;
    static constexpr std::string_view name = "ReportClip";
    static constexpr auto fields = std::make_tuple(
        field("filename", &R::filename), field_with<UsizeCodec>("sample_count", &R::sample_count),
        field("channels", &R::channels), field("start_time", &R::start_time),
        field_with<ListCodec<std::uint64_t, UsizeCodec>>("overflow_event_indices", &R::overflow_event_indices),
        field("sample_rate", &R::sample_rate));
};

template <>
struct RecordTraits<commands::SessionPdfData> {
    using R = commands::SessionPdfData;
    static constexpr std::string_view name = "SessionPdfData";
    static constexpr auto fields = std::make_tuple(
        field("name", &R::name), field("start_time", &R::start_time), field("end_time", &R::end_time),
        field("duration_secs", &R::duration_secs), field("folder_path", &R::folder_path),
        field("data_points", &R::data_points), field("config", &R::config),
        field("overflow_events", &R::overflow_events), field("wav_files", &R::wav_files),
        field("statistics", &R::statistics), field("overflow_times", &R::overflow_times),
        field("octave_offsets_a", &R::octave_offsets_a), field("octave_offsets_c", &R::octave_offsets_c),
        field("blinking_offset_a", &R::blinking_offset_a), field("blinking_offset_c", &R::blinking_offset_c),
        field("venue_name", &R::venue_name), field("room_name", &R::room_name),
        field("stream_invalid_seconds", &R::stream_invalid_seconds),
        field("stream_validity_events", &R::stream_validity_events),
        field("calibration_factor", &R::calibration_factor));
};

}  // namespace tarvo::json
