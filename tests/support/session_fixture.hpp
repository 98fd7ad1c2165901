// Session folders as the recording leaves them, made by the tests
// themselves: session_data.json through the session records' own encoder,
// session_data.csv in the recording's row format and 32-bit float WAV clips
// with the recording's 68-byte header, written in blocks (a clip may be large).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/records/session_data.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/pdf_document.hpp"

namespace tarvo::test {

// Builds the contents of a session folder piece by piece and puts them on disk. csv_row and
// csv_text assemble the data file's text, session_data fills one fixed record, and write_wav
// streams samples from a callback; make_session_folder joins their results in a folder. The header
// string here sets the column order that csv_row has to follow cell by cell, 25 names for 25
// cells. swap_csv_columns works on finished text, so it can reorder what csv_text returned before
// a test writes it out.
inline constexpr const char* csv_header =
    "date,time,63Hz,125Hz,250Hz,500Hz,1kHz,2kHz,4kHz,8kHz,dBA,dBC,overflow_63Hz(sec),overflow_125Hz(sec),"
    "overflow_250Hz(sec),overflow_500Hz(sec),overflow_1kHz(sec),overflow_2kHz(sec),overflow_4kHz(sec),"
    "overflow_8kHz(sec),overflow_dBA(sec),overflow_dBC(sec),blinking_overflow_dBA(sec),blinking_overflow_dBC(sec),"
    "stream_valid";

// One data row with the given dB(A) and dB(C) cells as written.
inline std::string csv_row(const std::string& db_a, const std::string& db_c, int second = 0) {
    char time[16];
    // 3661 becomes 01:01:01. The hour wraps at 24 while the date stays fixed, so 86400 gives
    // 00:00:00 of the same day again.
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", second / 3600 % 24, second / 60 % 60, second % 60);
    return std::string("2026-03-01,") + time + ",60.00,61.50,62.25,63.40,64.00,65.00,66.00,67.00," + db_a + "," + db_c +
           ",0.0,0.0,12.0,0.0,0.0,0.0,0.0,0.0,3.0,0.0,0.0,0.0,1";
}

inline std::string csv_text(const std::vector<std::string>& rows, const std::string& venue = "Hall",
                            const std::string& room = "Main") {
    // The column names land on the third line, index 2, where swap_csv_columns looks for them.
    // With no rows the text ends after the header.
    std::string text = "venue," + venue + "\nroom," + room + "\n" + csv_header + "\n";
    for (const auto& r : rows) text += r + "\n";
    return text;
}

// The data file's text with two columns changed places, in the header and
// in every row (the venue and room lines as they are): a file whose columns
// stand in another order than the one written today.
inline std::string swap_csv_columns(const std::string& text, const std::string& first, const std::string& second) {
    std::vector<std::vector<std::string>> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::vector<std::string> cells;
        for (std::size_t at = from;;) {
            const std::size_t comma = text.find(',', at);
            // A comma beyond end belongs to a later line, so what is left up to end is the last
            // cell. A line that ends in a comma keeps its empty last cell.
            if (comma == std::string::npos || comma > end) {
                cells.push_back(text.substr(at, end - at));
                break;
            }
            cells.push_back(text.substr(at, comma - at));
            at = comma + 1;
        }
        lines.push_back(std::move(cells));
        from = end + 1;
    }
    const auto& names = lines.at(2);
    // Both positions are taken before the loop below, because that loop swaps the cells of the
    // header line as well. A name that is not found yields names.size().
    const auto i = static_cast<std::size_t>(std::find(names.begin(), names.end(), first) - names.begin());
    const auto j = static_cast<std::size_t>(std::find(names.begin(), names.end(), second) - names.begin());
    if (i == names.size() || j == names.size()) throw std::invalid_argument("no such column: " + first + ", " + second);
    std::string out;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        auto& cells = lines[n];
        // Rows too short to hold both columns stay as they are.
        if (n >= 2 && i < cells.size() && j < cells.size()) std::swap(cells[i], cells[j]);
        for (std::size_t c = 0; c < cells.size(); ++c) out += (c ? "," : "") + cells[c];
        out += '\n';
    }
    return out;
}

