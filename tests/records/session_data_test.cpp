// The session records and session_data.json, both ways.
#include "src/records/session_data.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarvo::records {
namespace {

// A stopped ten-second recording with one closed overflow, its clip and one
// validity change; no calibration profile, no venue configured.
UnifiedSessionData recording() {
    // Fields not set here keep their defaults, and the exact text below shows them: empty venue
    // and room names, zeros for the other overflow times, null for the calibration factor.
    UnifiedSessionData d;
    d.session = Session{"Friday",
                        "2026-12-17T20:00:00+00:00",
                        "2026-12-17T20:00:10+00:00",
                        "/srv/Friday_2026-12-17_21-00-00",
                        records::default_session_config(),
                        10.0};
    d.overflow_events = {{"2026-12-17T20:00:03+00:00", "db_a", 103.25, 102.0, "2026-12-17T20:00:05.5+00:00", 2.5}};
    d.wav_files = {{"overflow_2026-12-17_21-00-03.wav", 624000, 2, "2026-12-17T20:00:00+00:00", {0}}};
    d.overflow_times.db_a = 2.0;
    d.overflow_times.total_db = 2.0;
    d.overflow_times.total = 2.0;
    // Only the second band differs from zero, so a list written in the wrong order or under the
    // wrong key shows up.
    d.octave_offsets_a[1] = -1.5;
    d.blinking_offset_a = 0.1;
    d.blinking_offset_c = 1.0;
    d.data_point_count = 10;
    d.stream_invalid_seconds = 1;
    d.stream_validity_events = {{"2026-12-17T20:00:07+00:00", false}};
    return d;
}

// Turns a failure into text as well, so one comparison covers both outcomes and a failed test
// prints the reason. JSON cannot begin with "<", so the two are not confused.
std::string text_of(const Result<std::string>& r) {
    if (!r.ok()) return "<error: " + r.error().message + ">";
    return r.value();
}

// The counterpart for tests that expect a failure: a text that decodes gives "<decoded>", which
// matches none of the expected messages.
std::string error_of(const Result<UnifiedSessionData>& r) {
    if (!r.ok()) return r.error().message;
    return "<decoded>";
}

// Reports a failure with the text that caused it and goes on with a default record, so the checks
// after it still run and no missing value is read.
UnifiedSessionData decoded(std::string_view text) {
    auto r = deserialize_unified_session_data(text);
    if (!r.ok()) {
        ADD_FAILURE() << r.error().message << "\n" << text;
        return {};
    }
    return r.value();
}

// Fixes the layout byte by byte: field order, two spaces per level, one list element per line, and
// doubles that keep their ".0" while counts have none.
TEST(SessionDataFile, PrettyTextIsExact) {
    EXPECT_EQ(text_of(serialize_unified_session_data(recording())), R"({
  "session": {
    "name": "Friday",
    "start_time": "2026-12-17T20:00:00+00:00",
    "end_time": "2026-12-17T20:00:10+00:00",
    "folder_path": "/srv/Friday_2026-12-17_21-00-00",
    "config": {
      "time_ranges": [
        [
          {
            "start_time": "00:00",
            "end_time": "24:00"
          },
          {
            "db_a_limit": 102.0,
            "db_c_limit": 118.0,
            "per_band_limits": [
              100.0,
              100.0,
              100.0,
              100.0,
              100.0,
              100.0,
              100.0,
              100.0,
              100.0,
              100.0
            ]
          }
        ]
      ]
    },
    "duration_secs": 10.0
  },
  "overflow_events": [
    {
      "timestamp": "2026-12-17T20:00:03+00:00",
      "overflow_type": "db_a",
      "value": 103.25,
      "limit": 102.0,
      "end_timestamp": "2026-12-17T20:00:05.5+00:00",
      "duration_secs": 2.5
    }
  ],
  "wav_files": [
    {
      "filename": "overflow_2026-12-17_21-00-03.wav",
      "sample_count": 624000,
      "channels": 2,
      "start_time": "2026-12-17T20:00:00+00:00",
      "overflow_event_indices": [
        0
      ]
    }
  ],
  "overflow_times": {
    "per_band": [
      0.0,
      0.0,
      0.0,
      0.0,
      0.0,
      0.0,
      0.0,
      0.0,
      0.0,
      0.0
    ],
    "db_a": 2.0,
    "db_c": 0.0,
    "blinking_db_a": 0.0,
    "blinking_db_c": 0.0,
    "total_db": 2.0,
    "total_blinking_db": 0.0,
    "total_custom_band": 0.0,
    "total": 2.0
  },
  "octave_offsets_a": [
    0.0,
    -1.5,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0
  ],
  "octave_offsets_c": [
    0.0,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0
  ],
  "blinking_offset_a": 0.1,
  "blinking_offset_c": 1.0,
  "data_point_count": 10,
  "venue_name": "",
  "room_name": "",
  "stream_invalid_seconds": 1,
  "stream_validity_events": [
    {
      "timestamp": "2026-12-17T20:00:07+00:00",
      "valid": false
    }
  ],
  "calibration_factor": null
})");
    // Exact text alone would not show that the reader understands it, so the record is read back
    // and compared as a whole.
    EXPECT_EQ(decoded(text_of(serialize_unified_session_data(recording()))), recording());
}

