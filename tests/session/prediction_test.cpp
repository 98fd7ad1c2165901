// Time to the limit and the rising flags.
#include "src/session/prediction.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarvo::session {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

std::string show(const std::optional<double>& v) {
    return v ? std::to_string(*v) : "none";
}

TEST(TimeToLimit, CrossingsAndTheirAbsence) {
    struct Case {
        const char* what;
        double level;
        LevelHistory history;
        double short_term;
        double limit;
        double window;
        std::optional<double> expected;
    } cases[] = {
        // Bisection estimate of t where t*p(105) + (900-t)*p(95) = 900*p(100) (exactly 216.23 s).
        {"rising to the limit", 95.0, {}, 105.0, 100.0, 900.0, 216.650390625},
        {"falling below the limit", 102.0, {}, 90.0, 100.0, 900.0, 354.638671875},
        {"both below", 95.0, {}, 99.9, 100.0, 900.0, std::nullopt},
        {"both above", 101.0, {}, 100.0, 100.0, 900.0, std::nullopt},
        // At the limit the window falls below it at once: the first interval's middle.
        {"level at the limit, short-term below", 100.0, {}, 90.0, 100.0, 900.0, 0.439453125},
        // The window reaches the limit only at its very end: the last interval's middle.
        {"short-term exactly at the limit", 95.0, {}, 100.0, 100.0, 900.0, 899.560546875},
        {"one-second window: no bisection step", 95.0, {}, 105.0, 100.0, 1.0, 0.5},
        {"empty window", 95.0, {}, 105.0, 100.0, 0.0, std::nullopt},
        {"empty window with history", 95.0, {120.0, 60.0}, 105.0, 100.0, 0.0, std::nullopt},
        {"window shorter than a second", 95.0, {}, 105.0, 100.0, 0.5, 0.25},
        {"level not a number", nan, {}, 105.0, 100.0, 900.0, std::nullopt},
        {"level infinite", inf, {}, 90.0, 100.0, 900.0, std::nullopt},
        {"short-term not a number", 95.0, {}, nan, 100.0, 900.0, std::nullopt},
        {"limit infinite", 95.0, {}, 105.0, inf, 900.0, std::nullopt},
        {"window not a number", 95.0, {}, 105.0, 100.0, nan, std::nullopt},
        {"window infinite", 95.0, {}, 105.0, 100.0, inf, std::nullopt},
        // A history value without a number leaves the window without a level
        // (the bisection would otherwise walk to the window's end).
        {"history not a number", 102.0, {90.0, nan, 90.0}, 90.0, 100.0, 900.0, std::nullopt},
        // The history decides: the window's older half is silent (the given
        // level is lower than the history alone), and the 120 dB second
        // four seconds ago leaves the window after 4 to 5 s. Spread evenly
        // instead, the energy would last until 7 to 8 s.
        {"loud second leaving the window", 105.0, {120.0, 60.0, 60.0, 60.0}, 60.0, 100.0, 8.0, 4.5},
        {"about the same level without history", 111.0, {}, 60.0, 100.0, 8.0, 7.5},
        // A history longer than the window (the window shrank): only its newest seconds count.
        {"history longer than the window", 95.0, {120.0, 120.0, 60.0, 60.0, 60.0}, 60.0, 100.0, 2.0, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = time_to_limit(c.level, c.history, c.short_term, c.limit, c.window);
        EXPECT_EQ(got, c.expected) << c.what << ": got " << show(got);
    }
}

TEST(TimeToLimit, LargestWindowEndsWithAnEstimate) {
    // The crossing lies at 0.24025 of the window.
    const double window = 18446744073709551615.0;
    auto got = time_to_limit(95.0, {}, 105.0, 100.0, window);
    ASSERT_TRUE(got);
    EXPECT_GT(*got, 0.2402 * window);
    EXPECT_LT(*got, 0.2403 * window);
}

TEST(PredictTimeToLimits, EachWeightingUsesItsOwnLevelsLimitAndHistory) {
    records::AnalysisResult frame;
    frame.db_a = 95.0;
    frame.secondary_db_a = 105.0;
    frame.db_c = 102.0;
    frame.secondary_db_c = 90.0;
    records::LimitSettings limits{100.0, 100.0, {}};
    const LevelHistory a_history;
    const LevelHistory c_history(10, 150.0);  // would push C far above its limit

    auto p = predict_time_to_limits(frame, limits, 900.0, a_history, {});
    EXPECT_EQ(p, (Prediction{216.650390625, 354.638671875, std::nullopt, std::nullopt}));

    // The C history keeps the C window above its limit; A is not touched by it.
    p = predict_time_to_limits(frame, limits, 900.0, a_history, c_history);
    EXPECT_EQ(p.time_to_limit_db_a, 216.650390625);
    EXPECT_NE(p.time_to_limit_db_c, 354.638671875);

    // Each weighting has its own limit.
    limits.db_c_limit = 80.0;
    p = predict_time_to_limits(frame, limits, 900.0, a_history, {});
    EXPECT_EQ(p.time_to_limit_db_a, 216.650390625);
    EXPECT_EQ(p.time_to_limit_db_c, std::nullopt);

    // Without the short-term level there is nothing to extrapolate.
    limits.db_c_limit = 100.0;
    frame.secondary_db_a.reset();
    p = predict_time_to_limits(frame, limits, 900.0, a_history, {});
    EXPECT_EQ(p, (Prediction{std::nullopt, 354.638671875, std::nullopt, std::nullopt}));
    frame.db_c.reset();
    EXPECT_EQ(predict_time_to_limits(frame, limits, 900.0, a_history, {}), Prediction{});
}

TEST(LevelRising, ComparesTheNewestWithTheValueTenPlacesBefore) {
    auto history = [](std::initializer_list<double> head, std::size_t middle, double newest) {
        LevelHistory h(head);
        h.insert(h.end(), middle, 80.0);
        h.push_back(newest);
        return h;
    };
    struct Case {
        const char* what;
        LevelHistory history;
        std::optional<bool> expected;
    } cases[] = {
        {"ten values", history({90.0}, 8, 95.0), std::nullopt},
        {"eleven, rising", history({90.0}, 9, 90.5), true},
        {"eleven, falling", history({90.0}, 9, 89.5), false},
        {"drop of 0.05", history({90.0}, 9, 89.95), std::nullopt},
        {"rise of 0.125", history({90.0}, 9, 90.125), true},
        {"rise of exactly 0.1", history({0.0}, 9, 0.1), true},
        {"middle values do not count", history({90.0}, 9, 90.0), std::nullopt},
        // The 11th newest, not the oldest, is the reference.
        {"twelve values", history({100.0, 90.0}, 9, 90.5), true},
        {"newest not a number", history({90.0}, 9, nan), std::nullopt},
        {"both infinite", history({inf}, 9, inf), std::nullopt},
        {"from silence", history({-inf}, 9, 60.0), true},
        {"empty", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(level_rising(c.history), c.expected) << c.what;
}

TEST(PredictionJson, NullsForWhatIsUnknown) {
    EXPECT_EQ(serialize_prediction(Prediction{216.650390625, std::nullopt, true, false}),
              "{\"time_to_limit_db_a\":216.650390625,\"time_to_limit_db_c\":null,\"db_a_rising\":true,"
              "\"db_c_rising\":false}");
    EXPECT_EQ(serialize_prediction(Prediction{}),
              "{\"time_to_limit_db_a\":null,\"time_to_limit_db_c\":null,\"db_a_rising\":null,\"db_c_rising\":null}");
}

}  // namespace
}  // namespace tarvo::session
