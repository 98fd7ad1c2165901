/*
 * Pins down the JSON that carries analysis results and stream status. Measured levels are folded
 * into one record, written as text and read back, which ties the writer and the reader together;
 * hand-written input then tests what the reader accepts and the exact message for what it refuses.
 * The status event is checked in the writing direction only. The tests share no state, so they can
 * run in any order.
 */
#include "src/audio/stream_events.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tarvo::audio {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(AnalysisResult, PayloadHoldsTenBandNumbersAndNullForAbsentLevels) {
    // The frame supplies the timestamp, the peak and the instant levels, while db_a and db_c come
    // from the global integration: 71.5 ends up as instant_db_a and 70.25 as db_a.
    AnalysisFrame frame;
    frame.timestamp = "2024-05-01T12:00:00.250+00:00";
    frame.db_a = 71.5;
    frame.db_c = -inf;  // calibrated silence
    frame.peak_db = 80.0;
    IntegratedLevels global, per_band, secondary;
    global.db_a = 70.25;
    global.db_c = nan;
    // A band has no null to fall back on, so -inf, nan and inf are all written as 0.0, while
    // finite values, however small or large, pass unchanged.
    per_band.octave_levels = {-inf, 20.0, 30.5, nan, inf, 94.0, -200.0, 1e-7, 123456789.0, -5.0};
    secondary.db_a = -200.0;  // the floor itself is a level
    // secondary.db_c absent: an uncalibrated integration

    const records::AnalysisResult result = make_analysis_result(frame, global, per_band, secondary);
    EXPECT_EQ(records::serialize_analysis_result(result),
              "{\"timestamp\":\"2024-05-01T12:00:00.250+00:00\","
              "\"db_per_band\":[0.0,20.0,30.5,0.0,0.0,94.0,-200.0,1e-7,123456789.0,-5.0],"
              "\"db_a\":70.25,\"db_c\":null,\"peak_db\":80.0,\"secondary_db_a\":-200.0,\"secondary_db_c\":null,"
              "\"instant_db_a\":71.5,\"instant_db_c\":null}");

    auto parsed = json::parse(records::serialize_analysis_result(result));
    auto back = records::visit_analysis_result(parsed.value());
    ASSERT_TRUE(back.ok());
    // This can hold only if the non-finite levels were replaced while the record was made, not
    // while it was written: a nan left in it would compare unequal.
    EXPECT_EQ(back.value(), result);
}

TEST(AnalysisResult, ReadsWhatThePageSendsBack) {
    const std::string bands = "\"db_per_band\":[1,2,3,4,5,6,7,8,9,10]";
    // Only timestamp and db_per_band are required. Keys may come in any order, unknown ones are
    // ignored, and an array of the nine fields in order is accepted too.
    struct Case {
        std::string json;
        const char* error;  // none: decodes
    } cases[] = {
        {"{" + bands + ",\"timestamp\":\"t\",\"extra\":[1],\"db_a\":94}", nullptr},
        {"{\"timestamp\":\"t\"," + bands + ",\"db_c\":null,\"peak_db\":null}", nullptr},
        {"[\"t\",[1,2,3,4,5,6,7,8,9,10],null,null,null,null,null,null,null]", nullptr},
        {"{" + bands + "}", "missing field `timestamp`"},
        {"{\"timestamp\":\"t\"}", "missing field `db_per_band`"},
        {"{\"timestamp\":5," + bands + "}", "invalid type: integer `5`, expected a string"},
        {"{\"timestamp\":\"t\",\"db_per_band\":[1,2,3,4,5,6,7,8,9]}",
         "invalid length 9, expected an array of length 10"},
        {"{\"timestamp\":\"t\",\"db_per_band\":[1,2,3,4,5,6,7,8,9,\"x\"]}", "invalid type: string \"x\", expected f64"},
        {"{\"timestamp\":\"t\"," + bands + ",\"instant_db_c\":\"loud\"}",
         "invalid type: string \"loud\", expected f64"},
        {"\"t\"", "invalid type: string \"t\", expected struct AnalysisResult"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto parsed = json::parse(c.json);
        // Every text is well-formed JSON, so an expected error comes from the record's reader and
        // not from the parser.
        ASSERT_TRUE(parsed.ok());
        auto read = records::visit_analysis_result(parsed.value());
        if (!c.error) {
            ASSERT_TRUE(read.ok()) << read.error().message;
            const records::AnalysisResult& r = read.value();
            EXPECT_EQ(r.timestamp, "t");
            EXPECT_EQ(r.db_per_band[9], 10.0);
            // Holds for all accepted cases, since db_c is either left out or null in them; both
            // read as absent.
            EXPECT_FALSE(r.db_c);
        } else {
            ASSERT_TRUE(!read.ok());
            EXPECT_EQ(read.error().message, c.error);
        }
    }
}

// The time is written exactly as given, with its single fractional digit neither padded nor
// dropped.
TEST(StreamStatusEvent, WritesValidReasonAndWhenItHolds) {
    EXPECT_EQ(records::serialize_stream_status_event({true, "connected", "2026-01-01T05:28:26.2+00:00"}),
              "{\"valid\":true,\"reason\":\"connected\",\"at\":\"2026-01-01T05:28:26.2+00:00\"}");
    EXPECT_EQ(records::serialize_stream_status_event({false, "no_samples", "2026-01-01T05:28:20.8+00:00"}),
              "{\"valid\":false,\"reason\":\"no_samples\",\"at\":\"2026-01-01T05:28:20.8+00:00\"}");
}

}  // namespace
}  // namespace tarvo::audio
