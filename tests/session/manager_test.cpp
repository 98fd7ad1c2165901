/*
 * Checks the parts of a session manager that do not depend on single frames: which limits apply at
 * a time of day, how long a session lasted, which stream changes are logged and what a reset
 * leaves behind. Choosing limits and computing durations are tested as free functions with texts
 * as input. The rest goes through a manager whose clock the test moves by hand, so that its stamps
 * can be foretold. The reset test also uses the probe to set and read state that the public
 * methods do not offer.
 */
#include "src/session/manager.hpp"

#include <gtest/gtest.h>

#include "src/session/frame.hpp"
#include "tests/session/manager_probe.hpp"
#include "tests/session/session_fixture.hpp"
#include "tests/support/time_zone.hpp"

namespace tarvo::session {
namespace {

using records::LimitSettings;
using records::TimePeriod;
using records::TimeRange;

// Pairs differ in their dB(A) limit alone, so that number is enough to tell which pair was chosen.
TimePeriod period(const char* start, const char* end, double db_a) {
    return {TimeRange{start, end}, LimitSettings{db_a, 118.0, {}}};
}

TEST(TimeRangeSelection, LaterPairsClaimTheirTimesAndTheFirstPairTakesTheRest) {
    const auto day = period("00:00", "24:00", 102.0);
    const auto night = period("22:00", "06:00", 95.0);
    const auto morning = period("08:00", "12:00", 90.0);
    const auto midday = period("10:00", "14:00", 85.0);
    const auto evening = period("22:00", "24:00", 80.0);
    struct Case {
        const char* name;
        std::vector<TimePeriod> ranges;
        const char* now;
        double db_a;
    };
    // A start belongs to its range and an end does not: 22:00 is night, 06:00 no longer is. A
    // range whose start is later than its end runs over midnight. Times are compared as text, so
    // "09:15" sorts before "9:00" and falls outside a range written without the leading zero.
    const Case cases[] = {
        {"only the default pair", {day}, "13:37", 102.0},
        {"night begins at its start", {day, night}, "22:00", 95.0},
        {"night before midnight", {day, night}, "23:59", 95.0},
        {"night after midnight", {day, night}, "05:59", 95.0},
        {"night has ended", {day, night}, "06:00", 102.0},
        {"not yet night", {day, night}, "21:59", 102.0},
        {"overlap: the earlier pair in the list wins", {day, morning, midday}, "11:00", 90.0},
        {"overlap in the other order", {day, midday, morning}, "11:00", 85.0},
        {"an end of 24:00 runs to midnight", {day, evening}, "23:59", 80.0},
        {"the first pair's own times are never tested", {period("08:00", "18:00", 70.0), night}, "03:00", 95.0},
        {"first pair outside its times still applies", {period("08:00", "18:00", 70.0)}, "03:00", 70.0},
        {"a pair from 12:00 to 12:00 never matches", {day, period("12:00", "12:00", 60.0)}, "12:00", 102.0},
        {"texts compare byte by byte", {day, period("9:00", "9:30", 60.0)}, "09:15", 102.0},
        {"an empty list gives the default day's limits", {}, "12:00", 102.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(select_time_range_limits(c.ranges, c.now).db_a_limit, c.db_a);
    }
}

TEST(TimeRangeSelection, CurrentLimitsUseTheLocalTimeOfDay) {
    // In this notation the sign is reversed: "CET-1" is one hour ahead of UTC, and it has no
    // summer time.
    test::ScopedTimeZone zone("CET-1");
    auto clock = std::make_shared<test::ManualClock>();
    clock->wall = test::utc("2024-03-01T21:30:00Z");  // 22:30 local
    SessionManager manager = new_session_manager(test::manual_io(clock));
    manager.set_time_periods({{period("00:00", "24:00", 102.0), period("22:00", "06:00", 95.0)}});
    EXPECT_EQ(manager.current_limits().db_a_limit, 95.0);
    // 21:30 local, before the night begins. The periods are not set again, so the limits have to
    // be looked up anew at each call.
    clock->wall = test::utc("2024-03-01T20:30:00Z");
    EXPECT_EQ(manager.current_limits().db_a_limit, 102.0);
}

TEST(SessionDuration, WholeMillisecondsAndNeverBelowOneSecond) {
    struct Case {
        const char* start;
        const char* end;
        double seconds;
    };
    // The difference is cut to whole milliseconds, so 2.000400 s gives 2.0, and is then raised to
    // at least 1, which also covers an end before the start. Offsets are respected: 12:00:00+02:00
    // is 10:00:00 UTC, 3 s before the end.
    const Case cases[] = {
        {"2024-03-01T10:00:00+00:00", "2024-03-01T10:00:00.400+00:00", 1.0},
        {"2024-03-01T10:00:00+00:00", "2024-03-01T10:00:02.500+00:00", 2.5},
        {"2024-03-01T10:00:00+00:00", "2024-03-01T10:00:02.000400+00:00", 2.0},
        {"2024-03-01T12:00:00+02:00", "2024-03-01T10:00:03+00:00", 3.0},
        {"2024-03-01T10:00:05+00:00", "2024-03-01T10:00:00+00:00", 1.0},
        {"2024-03-01T10:00:00Z", "2024-03-02T10:00:00Z", 86400.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " to " + c.end);
        auto d = session_duration_secs(c.start, c.end);
        ASSERT_TRUE(d.ok()) << d.error().message;
        EXPECT_EQ(d.value(), c.seconds);
    }
    // One stamp is bad in each call, and the message names the one that could not be read. The
    // second text breaks off after the minutes.
    EXPECT_EQ(session_duration_secs("yesterday", "2024-03-01T10:00:00Z").error().message,
              "Failed to parse start time: input contains invalid characters");
    EXPECT_EQ(session_duration_secs("2024-03-01T10:00:00Z", "2024-03-01T10:00").error().message,
              "Failed to parse end time: premature end of input");
}

TEST(StreamValidity, OnlyChangesAreLoggedAndNoResetForgetsThem) {
    auto clock = std::make_shared<test::ManualClock>();
    clock->wall = test::utc("2024-03-01T10:00:00Z");
    SessionManager manager = new_session_manager(test::manual_io(clock));
    // The repeated true adds nothing, so these four calls leave three entries: true at 10:00:00,
    // false two seconds later and true after three.
    for (bool valid : {true, true, false, true}) {
        manager.set_stream_validity(valid, clock->wall);
        clock->advance(std::chrono::seconds(1));
    }
    // Back where it was lost: no interruption to list.
    manager.set_stream_validity(false, clock->wall);
    // Lost and regained at the same instant, so both entries vanish and the count below stays at
    // three.
    manager.set_stream_validity(true, clock->wall);
    manager.reset();
    ASSERT_EQ(manager.stream_validity_events().size(), 3u);
    EXPECT_EQ(manager.stream_validity_events()[0],
              (records::StreamValidityEventData{"2024-03-01T10:00:00+00:00", true}));
    EXPECT_FALSE(manager.stream_validity_events()[1].valid);
    EXPECT_TRUE(manager.stream_valid());
}

TEST(SessionManager, ResetKeepsWhatOutlivesASessionAndClearsTheRest) {
    auto clock = std::make_shared<test::ManualClock>();
    clock->wall = test::utc("2024-03-01T10:00:00Z");
    SessionManager m = new_session_manager(test::manual_io(clock));
    // With an offset of 2.5 the blinking limit for dB(A) is 104.5, so the 103 dB used below is
    // over the plain limit only.
    m.set_blinking_offsets(2.5, 1.0);
    m.set_integration_duration(60);
    // Set through the probe, since these two must survive the reset and no frame in this test
    // would bring them about.
    SessionManagerProbe::unsaved(m) = true;
    SessionManagerProbe::invalid_seconds(m) = 7;
    // Seconds with dB(A) and band 3 over their limits: counted, open events,
    // flags and start stamps, histories, the first frame's stamp and limits.
    for (int s = 0; s < 12; ++s) {
        records::AnalysisResult f = test::frame_at(test::second_text(s), 103.0, 60.0);
        f.db_per_band[3] = 101.0;
        m.process_frame(f);
    }
    // Makes sure there is something to clear; otherwise the checks after the reset would pass on a
    // manager that had never counted.
    ASSERT_EQ(m.overflow_times().db_a, 12.0);
    ASSERT_FALSE(m.overflow_events().empty());
    ASSERT_TRUE(m.limit_status().is_overflowing_per_band[3]);
    ASSERT_FALSE(m.db_a_history().empty());
    // Moves the clock so that the new start time, 10:01:30, can be told from the old one at
    // 10:00:00.
    clock->advance(std::chrono::seconds(90));

    m.reset();
    EXPECT_EQ(m.overflow_times(), records::OverflowTimesData{});
    EXPECT_TRUE(m.overflow_events().empty());
    EXPECT_FALSE(m.limit_status().is_overflowing_per_band[3]);
    // Compares with a newly made value, so that any overflow state the reset leaves behind is
    // noticed, including what no getter shows.
    EXPECT_EQ(SessionManagerProbe::overflows(m), SessionOverflows{}) << "no start stamp is left";
    EXPECT_TRUE(m.db_a_history().empty());
    EXPECT_TRUE(SessionManagerProbe::first_frame_pending(m));
    EXPECT_FALSE(SessionManagerProbe::last_limits(m));
    EXPECT_EQ(m.active_session_info().duration_secs, 0.0);
    EXPECT_EQ(m.active_session_info().start_time, "2024-03-01T10:01:30+00:00");
    // From here on come the things a reset must not touch: settings, the unsaved mark and the
    // seconds without a valid stream.
    EXPECT_EQ(m.blinking_offset_a(), 2.5);
    EXPECT_EQ(m.integration_duration(), 60u);
    EXPECT_TRUE(m.report_unsaved());
    EXPECT_EQ(m.stream_invalid_seconds(), 7u);
}

}  // namespace
}  // namespace tarvo::session
