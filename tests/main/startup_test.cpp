#include "src/main/startup.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "src/commands/states.hpp"

namespace tarvo {
namespace {

struct Recorded {
    std::vector<host::Emission> emissions;
};

// A host without a window: the registry holds the states, emissions are kept.
struct FakeApp {
    std::shared_ptr<host::StateRegistry> states = std::make_shared<host::StateRegistry>();
    std::shared_ptr<Recorded> recorded = std::make_shared<Recorded>();
    host::AppHandle handle{states, [r = recorded](host::Emission e) { r->emissions.push_back(std::move(e)); }};
};

struct CloseCase {
    const char* name;
    bool recording;
    bool unsaved;
    bool prevented;
    const char* payload;  // nullptr: no event
};

TEST(CloseGuard, PreventsWhileRecordingOrUnsavedAndTellsTheWindow) {
    const CloseCase cases[] = {
        {"idle", false, false, false, nullptr},
        {"first recording of the run", true, false, true, "false"},
        {"stopped, report not saved", false, true, true, "true"},
        {"recording with earlier results unsaved", true, true, true, "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeApp app;
        SessionManager manager = new_session_manager();
        if (c.recording) manager.recording = "/tmp/session";
        manager.unsaved_session = c.unsaved;
        app.states->manage(std::make_shared<SessionManagerState>(std::move(manager)));

        host::WindowEvent event(host::WindowEventKind::CloseRequested);
        on_window_event(host::Window("main", app.handle), event);

        EXPECT_EQ(event.close_prevented(), c.prevented);
        if (!c.payload) {
            EXPECT_TRUE(app.recorded->emissions.empty());
            continue;
        }
        ASSERT_EQ(app.recorded->emissions.size(), 1u);
        const host::Emission& e = app.recorded->emissions[0];
        EXPECT_EQ(e.window_label, std::optional<std::string>("main"));
        EXPECT_EQ(e.event, "close-requested");
        EXPECT_EQ(e.payload_json, c.payload);
    }
}

TEST(CloseGuard, ClosesOnceResultsAreSavedAndLeavesTheLockFree) {
    FakeApp app;
    auto state = std::make_shared<SessionManagerState>(new_session_manager());
    app.states->manage(state);
    state->lock()->unsaved_session = true;

    host::WindowEvent first(host::WindowEventKind::CloseRequested);
    on_window_event(host::Window("main", app.handle), first);
    EXPECT_TRUE(first.close_prevented());

    state->lock()->unsaved_session = false;  // the report was saved
    host::WindowEvent second(host::WindowEventKind::CloseRequested);
    on_window_event(host::Window("main", app.handle), second);
    EXPECT_FALSE(second.close_prevented());
    EXPECT_EQ(app.recorded->emissions.size(), 1u);
}

TEST(CloseGuard, PoisonedSessionLockLetsTheWindowClose) {
    FakeApp app;
    SessionManager manager = new_session_manager();
    manager.recording = "/tmp/session";
    auto state = std::make_shared<SessionManagerState>(std::move(manager));
    app.states->manage(state);
    try {
        auto guard = state->lock();
        throw std::runtime_error("fails while holding the lock");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(state->is_poisoned());

    host::WindowEvent event(host::WindowEventKind::CloseRequested);
    on_window_event(host::Window("main", app.handle), event);
    EXPECT_FALSE(event.close_prevented());
    EXPECT_TRUE(app.recorded->emissions.empty());
}

TEST(CloseGuard, IgnoresEveryOtherWindowEvent) {
    FakeApp app;
    SessionManager manager = new_session_manager();
    manager.recording = "/tmp/session";
    manager.unsaved_session = true;
    app.states->manage(std::make_shared<SessionManagerState>(std::move(manager)));
    for (auto event : {host::WindowEvent(host::WindowEventKind::Focused, true),
                       host::WindowEvent(host::WindowEventKind::Destroyed)}) {
        on_window_event(host::Window("main", app.handle), event);
        EXPECT_FALSE(event.close_prevented());
    }
    EXPECT_TRUE(app.recorded->emissions.empty());
}

struct SetupCase {
    const char* name;
    std::optional<std::string> credential;
    std::variant<std::string, Error> machine_id;
    bool started;
    std::string started_id;
};

TEST(SetupHook, StartsTheUploadRetryOnlyWithAStoredCredential) {
    const SetupCase cases[] = {
        {"no credential", std::nullopt, std::string("abc"), false, ""},
        {"credential", std::string("key-1"), std::string("abc"), true, "abc"},
        {"empty credential counts", std::string(""), std::string("abc"), true, "abc"},
        {"unreadable identifier", std::string("key-1"), Error{"Failed to get machine ID: gone"}, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeApp app;
        AppConfig config;
        config.license_key = c.credential;
        app.states->manage(std::make_shared<AppConfigState>(std::move(config)));

        std::vector<std::pair<std::string, std::string>> started;
        start_sync_on_setup(
            app.handle, [&](std::string key, std::string id) { started.emplace_back(key, id); },
            [&]() { return c.machine_id; });

        ASSERT_EQ(started.size(), c.started ? 1u : 0u);
        if (c.started) {
            EXPECT_EQ(started[0].first, *c.credential);
            EXPECT_EQ(started[0].second, c.started_id);
        }
    }
}

TEST(Startup, SessionManagerTakesConfiguredPeriodsInStoredOrderAndTheBlinkingOffsets) {
    AppConfig config;
    LimitSettings evening = config.session_config.time_ranges[0].second;
    evening.db_a_limit = 95.0;
    const std::vector<std::pair<TimeRange, LimitSettings>> ranges = {
        {TimeRange{"18:00", "24:00"}, evening},
        {TimeRange{"00:00", "18:00"}, config.session_config.time_ranges[0].second},
    };
    config.session_config.time_ranges = ranges;
    config.danger_limit_a = 2.5;
    config.danger_limit_c = 3.0;

    SessionManager manager = configured_session_manager(config);
    EXPECT_EQ(manager.time_ranges, ranges);
    EXPECT_EQ(manager.blinking_offset_a, 2.5);
    EXPECT_EQ(manager.blinking_offset_c, 3.0);
    EXPECT_EQ(manager.global_integration_duration, new_session_manager().global_integration_duration);
}

TEST(Startup, ContextIsBuiltOnItsOwnThread) {
    app::AppContext context = build_context_on_large_stack(app::PageFileRecord{});
    EXPECT_EQ(context.main_window().label, "main");
    EXPECT_EQ(context.main_window().title, "TARVO");
}

}  // namespace
}  // namespace tarvo