TEST(SessionDataFile, EmptyListsStayOnTheirKeysLine) {
    UnifiedSessionData d = recording();
    d.overflow_events.clear();
    d.wav_files.clear();
    d.stream_validity_events.clear();
    // More digits than a double holds. The writer gives the shortest text that reads back as the
    // same number, 0.12345678901234568.
    d.calibration_factor = 0.123456789012345678;
    std::string text = text_of(serialize_unified_session_data(d));
    // Each pattern includes the line breaks around it, so the brackets must share the line with
    // their key. The last one has no comma, being the final member.
    for (const char* line :
         {"\n  \"overflow_events\": [],\n", "\n  \"wav_files\": [],\n", "\n  \"stream_validity_events\": [],\n",
          "\n  \"calibration_factor\": 0.12345678901234568\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(decoded(text), d);
}

TEST(SessionRecords, CompactForms) {
    // An absent name or end time is written as null here, unlike the optional members of an
    // overflow event, which are left out.
    Session background{std::nullopt, "2026-12-17T20:00:00.123+00:00", std::nullopt, "", records::SessionConfig{}, 0.0};
    EXPECT_EQ(text_of(serialize_session(background)),
              "{\"name\":null,\"start_time\":\"2026-12-17T20:00:00.123+00:00\",\"end_time\":null,\"folder_path\":\"\","
              "\"config\":{\"time_ranges\":[]},\"duration_secs\":0.0}");

    // Every backslash doubled; everything else but quotes and controls as it is.
    Session s = recording().session;
    // The path holds a backslash directly before a quote. Each is escaped by itself, which gives
    // three backslashes and a quote in the JSON; the tab becomes \t and the accented letter stays
    // as it is.
    s.folder_path = "C:\\Users\\Élan\\tarvo-sessions\\\"Fri\"\t";
    EXPECT_EQ(
        text_of(serialize_session(s)),
        "{\"name\":\"Friday\",\"start_time\":\"2026-12-17T20:00:00+00:00\",\"end_time\":\"2026-12-17T20:00:10+00:00\","
        "\"folder_path\":\"C:\\\\Users\\\\Élan\\\\tarvo-sessions\\\\\\\"Fri\\\"\\t\",\"config\":{\"time_ranges\":[["
        "{\"start_time\":\"00:00\",\"end_time\":\"24:00\"},{\"db_a_limit\":102.0,\"db_c_limit\":118.0,"
        "\"per_band_limits\":[100.0,100.0,100.0,100.0,100.0,100.0,100.0,100.0,100.0,100.0]}]]},\"duration_secs\":10."
        "0}");
    UnifiedSessionData d = recording();
    d.session = s;
    // Reading has to undo the escaping exactly, or a folder would not be found again by its stored
    // path.
    EXPECT_EQ(decoded(text_of(serialize_unified_session_data(d))).session.folder_path, s.folder_path);

    // An absent end time or duration leaves out its key. A value that JSON has no number for is
    // written as null: the infinite duration of the last case is present, so its key stays. Very
    // large and very small limits use the short exponent form, such as 1e16.
    struct Case {
        OverflowEvent event;
        const char* json;
    } events[] = {
        {{"t0", "band_3", 101.5, 100.0, std::nullopt, std::nullopt},
         R"({"timestamp":"t0","overflow_type":"band_3","value":101.5,"limit":100.0})"},
        {{"t0", "blinking_db_c", 120.0, 119.0, "t9", std::nullopt},
         R"({"timestamp":"t0","overflow_type":"blinking_db_c","value":120.0,"limit":119.0,"end_timestamp":"t9"})"},
        {{"t0", "db_c", 1e16, 1e-6, "t9", 1.0},
         R"({"timestamp":"t0","overflow_type":"db_c","value":1e16,"limit":1e-6,"end_timestamp":"t9","duration_secs":1.0})"},
        {{"t0", "db_a", std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity(),
          std::nullopt, std::numeric_limits<double>::infinity()},
         R"({"timestamp":"t0","overflow_type":"db_a","value":null,"limit":null,"duration_secs":null})"},
    };
    for (const auto& c : events) EXPECT_EQ(json::to_json(c.event), c.json);

    // A list without elements is still written as [], since the reader requires the key.
    EXPECT_EQ(json::to_json(WavFileInfo{"a.wav", 0, 1, "t", {}}),
              R"({"filename":"a.wav","sample_count":0,"channels":1,"start_time":"t","overflow_event_indices":[]})");
    EXPECT_EQ(json::to_json(StreamValidityEventData{"t", true}), R"({"timestamp":"t","valid":true})");
}

TEST(SessionRecords, FolderPathThatIsNotUtf8IsNotWritten) {
    Session s = recording().session;
    // The byte e9 starts a longer sequence in UTF-8, and here the string ends right after it. JSON
    // text has to be valid Unicode, so the path is refused rather than altered.
    s.folder_path = "/srv/caf\xe9";
    EXPECT_EQ(text_of(serialize_session(s)), "<error: path contains invalid UTF-8 characters>");
    UnifiedSessionData d = recording();
    d.session = s;
    // The error of the nested session comes through unchanged, and no partial document is
    // returned.
    EXPECT_EQ(text_of(serialize_unified_session_data(d)), "<error: path contains invalid UTF-8 characters>");
}

// The smallest file the reader takes: the seven required members only.
struct Document {
    // Keeps the order of the record's fields, which the array tests rely on when they join the
    // values without keys. The values are raw JSON text, so a test can also put in something
    // malformed.
    std::vector<std::pair<std::string, std::string>> members = {
        {"session",
         R"({"name":null,"start_time":"s","end_time":null,"folder_path":"","config":{"time_ranges":[]},"duration_secs":0.0})"},
        {"overflow_events", "[]"},
        {"wav_files", "[]"},
        {"overflow_times",
         R"({"per_band":[0,0,0,0,0,0,0,0,0,0],"db_a":0,"db_c":0,"blinking_db_a":0,"blinking_db_c":0})"},
        {"octave_offsets_a", "[0,0,0,0,0,0,0,0,0,0]"},
        {"octave_offsets_c", "[0,0,0,0,0,0,0,0,0,0]"},
        {"data_point_count", "0"},
    };
    // Replaces the member's value, or appends the member.
    Document with(const std::string& key, const std::string& value) const {
        // Works on a copy, so one document can serve as the base of many cases. A replaced value
        // keeps its place. The value is inserted as it stands: passing 1,"data_point_count":1
        // yields a document with that key twice.
        Document d = *this;
        for (auto& m : d.members) {
            if (m.first == key) {
                m.second = value;
                return d;
            }
        }
        d.members.emplace_back(key, value);
        return d;
    }
    Document without(const std::string& key) const {
        // Also a copy. Followed by with() under another spelling of the key, it gives a document
        // where the required key is missing and an unknown one is there instead.
        Document d = *this;
        std::erase_if(d.members, [&](const auto& m) { return m.first == key; });
        return d;
    }
    std::string text() const {
        std::string out = "{";
        // Once anything follows the opening brace the text is longer than one character, and the
        // next member needs a comma before it.
        for (const auto& [k, v] : members) out += (out.size() > 1 ? "," : "") + ("\"" + k + "\":" + v);
        return out + "}";
    }
};

std::string session_with(const std::string& member) {
    // Leaves out duration_secs, which is required, so the caller's text has to supply it. It may
    // hold several members, for instance to repeat a key.
    return R"({"name":null,"start_time":"s","end_time":null,"folder_path":"","config":{"time_ranges":[]},)" + member +
           "}";
}

TEST(SessionDataFile, ReadsWhatIsLeftOutWithItsDefaults) {
    const Document doc;
    // The smallest document must decode without an error; the checks below then go through the
    // fields it does not mention.
    UnifiedSessionData d = decoded(doc.text());
    EXPECT_EQ(d.blinking_offset_a, 0.0);
    EXPECT_EQ(d.blinking_offset_c, 0.0);
    EXPECT_EQ(d.venue_name, "");
    EXPECT_EQ(d.room_name, "");
    EXPECT_EQ(d.stream_invalid_seconds, 0u);
    EXPECT_TRUE(d.stream_validity_events.empty());
    EXPECT_FALSE(d.calibration_factor);
    // The totals are missing from the document's overflow_times, so they are among the values that
    // fall back to zero.
    EXPECT_EQ(d.overflow_times, OverflowTimesData{});

    // A whole number reads into a double; null is "no factor"; a number reads back exactly.
    d = decoded(doc.with("session", session_with(R"("duration_secs":12)")).with("calibration_factor", "null").text());
    EXPECT_EQ(d.session.duration_secs, 12.0);
    EXPECT_FALSE(d.calibration_factor);
    // This is the next double above 3, so a parser that is off by the last bit would return a
    // different number.
    EXPECT_EQ(decoded(doc.with("calibration_factor", "3.0000000000000004").text()).calibration_factor,
              3.0000000000000004);

    // Keys that are no field are skipped anywhere, whatever they hold; any
    // whitespace may follow the document.
    d = decoded(
        doc.with("session", session_with(R"("later":{"x":[1,null]},"duration_secs":1.5)"))
            .with("overflow_events", R"([{"timestamp":"t","overflow_type":"db_a","value":1,"limit":2,"v2":true}])")
            .with("future", R"([{"deep":{"deeper":[]}}])")
            .text() +
        " \t\r\n\n");
    EXPECT_EQ(d.session.duration_secs, 1.5);
    // The unknown key v2 leaves no trace, and the two optional members the event does not have
    // come back empty.
    EXPECT_EQ(d.overflow_events, (std::vector<OverflowEvent>{{"t", "db_a", 1.0, 2.0, std::nullopt, std::nullopt}}));
}

TEST(SessionDataFile, RecordsReadFromArraysInFieldOrder) {
    const Document doc;
    // Each record may also be written as an array of its values. Without keys the position alone
    // decides, and an absent value in the middle has to be written as null, as in the first event.
    UnifiedSessionData d =
        decoded(doc.with("session", R"(["n","s","e","/x",{"time_ranges":[]},3])")
                    .with("overflow_events", R"([["t","db_c",1,2,null,null],["t","db_a",1,2,"u",4.5]])")
                    .with("wav_files", R"([["c.wav",5,1,"s",[0,1]]])")
                    .with("overflow_times", "[[0,0,0,0,0,0,0,0,0,0],1,2,3,4]")
                    .with("stream_validity_events", R"([["t",true]])")
                    .text());
    // The duration 3 is an integer in the text and arrives as the double 3.0, just as in the
    // object form.
    EXPECT_EQ(d.session, (Session{"n", "s", "e", "/x", records::SessionConfig{}, 3.0}));
    EXPECT_EQ(d.overflow_events, (std::vector<OverflowEvent>{{"t", "db_c", 1.0, 2.0, std::nullopt, std::nullopt},
                                                             {"t", "db_a", 1.0, 2.0, "u", 4.5}}));
    EXPECT_EQ(d.wav_files, (std::vector<WavFileInfo>{{"c.wav", 5, 1, "s", {0, 1}}}));
    // The array holds the ten bands and four values, so the fourth value lands in blinking_db_c.
    // The totals after them default to zero and are not summed from the values before.
    EXPECT_EQ(d.overflow_times.blinking_db_c, 4.0);
    EXPECT_EQ(d.overflow_times.total, 0.0);
    EXPECT_EQ(d.stream_validity_events, (std::vector<StreamValidityEventData>{{"t", true}}));

    // The whole file as an array: nine elements (through data_point_count) are
    // enough, the last five take their defaults.
    std::string nine = "[";
    // The smallest document has seven members. The blinking offsets belong right before
    // data_point_count, so they are added there to reach nine. As data_point_count comes last, it
    // also closes the array.
    for (const auto& [k, v] : doc.members) {
        if (k == "data_point_count") nine += "0.5,0.25,";
        nine += v + (k == "data_point_count" ? "]" : ",");
    }
    d = decoded(nine);
    EXPECT_EQ(d.blinking_offset_a, 0.5);
    EXPECT_EQ(d.blinking_offset_c, 0.25);
    EXPECT_EQ(d.venue_name, "");
    EXPECT_FALSE(d.calibration_factor);
    // Takes off the closing bracket and adds the five remaining fields, which makes fourteen, the
    // full length of the record.
    d = decoded(nine.substr(0, nine.size() - 1) + R"(,"Hall","Room 2",7,[["t",false]],2.5])");
    EXPECT_EQ(d.room_name, "Room 2");
    EXPECT_EQ(d.stream_invalid_seconds, 7u);
    EXPECT_EQ(d.calibration_factor, 2.5);
}

TEST(SessionDataFile, DecodeErrorsNameTheFirstFault) {
    const Document doc;
    std::string nine = "[";  // the whole file as an array of its first nine members
    std::string six = "[";   // ... and of its first six
    // Builds both arrays in one pass. Zeros stand in for the two blinking offsets, so the longer
    // one ends in ",0]" with data_point_count last; a case below cuts there to get eight elements.
    for (std::size_t i = 0; i < doc.members.size(); ++i) {
        const auto& [k, v] = doc.members[i];
        if (k == "data_point_count") nine += "0,0,";
        nine += v + (i + 1 < doc.members.size() ? "," : "]");
        // The sixth element closes the shorter array. Its error names length 8 and not 6: the two
        // offsets take their defaults first, and only the field after them is found missing.
        if (i < 6) six += v + (i < 5 ? "," : "]");
    }
    // Wraps one record in a list, as the members that hold records expect a sequence.
    auto event = [](const std::string& e) { return "[" + e + "]"; };
    // Faults are reported in the order the reader meets them. The session with folder_path 3 also
    // lacks its config, yet the wrong type is named, as a missing field can only be noticed when
    // the object ends. An array that is too short gives its length, one that is too long "trailing
    // characters". Whole-number fields refuse 12.0 and -0, and 65536 is one more than a u16 holds.
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {doc.without("data_point_count").text(), "missing field `data_point_count`"},
        {doc.without("octave_offsets_a").text(), "missing field `octave_offsets_a`"},
        {doc.without("session").with("Session", doc.members[0].second).text(), "missing field `session`"},
        {doc.with("data_point_count", "1,\"data_point_count\":1").text(), "duplicate field `data_point_count`"},
        {doc.with("session", session_with(R"("duration_secs":1,"name":null)")).text(), "duplicate field `name`"},
        {doc.with("session", "\"x\"").text(), "invalid type: string \"x\", expected struct Session"},
        {doc.with("session", session_with(R"("duration_secs":null)")).text(), "invalid type: null, expected f64"},
        {doc.with("session", R"({"start_time":"s","folder_path":3})").text(),
         "invalid type: integer `3`, expected path string"},
        {doc.with("session", R"({"start_time":"s","folder_path":""})").text(), "missing field `config`"},
        {doc.with("session", R"(["n","s","e","/x",{"time_ranges":[]}])").text(),
         "invalid length 5, expected struct Session with 6 elements"},
        {doc.with("overflow_events", "{}").text(), "invalid type: map, expected a sequence"},
        {doc.with("overflow_events", event(R"({"timestamp":"t","overflow_type":"db_a","value":1})")).text(),
         "missing field `limit`"},
        {doc.with("overflow_events",
                  event(R"({"timestamp":"t","overflow_type":"db_a","value":1,"limit":2,"end_timestamp":5})"))
             .text(),
         "invalid type: integer `5`, expected a string"},
        {doc.with("overflow_events", event(R"(["t","db_a",1,2])")).text(),
         "invalid length 4, expected struct OverflowEvent with 6 elements"},
        {doc.with(
                "wav_files",
                event(
                    R"({"filename":"a","sample_count":1,"channels":65536,"start_time":"s","overflow_event_indices":[]})"))
             .text(),
         "invalid value: integer `65536`, expected u16"},
        {doc.with(
                "wav_files",
                event(
                    R"({"filename":"a","sample_count":1,"channels":1.0,"start_time":"s","overflow_event_indices":[]})"))
             .text(),
         "invalid type: floating point `1.0`, expected u16"},
        {doc.with(
                "wav_files",
                event(
                    R"({"filename":"a","sample_count":-1,"channels":1,"start_time":"s","overflow_event_indices":[]})"))
             .text(),
         "invalid value: integer `-1`, expected usize"},
        {doc.with(
                "wav_files",
                event(
                    R"({"filename":"a","sample_count":1,"channels":1,"start_time":"s","overflow_event_indices":[0,1.5]})"))
             .text(),
         "invalid type: floating point `1.5`, expected usize"},
        {doc.with("wav_files", event(R"({"filename":"a","sample_count":1,"channels":1,"start_time":"s"})")).text(),
         "missing field `overflow_event_indices`"},
        {doc.with("overflow_times",
                  R"({"per_band":[0,0,0,0,0,0,0,0,0],"db_a":0,"db_c":0,"blinking_db_a":0,"blinking_db_c":0})")
             .text(),
         "invalid length 9, expected an array of length 10"},
        {doc.with("overflow_times",
                  R"({"per_band":[0,0,0,0,0,0,0,0,0,0,0],"db_a":0,"db_c":0,"blinking_db_a":0,"blinking_db_c":0})")
             .text(),
         "trailing characters"},
        {doc.with("overflow_times", "[[0,0,0,0,0,0,0,0,0,0],1,2,3]").text(),
         "invalid length 4, expected struct OverflowTimesData with 9 elements"},
        {doc.with("octave_offsets_a", "[0,0,0,0,0,0,0,0,0]").text(),
         "invalid length 9, expected an array of length 10"},
        {doc.with("octave_offsets_c", "[0,0,0,0,0,0,0,0,0,0,0]").text(), "trailing characters"},
        {doc.with("octave_offsets_c", "null").text(), "invalid type: null, expected an array of length 10"},
        {doc.with("data_point_count", "12.0").text(), "invalid type: floating point `12.0`, expected usize"},
        {doc.with("data_point_count", "-0").text(), "invalid value: integer `-0`, expected usize"},
        {doc.with(
                "wav_files",
                event(
                    R"({"filename":"a","sample_count":1,"channels":-0,"start_time":"s","overflow_event_indices":[]})"))
             .text(),
         "invalid value: integer `-0`, expected u16"},
        {doc.with("blinking_offset_a", "null").text(), "invalid type: null, expected f64"},
        {doc.with("venue_name", "null").text(), "invalid type: null, expected a string"},
        {doc.with("stream_invalid_seconds", "-1").text(), "invalid value: integer `-1`, expected u64"},
        {doc.with("stream_validity_events", R"([["t"]])").text(),
         "invalid length 1, expected struct StreamValidityEventData with 2 elements"},
        {doc.with("stream_validity_events", R"([{"timestamp":"t","valid":1}])").text(),
         "invalid type: integer `1`, expected a boolean"},
        {doc.with("calibration_factor", "\"1.0\"").text(), "invalid type: string \"1.0\", expected f64"},
        {doc.with("future", std::string(200, '[') + std::string(200, ']')).text(), "recursion limit exceeded"},
        {doc.text() + "\n}", "trailing characters"},
        {nine.substr(0, nine.rfind(",0]")) + "]",
         "invalid length 8, expected struct UnifiedSessionData with 14 elements"},
        // The blinking offsets have defaults, but data_point_count behind them does not.
        {six, "invalid length 8, expected struct UnifiedSessionData with 14 elements"},
        {nine.substr(0, nine.size() - 1) + ",\"\",\"\",0,[],null,1]", "trailing characters"},
        {nine.substr(0, nine.size() - 1) + ",]", "trailing comma"},
        {"null", "invalid type: null, expected struct UnifiedSessionData"},
    };
    for (const auto& c : cases) {
        std::string error = error_of(deserialize_unified_session_data(c.text));
        // The whole message must match, so a position at its end is required, but which line and
        // column it names is left open.
        EXPECT_THAT(error, testing::MatchesRegex(".* at line [0-9]+ column [0-9]+")) << c.text;
        // Cuts off the position at its last occurrence, so that the table above can list the
        // messages without it.
        EXPECT_EQ(error.substr(0, error.rfind(" at line ")), c.error) << c.text;
    }
}

}  // namespace
}  // namespace tarvo::records
