/*
 * Feeds made-up frames to a session manager and checks what it derives from them: seconds over the
 * limits, the list of overflow events, the flags, the level histories and the events sent to the
 * application. Control runs from a table of levels through make_frame() into process_frame(),
 * after which the manager's getters or the event recorder are read. The manager carries state from
 * frame to frame, so the order of the frames matters and each case starts with a new one.
 * Recording and background sessions are both covered, because they differ in which events they
 * keep.
 */
#include "src/session/frame.hpp"

#include <gtest/gtest.h>

#include <map>

#include "src/session/recording.hpp"
#include "tests/session/session_fixture.hpp"
#include "tests/support/event_recorder.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/time_zone.hpp"

namespace tarvo::session {
namespace {

using test::frame_at;
using test::second_text;

// One frame: milliseconds after 10:00:00, the weighted levels and the bands
// that differ from 50 dB.
struct FrameSpec {
    int ms;
    std::optional<double> db_a;
    std::optional<double> db_c;
    std::map<std::size_t, double> bands = {};
};

// An expected event. Level and limit are not given here, since the test works them out from the
// frame at start_ms. An event that is still open has neither an end nor a duration.
struct EventSpec {
    const char* type;
    int start_ms;
    std::optional<int> end_ms;
    std::optional<double> duration;
};

std::string at_ms(int ms) {
    return format_rfc3339_utc(test::utc("2024-03-01T10:00:00Z") + std::chrono::milliseconds(ms));
}

// The map holds only the bands that matter to a case; the others stay as frame_at() set them.
records::AnalysisResult make_frame(const FrameSpec& spec) {
    records::AnalysisResult f = frame_at(at_ms(spec.ms), spec.db_a, spec.db_c);
    for (const auto& [band, level] : spec.bands) f.db_per_band[band] = level;
    return f;
}

// The totals are passed in and not added up from the parts, because they count seconds in which
// anything of their group was over. With bands 2 and 5 over in the same second, each has 1 and the
// band total is also 1, not 2.
records::OverflowTimesData times(std::map<std::size_t, double> bands, double a, double c, double blink_a,
                                 double blink_c, double total_db, double total_blinking, double total_band,
                                 double total) {
    records::OverflowTimesData t;
    for (const auto& [band, seconds] : bands) t.per_band[band] = seconds;
    t.db_a = a;
    t.db_c = c;
    t.blinking_db_a = blink_a;
    t.blinking_db_c = blink_c;
    t.total_db = total_db;
    t.total_blinking_db = total_blinking;
    t.total_custom_band = total_band;
    t.total = total;
    return t;
}

TEST(FrameProcessing, CountsOverflowsAndKeepsTheirEvents) {
    // Default limits: dB(A) 102, dB(C) 118, every band 100; blinking 1 dB above.
    struct Case {
        const char* name;
        std::vector<FrameSpec> frames;
        records::OverflowTimesData times;
        std::vector<EventSpec> events;
        // The flag after the last frame, so it is true only where the dB(A) event is still open at
        // the end.
        bool db_a_flag = false;
    };
    // The comparisons are strict, for blinking too: 103.0 equals 102 + 1 and does not blink, while
    // 103.5 does. A frame counts as one second however close the next one is, so an event that
    // ends after 600 ms lasts 1.0. When dB(A) is absent its own counter stands still at 1, but the
    // open overflow keeps the totals running to 3.
    const Case cases[] = {
        {"a level equal to its limit is not over", {{0, 102.0, 118.0, {{1, 100.0}, {8, 100.0}}}}, {}, {}},
        {"0.01 dB above is over",
         {{0, 102.01, std::nullopt}},
         times({}, 1, 0, 0, 0, 1, 0, 0, 1),
         {{"db_a", 0, std::nullopt, std::nullopt}},
         true},
        {"three frames over, the fourth closes the event",
         {{0, 103.0, 50.0}, {1000, 103.0, 50.0}, {2000, 103.0, 50.0}, {3000, 90.0, 50.0}},
         times({}, 3, 0, 0, 0, 3, 0, 0, 3),
         {{"db_a", 0, 3000, 3.0}}},
        {"frames 0.6 s apart still last a second",
         {{0, 103.0, 50.0}, {600, 90.0, 50.0}},
         times({}, 1, 0, 0, 0, 1, 0, 0, 1),
         {{"db_a", 0, 600, 1.0}}},
        {"over, under, over: two events",
         {{0, 103.0, 50.0}, {1000, 90.0, 50.0}, {2000, 103.0, 50.0}},
         times({}, 2, 0, 0, 0, 2, 0, 0, 2),
         {{"db_a", 0, 1000, 1.0}, {"db_a", 2000, std::nullopt, std::nullopt}},
         true},
        {"1 dB over is not yet blinking",
         {{0, 103.0, 50.0}},
         times({}, 1, 0, 0, 0, 1, 0, 0, 1),
         {{"db_a", 0, std::nullopt, std::nullopt}},
         true},
        {"1.5 dB over blinks too",
         {{0, 103.5, 50.0}},
         times({}, 1, 0, 1, 0, 1, 1, 0, 1),
         {{"db_a", 0, std::nullopt, std::nullopt}, {"blinking_db_a", 0, std::nullopt, std::nullopt}},
         true},
        {"bands 2 and 5 with dB(C), in band order",
         {{0, 50.0, 119.5, {{2, 101.0}, {5, 100.5}}}},
         times({{2, 1}, {5, 1}}, 0, 1, 0, 1, 1, 1, 1, 1),
         {{"band_2", 0, std::nullopt, std::nullopt},
          {"band_5", 0, std::nullopt, std::nullopt},
          {"db_c", 0, std::nullopt, std::nullopt},
          {"blinking_db_c", 0, std::nullopt, std::nullopt}}},
        {"bands 0 and 9 are never compared", {{0, 50.0, 50.0, {{0, 150.0}, {9, 150.0}}}}, {}, {}},
        {"only band 3: band totals, not the level totals",
         {{0, 50.0, 50.0, {{3, 101.0}}}, {1000, 50.0, 50.0, {{3, 101.0}}}},
         times({{3, 2}}, 0, 0, 0, 0, 0, 0, 2, 2),
         {{"band_3", 0, std::nullopt, std::nullopt}}},
        {"an absent dB(A) keeps the flag and the totals grow",
         {{0, 103.0, 50.0}, {1000, std::nullopt, 50.0}, {2000, std::nullopt, 50.0}},
         times({}, 1, 0, 0, 0, 3, 0, 0, 3),
         {{"db_a", 0, std::nullopt, std::nullopt}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        SessionManager m = new_session_manager();
        // A recording keeps its closed events.
        ASSERT_TRUE(m.start_recording(std::nullopt, home.root(), "", "").ok());
        // Frames go in by ascending time, as in a live session; an event is closed by the first
        // later frame that is no longer over.
        for (const FrameSpec& f : c.frames) m.process_frame(make_frame(f));
        // Compares the whole structure, so a counter that should have stayed at zero is checked
        // along with the ones a case names.
        EXPECT_EQ(m.overflow_times(), c.times);
        EXPECT_EQ(m.limit_status().is_overflowing_db_a, c.db_a_flag);
        std::vector<records::OverflowEvent> expected;
        for (const EventSpec& e : c.events) {
            // Only the timestamp of this frame is used; its levels of 0.0 are placeholders.
            const records::AnalysisResult start = make_frame({e.start_ms, 0.0, 0.0});
            double level = 0.0;
            double limit = 0.0;
            for (const FrameSpec& f : c.frames) {
                // An event takes its level from the frame in which it began, not from a later or
                // louder one.
                if (f.ms != e.start_ms) continue;
                const std::string type = e.type;
                if (type.starts_with("band_")) {
                    // The digit after "band_" is at index 5, so "band_3" gives 3. This reads a
                    // single digit, which is enough for bands 0 to 9.
                    const std::size_t band = static_cast<std::size_t>(type[5] - '0');
                    // at() throws if a case expects a band event without giving that band a level
                    // in its first frame.
                    level = f.bands.at(band);
                    limit = 100.0;
                } else {
                    // Both "db_a" and "blinking_db_a" end in "_a", so one test serves the plain
                    // and the blinking type. The blinking limit is 1 dB higher: 103 for dB(A), 119
                    // for dB(C).
                    level = type.ends_with("_a") ? *f.db_a : *f.db_c;
                    limit = (type.ends_with("_a") ? 102.0 : 118.0) + (type.starts_with("blinking") ? 1.0 : 0.0);
                }
            }
            expected.push_back({start.timestamp, e.type, level, limit,
                                e.end_ms ? std::optional<std::string>(at_ms(*e.end_ms)) : std::nullopt, e.duration});
        }
        // The order counts too: within one frame the bands come first, then the weighted levels,
        // then the blinking ones.
        EXPECT_EQ(m.overflow_events(), expected);
    }
}

TEST(FrameProcessing, AnswersOnlyTheEventsThatBeganInTheFrame) {
    SessionManager m = new_session_manager();
    EXPECT_EQ(m.process_frame(frame_at(second_text(0), 90.0, 50.0)).new_events.size(), 0u);
    // 104 dB is over the limit of 102 and over the blinking limit of 103, so one frame starts two
    // events.
    auto began = m.process_frame(frame_at(second_text(1), 104.0, 50.0)).new_events;
    ASSERT_EQ(began.size(), 2u);
    EXPECT_EQ(began[0].overflow_type, "db_a");
    EXPECT_EQ(began[1].overflow_type, "blinking_db_a");
    // The same level a second later continues both events, and the drop to 90 dB closes them.
    // Neither counts as a beginning.
    EXPECT_TRUE(m.process_frame(frame_at(second_text(2), 104.0, 50.0)).new_events.empty());
    EXPECT_TRUE(m.process_frame(frame_at(second_text(3), 90.0, 50.0)).new_events.empty());
}

TEST(FrameProcessing, TheBackgroundSessionForgetsClosedEvents) {
    SessionManager m = new_session_manager();
    // Even seconds are over and odd ones are not, so 1000 events open and close again. The last
    // frame, 1999, is under the limit and leaves nothing open.
    for (int s = 0; s < 2000; ++s) m.process_frame(frame_at(second_text(s), s % 2 ? 90.0 : 103.0, 50.0));
    // Only the overflow still open is kept; its seconds still count.
    ASSERT_EQ(m.overflow_events().size(), 0u);
    m.process_frame(frame_at(second_text(2000), 103.0, 50.0));
    ASSERT_EQ(m.overflow_events().size(), 1u);
    EXPECT_FALSE(m.overflow_events()[0].end_timestamp);
    // 1000 seconds from the loop and one from the frame after it. Dropping closed events keeps the
    // list short in a long run without losing their time.
    EXPECT_EQ(m.overflow_times().db_a, 1001.0);
    EXPECT_EQ(m.active_session_info().duration_secs, 2001.0);
}

TEST(FrameProcessing, HistoriesKeepHalfTheWindowAndAtLeastOneValue) {
    // Half the window is rounded down but never below one: 900 keeps 450, 3 keeps 1, and both 1
    // and 0 would come to nothing and still keep 1.
    for (auto [window, kept] : {std::pair<std::uint64_t, std::size_t>{900, 450}, {1, 1}, {0, 1}, {3, 1}}) {
        SessionManager m = new_session_manager();
        m.set_integration_duration(window);
        // 500 frames are more than the largest history of 450 holds, so the oldest values have to
        // go. The newest stays at the back: 60 + 499 = 559.
        for (int s = 0; s < 500; ++s) m.process_frame(frame_at(second_text(s), 60.0 + s, std::nullopt));
        EXPECT_EQ(m.db_a_history().size(), kept) << window;
        EXPECT_EQ(m.db_a_history().back(), 559.0);
        // An absent level adds no entry, so the history of dB(C) stays empty.
        EXPECT_TRUE(m.db_c_history().empty());
    }
}

// A frame reaches the processing a moment after its second was heard, so
// each one must be judged by the period of its own stamp.
TEST(FrameProcessing, JudgesEachSecondByThePeriodItWasHeardInAndAnnouncesChangesOnce) {
    // Periods are compared with the local time of day; in this zone that is the time written in
    // the stamps.
    test::ScopedTimeZone zone("UTC0");
    test::EventRecorder recorder;
    auto clock = std::make_shared<test::ManualClock>();
    SessionManager m = new_session_manager(test::manual_io(clock));
    m.set_app_handle(host::AppHandle(std::make_shared<host::StateRegistry>(), recorder.sink()));
    const records::LimitSettings day{102.0, 118.0, {}};
    const records::LimitSettings noon{95.0, 118.0, {}};
    // The first pair is the fallback for times that no later pair claims. The last two have equal
    // limits on purpose, so that moving from one to the other changes the period but not the
    // limits.
    m.set_time_periods({{{{"00:00", "24:00"}, day}, {{"12:00", "13:00"}, noon}, {{"13:00", "14:00"}, noon}}});
    // In the first and third step the clock is already in the next period while the stamp is not.
    // The first one decides: heard at 11:59:59, 100 dB is held against 102 and is not over, though
    // at 12:00:00.4 the limit is 95.
    struct Step {
        const char* heard;
        const char* processed;
        bool over;  // dB(A) 100: over the noon limit only
    } steps[] = {
        {"2024-03-01T11:59:59Z", "2024-03-01T12:00:00.400Z", false},  // first frame: nothing announced
        {"2024-03-01T12:00:00Z", "2024-03-01T12:00:01.400Z", true},   // into the noon period
        {"2024-03-01T12:59:59Z", "2024-03-01T13:00:00.900Z", true},
        {"2024-03-01T13:00:00Z", "2024-03-01T13:00:01.100Z", true},  // same limits again
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.heard);
        clock->wall = test::utc(step.processed);
        m.process_frame(frame_at(step.heard, 100.0, 60.0));
        EXPECT_EQ(m.limit_status().is_overflowing_db_a, step.over);
    }
    // Just one announcement for four steps: the first frame only sets the starting point, 12:00:00
    // brings new limits, and 13:00:00 brings the same ones again.
    EXPECT_EQ(
        recorder.payloads(event_limits_changed),
        std::vector<std::string>{
            R"({"db_a_limit":95.0,"db_c_limit":118.0,"per_band_limits":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]})"});
    // The last three steps were over. Status and prediction, unlike the limits, are sent for every
    // frame.
    EXPECT_EQ(m.overflow_times().db_a, 3.0);
    EXPECT_EQ(recorder.count(event_overflow_update), 4u);
    EXPECT_EQ(recorder.count(event_prediction_update), 4u);

    // After a reset the first frame announces nothing, whatever came before.
    m.reset();
    // At 15:00 the day's limits apply again, while the last frame before the reset had the noon
    // ones. Without the reset this change would be announced.
    clock->wall = test::utc("2024-03-01T15:00:00Z");
    m.process_frame(frame_at("2024-03-01T15:00:00Z", 60.0, 60.0));
    EXPECT_EQ(recorder.count(event_limits_changed), 1u);
    // A stamp that is no time falls back on the time of processing.
    m.process_frame(frame_at("not a time", 100.0, 60.0));
    // Judged by the clock's 15:00, the limit is 102, so 100 dB is not over.
    EXPECT_FALSE(m.limit_status().is_overflowing_db_a);
}

TEST(FrameProcessing, ReportsTheStatusAndPredictionInTheirKeyOrder) {
    test::EventRecorder recorder;
    SessionManager m = new_session_manager();
    m.set_app_handle(host::AppHandle(std::make_shared<host::StateRegistry>(), recorder.sink()));
    // All ten bands get a limit of 100, so that band 4 at 100.5 is the one overflow in the frame,
    // and dB(A) at 95 stays below its own limit.
    m.set_time_periods({{{{"00:00", "24:00"},
                          records::LimitSettings{100.0, 118.0, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100}}}}});
    records::AnalysisResult f = frame_at(second_text(0), 95.0, 50.0, 50.0);
    // The short-term level lies above the limit while the main one is still below it; the
    // prediction works from the two together.
    f.secondary_db_a = 105.0;
    f.db_per_band[4] = 100.5;
    m.process_frame(f);
    // Compared as text, so the order of the keys and the way numbers are written are fixed as
    // well: whole seconds appear as 1.0, not 1. The band's second counts in the band total and the
    // overall total, but not in the dB total.
    EXPECT_EQ(
        recorder.payloads(event_overflow_update).at(0),
        R"({"is_overflowing_per_band":[false,false,false,false,true,false,false,false,false,false],)"
        R"("is_overflowing_db_a":false,"is_overflowing_db_c":false,"is_overflowing_blinking_db_a":false,)"
        R"("is_overflowing_blinking_db_c":false,"overflow_time_per_band":[0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,0.0],)"
        R"("overflow_time_db_a":0.0,"overflow_time_db_c":0.0,"overflow_time_blinking_db_a":0.0,)"
        R"("overflow_time_blinking_db_c":0.0,"overflow_time_total_db":0.0,"overflow_time_total_blinking_db":0.0,)"
        R"("overflow_time_total_custom_band":1.0,"overflow_time_total":1.0})");
    // dB(A) 95 heading for 100 at a short-term 105: the reference crossing.
    EXPECT_EQ(
        recorder.payloads(event_prediction_update).at(0),
        R"({"time_to_limit_db_a":216.650390625,"time_to_limit_db_c":null,"db_a_rising":null,"db_c_rising":null})");
}

}  // namespace
}  // namespace tarvo::session