// The figures agree with one another: the hour from start to end matches 3600 seconds and 3600
// data points, and the total overflow of 19.0 is 7.0 for db_a plus 12.0 for band 3. Change one and
// its partners need changing too.
inline records::UnifiedSessionData session_data(const std::filesystem::path& folder) {
    records::UnifiedSessionData d;
    d.session.name = "Friday gig";
    d.session.start_time = "2026-03-01T18:00:00+00:00";
    d.session.end_time = "2026-03-01T19:00:00+00:00";
    d.session.folder_path = folder;
    d.session.config = records::default_session_config();
    d.session.duration_secs = 3600.0;
    d.overflow_events.push_back(
        {"2026-03-01T18:10:00+00:00", "db_a", 104.5, 102.0, std::string("2026-03-01T18:10:07+00:00"), 7.0});
    // Has neither end time nor duration, unlike the event above, so both forms of the optional
    // fields go through the encoder.
    d.overflow_events.push_back({"2026-03-01T18:40:00+00:00", "band_3", 101.0, 100.0, std::nullopt, std::nullopt});
    d.wav_files.push_back({"overflow_2026-03-01_19-10-00.wav", 960000, 2, "2026-03-01T18:10:00+00:00", {0}});
    d.overflow_times.db_a = 7.0;
    d.overflow_times.per_band[3] = 12.0;
    d.overflow_times.total = 19.0;
    d.octave_offsets_a.fill(0.5);
    d.octave_offsets_c.fill(-0.5);
    d.blinking_offset_a = 1.0;
    d.blinking_offset_c = 2.0;
    d.data_point_count = 3600;
    d.venue_name = "Hall";
    d.room_name = "Main";
    d.stream_invalid_seconds = 4;
    d.stream_validity_events.push_back({"2026-03-01T18:20:00+00:00", false});
    d.calibration_factor = 1.25;
    return d;
}

// A clip of `frames` frames; `sample(frame, channel)` gives each value.
inline void write_wav(const std::filesystem::path& p, std::uint16_t channels, std::uint32_t rate, std::uint64_t frames,
                      const std::function<float(std::uint64_t, unsigned)>& sample) {
    std::ofstream out(p, std::ios::binary);
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const std::uint64_t count = frames * channels;
    // The size fields are 32 bits wide, so header and samples together must stay below 4 GiB.
    // Numbers go out in the host's byte order, which has to be little-endian for a valid WAV.
    const std::uint32_t data_bytes = static_cast<std::uint32_t>(count * 4);
    out.write("RIFF", 4);
    // The RIFF size does not count its own first 8 bytes: 68 bytes of header less 8 is 60, plus
    // the samples.
    u32(60 + data_bytes);
    out.write("WAVEfmt ", 8);
    u32(40);
    u16(0xFFFE);
    u16(channels);
    u32(rate);
    u32(rate * channels * 4);
    u16(static_cast<std::uint16_t>(channels * 4));
    u16(32);
    // Counts the bytes still to come in this chunk: 2 + 4 + 16 = 22.
    u16(22);
    u16(32);
    // Sets one low bit per channel: 1 channel gives 1, 2 give 3. The cap at 18 keeps the shift
    // within the width of the type.
    u32((1u << std::min<unsigned>(channels, 18)) - 1);
    const unsigned char ieee_float[16] = {0x03, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    out.write(reinterpret_cast<const char*>(ieee_float), 16);
    out.write("data", 4);
    u32(data_bytes);
    std::vector<float> block;
    block.reserve(8192);
    for (std::uint64_t f = 0; f < frames; ++f) {
        for (unsigned c = 0; c < channels; ++c) block.push_back(sample(f, c));
        // Checked after a whole frame, so a block can pass 8192 values a little: 3 channels flush
        // at 8193. The second condition writes the partly filled last block.
        if (block.size() >= 8192 || f + 1 == frames) {
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 4));
            block.clear();
        }
    }
}

// 800 frames at 8000 Hz last 0.1 s. The pitch is in radians per frame, so 0.05 is about 64 Hz.
inline void write_short_clip(const std::filesystem::path& p, float pitch = 0.05f) {
    write_wav(p, 1, 8000, 800, [&](std::uint64_t f, unsigned) { return 0.5f * std::sin(pitch * f); });
}

// A finished session folder: session_data.json, session_data.csv with the
// given rows and, when wanted, the report and clips named `clips`.
struct SessionFolderSpec {
    std::vector<std::string> rows{csv_row("60.00", "70.00", 0), csv_row("70.00", "80.00", 1)};
    // The first name is the one session_data lists in wav_files; the second has no entry there.
    std::vector<std::string> clips{"overflow_2026-03-01_19-10-00.wav", "overflow_2026-03-01_19-40-00.wav"};
    std::optional<std::string> report = pdf_with_xref_table("test report") + "\n";
};

inline std::filesystem::path make_session_folder(const std::filesystem::path& folder,
                                                 const SessionFolderSpec& spec = {}) {
    std::filesystem::create_directories(folder);
    write_file(folder / "session_data.json", records::serialize_unified_session_data(session_data(folder)).value());
    write_file(folder / "session_data.csv", csv_text(spec.rows));
    // Raised before each clip is written, so the first gets 0.04 and the second 0.05 and their
    // contents differ.
    float pitch = 0.03f;
    for (const auto& clip : spec.clips) write_short_clip(folder / clip, pitch += 0.01f);
    if (spec.report) write_file(folder / "session_report.pdf", *spec.report);
    return folder;
}

}  // namespace tarvo::test
