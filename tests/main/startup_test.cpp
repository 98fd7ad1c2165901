/*
 * Checks the steps of a program start and the guard that decides whether the window may close. The
 * guard is driven through a host without a window: a test puts its states in the registry, sends
 * an event, then reads the event's flag and the recorded emissions. The start steps run one at a
 * time, from claiming the home to recovering sessions from disk. Whatever a step reads, be it a
 * state, a folder, the environment or the queue, has to be in place before the step is called.
 */
#include "src/main/startup.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <vector>

#include "platform/sys/fatal.hpp"
#include "platform/sys/file_lock.hpp"
#include "src/commands/session_commands.hpp"
#include "src/commands/states.hpp"
#include "src/sync/queue.hpp"
#include "tests/session/manager_probe.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/session_fixture.hpp"
#include "tests/support/temp_home.hpp"

namespace tarvo::main {
namespace {

// Held through a shared_ptr, so the handle's callback and the test look at one list, however often
// the handle is copied.
struct Recorded {
    std::vector<host::Emission> emissions;
};

// A host without a window: the registry holds the states, emissions are kept.
struct FakeApp {
    std::shared_ptr<host::StateRegistry> states = std::make_shared<host::StateRegistry>();
    std::shared_ptr<Recorded> recorded = std::make_shared<Recorded>();
    // Has to stay the last member: members are initialised in the order of their declaration, and
    // this one reads both others. The callback keeps its own shared_ptr to the list, so it can
    // still write after a copy of the handle outlives the FakeApp.
    host::AppHandle handle{states, [r = recorded](host::Emission e) { r->emissions.push_back(std::move(e)); }};
};

// The first two flags are what the manager is put into; the last two members are what the guard
// must answer.
struct CloseCase {
    const char* name;
    bool recording;
    bool unsaved;
    bool prevented;
    const char* payload;  // nullptr: no event
};

// Either flag alone is enough to stop the close. The payload follows the unsaved flag and not the
// recording: a first recording sends "false", while a recording on top of unsaved results sends
// "true".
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
        session::SessionManager manager = session::new_session_manager();
        // The probe fills the recording slot directly, so no audio stream has to be started for
        // the guard to see a recording.
        if (c.recording) session::SessionManagerProbe::recording(manager).emplace();
        session::SessionManagerProbe::unsaved(manager) = c.unsaved;
        // The manager is moved into the state here, so both flags have to be set before this line;
        // later changes would have to go through the state's lock.
        app.states->manage(std::make_shared<commands::SessionManagerState>(std::move(manager)));

        host::WindowEvent event(host::WindowEventKind::CloseRequested);
        on_window_event(host::Window("main", app.handle), event);

        // The handler answers through the event it was given, so the same object is read again
        // after the call.
        EXPECT_EQ(event.close_prevented(), c.prevented);
        // The idle case ends here: nothing was emitted, so there is no first element to look at.
        if (!c.payload) {
            EXPECT_TRUE(app.recorded->emissions.empty());
            continue;
        }
        // An ASSERT and not an EXPECT, because the next line takes element 0 and must not run on
        // an empty list.
        ASSERT_EQ(app.recorded->emissions.size(), 1u);
        const host::Emission& e = app.recorded->emissions[0];
        EXPECT_EQ(e.window_label, std::optional<std::string>("main"));
        EXPECT_EQ(e.event, "close-requested");
        EXPECT_EQ(e.payload_json, c.payload);
    }
}

// Walks one window through two close requests: the first is held back by unsaved results, the
// second goes through once the report is marked as saved.
TEST(CloseGuard, ClosesOnceResultsAreSavedAndLeavesTheLockFree) {
    FakeApp app;
    auto state = std::make_shared<commands::SessionManagerState>(session::new_session_manager());
    app.states->manage(state);
    // The guard returned by lock() is a temporary and is gone at the semicolon. Kept in a
    // variable, it would still hold the lock when the handler below asks for it.
    session::SessionManagerProbe::unsaved(*state->lock()) = true;

    host::WindowEvent first(host::WindowEventKind::CloseRequested);
    on_window_event(host::Window("main", app.handle), first);
    EXPECT_TRUE(first.close_prevented());

    // Takes the lock on the same thread that just ran the handler, so this works only if the
    // handler has let go of it.
    state->lock()->mark_report_saved();
    host::WindowEvent second(host::WindowEventKind::CloseRequested);
    on_window_event(host::Window("main", app.handle), second);
    EXPECT_FALSE(second.close_prevented());
    // Still the one emission of the first request: a close that is let through tells the window
    // nothing.
    EXPECT_EQ(app.recorded->emissions.size(), 1u);
}

// The manager holds a recording, which would stop the close in a healthy state. With the lock
// poisoned the guard must neither throw nor hold the window back, or the user could not close it
// any more.
TEST(CloseGuard, PoisonedSessionLockLetsTheWindowClose) {
    FakeApp app;
    session::SessionManager manager = session::new_session_manager();
    session::SessionManagerProbe::recording(manager).emplace();
    auto state = std::make_shared<commands::SessionManagerState>(std::move(manager));
    app.states->manage(state);
    try {
        // The guard needs a name to live until the throw. It is then destroyed while the exception
        // unwinds the stack, and that is what poisons the state.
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

// Both reasons to hold the window back are set, so only the kind of the event can explain why
// nothing is prevented or emitted.
TEST(CloseGuard, IgnoresEveryOtherWindowEvent) {
    FakeApp app;
    session::SessionManager manager = session::new_session_manager();
    session::SessionManagerProbe::recording(manager).emplace();
    session::SessionManagerProbe::unsaved(manager) = true;
    app.states->manage(std::make_shared<commands::SessionManagerState>(std::move(manager)));
    // Taken by value, because the elements of an initializer list are const and the handler is
    // given an event it may mark.
    for (auto event : {host::WindowEvent(host::WindowEventKind::Focused, true),
                       host::WindowEvent(host::WindowEventKind::Destroyed)}) {
        on_window_event(host::Window("main", app.handle), event);
        EXPECT_FALSE(event.close_prevented());
    }
    EXPECT_TRUE(app.recorded->emissions.empty());
}

// machine_id is what the identifier lookup answers, a failure included; started_id is the
// identifier the upload must then be started with.
struct SetupCase {
    const char* name;
    std::optional<std::string> credential;
    Result<std::string> machine_id;
    bool started;
    std::string started_id;
};

// What counts is whether a credential is present, not what it holds: an empty string starts the
// retry, nullopt does not. A failed identifier lookup does not stop it either; the retry starts
// with an empty identifier.
TEST(SetupHook, StartsTheUploadRetryOnlyWithAStoredCredential) {
    const SetupCase cases[] = {
        {"no credential", std::nullopt, std::string("abc"), false, ""},
        {"credential", std::string("key-1"), std::string("abc"), true, "abc"},
        {"empty credential counts", std::string(""), std::string("abc"), true, "abc"},
        {"unreadable identifier", std::string("key-1"), fail("Failed to get machine ID: gone"), true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeApp app;
        records::AppConfig config;
        config.license_key = c.credential;
        app.states->manage(std::make_shared<commands::AppConfigState>(std::move(config)));

        std::vector<std::pair<std::string, std::string>> started;
        // Both callbacks are stand-alone lambdas, so no upload runs and no real machine identifier
        // is read. The first only notes the key and identifier it was given.
        start_sync_on_setup(
            app.handle, [&](std::string key, std::string id) { started.emplace_back(key, id); },
            [&]() { return c.machine_id; });

        // Read straight after the call, so the starter has to be called before start_sync_on_setup
        // returns. The exact count also rules out a second start.
        ASSERT_EQ(started.size(), c.started ? 1u : 0u);
        if (c.started) {
            // The credential can be dereferenced here, as each case that expects a start also has
            // one.
            EXPECT_EQ(started[0].first, *c.credential);
            EXPECT_EQ(started[0].second, c.started_id);
        }
    }
}

// A home whose lock cannot be held is never run unguarded: the start ends at
// once and names the file, the cause and what to do.
TEST(HomeClaim, AHomeThatCannotBeHeldEndsTheStartWithTheFileTheCauseAndWhatToDo) {
    struct Case {
        const char* name;
        std::function<std::filesystem::path(test::TempHome&)> spoil;  // answers the settings folder
        std::string headline;                                         // after the folder's quoted path
        std::string todo;
    };
    const Case cases[] = {
        {"the lock file a symbolic link",
         [](test::TempHome& h) {
             // This case sets no XDG_CONFIG_HOME, so the settings folder is expected at .config
             // below the home.
             const auto settings = h.home() / ".config";
             std::filesystem::create_directories(settings / "tarvo");
             // The target of the link does not exist. An open that followed the link and created
             // the file would bring "elsewhere" into being, which the last check of the loop looks
             // for.
             std::filesystem::create_symlink(h.root() / "elsewhere", settings / "tarvo" / "instance.lock");
             return settings;
         },
         "/tarvo/instance.lock\" cannot be opened: Too many levels of symbolic links (os error 40)",
         "It is a symbolic link, which is never followed: remove it (rm \""},
        {"the settings folder a file",
         [](test::TempHome& h) {
             const auto settings = h.root() / "config-file";
             // A plain file where a folder belongs: making "tarvo" below it fails with ENOTDIR,
             // the os error 20 in the expected headline.
             test::write_file(settings, "not a folder");
             h.env().set("XDG_CONFIG_HOME", settings.string());
             return settings;
         },
         "/tarvo\" cannot be made: Not a directory (os error 20)", "Make sure \""},
    };
    for (const Case& c : cases) {
        test::TempHome home;
        // Has to run before claim_home(), which finds the folder by way of the environment and the
        // disk as they are left here.
        const std::filesystem::path settings = c.spoil(home);
        HomeClaim claim = claim_home();
        EXPECT_FALSE(claim.lock) << c.name;
        EXPECT_EQ(claim.end_with, std::optional<int>(1)) << c.name;
        // The lines below read the text through claim.unheld, so the test stops here when there is
        // none.
        ASSERT_TRUE(claim.unheld) << c.name;
        // The expected part starts in the middle of the quoted path, since the temporary folder
        // differs from run to run. For the second case the text searched for is the path of
        // config-file followed by /tarvo" cannot be made and the cause.
        EXPECT_NE(claim.unheld->headline.find(settings.string() + c.headline), std::string::npos)
            << c.name << ": " << claim.unheld->headline;
        EXPECT_NE(claim.unheld->details.find(c.todo), std::string::npos) << c.name << ": " << claim.unheld->details;
        EXPECT_NE(claim.unheld->details.find("this start ends without touching anything"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(home.root() / "elsewhere")) << c.name;
    }
}

// What to do follows the cause, also for causes a test cannot bring about as
// the superuser (a lock file of root's) or on a local disk.
TEST(HomeClaim, WhatToDoFollowsTheCause) {
    using Step = InstanceLock::ClaimError::Step;
    // The errors are put together by hand and only turned into text, so this path need not exist.
    const std::filesystem::path lock = "/home/u/.config/tarvo/instance.lock";
    struct Case {
        InstanceLock::ClaimError error;
        std::string headline;
        std::string todo;
    };
    // The step alone does not settle the advice: a failed open asks for a change of owner on
    // EACCES but for a readable file on EIO. The last case has neither a path nor an error number,
    // and its headline names neither.
    const Case cases[] = {
        {{Step::open, lock, EACCES, ""},
         "The lock file \"/home/u/.config/tarvo/instance.lock\" cannot be opened: Permission denied (os error 13)",
         "belongs to another user, as a start with sudo leaves it: give them back to you (sudo chown -R \"$USER\" "
         "\"/home/u/.config/tarvo\")"},
        {{Step::lock, lock, ENOLCK, ""},
         "The lock file \"/home/u/.config/tarvo/instance.lock\" cannot be locked: No locks available (os error 37)",
         "keep the settings folder on a local disk"},
        {{Step::open, lock, EIO, ""},
         "The lock file \"/home/u/.config/tarvo/instance.lock\" cannot be opened: Input/output error (os error 5)",
         "Make sure it is a file you can read and write"},
        {{Step::settings_folder, {}, 0, ""},
         "No settings folder is known: neither XDG_CONFIG_HOME nor HOME names one",
         "Set HOME to your home folder"},
    };
    for (const Case& c : cases) {
        const UnheldHomeText text = unheld_home_text(c.error);
        // The headline must match to the letter, while of the details only the advice for the
        // cause and the closing request to start again are looked for.
        EXPECT_EQ(text.headline, c.headline);
        EXPECT_NE(text.details.find(c.todo), std::string::npos) << text.details;
        EXPECT_NE(text.details.find("start Tarvo again"), std::string::npos) << text.details;
    }
}

// The evening period is stored first although it is the later one in the day, so a manager that
// sorted its periods would fail here.
TEST(Startup, SessionManagerTakesConfiguredPeriodsInStoredOrderAndTheBlinkingOffsets) {
    records::AppConfig config;
    records::LimitSettings evening = config.session_config.time_ranges[0].second;
    // Makes the two periods differ in their limits too, so that limits attached to the wrong
    // period are noticed.
    evening.db_a_limit = 95.0;
    const std::vector<std::pair<records::TimeRange, records::LimitSettings>> ranges = {
        {records::TimeRange{"18:00", "24:00"}, evening},
        {records::TimeRange{"00:00", "18:00"}, config.session_config.time_ranges[0].second},
    };
    // Replaced only now, because both entries of ranges were copied from the default period that
    // this line overwrites.
    config.session_config.time_ranges = ranges;
    config.danger_limit_a = 2.5;
    config.danger_limit_c = 3.0;

    session::SessionManager manager = configured_session_manager(config);
    EXPECT_EQ(manager.time_periods(), ranges);
    EXPECT_EQ(manager.blinking_offset_a(), 2.5);
    EXPECT_EQ(manager.blinking_offset_c(), 3.0);
    // The configuration leaves the integration duration alone: it equals that of a manager made
    // without one.
    EXPECT_EQ(manager.integration_duration(), session::new_session_manager().integration_duration());
}

// Sets the stack size of threads created without one, for one test.
class DefaultThreadStack {
public:
    explicit DefaultThreadStack(std::size_t bytes) {
        // Saved before anything is changed. The default belongs to the whole process, so without a
        // way back later tests would start their threads with the small stack.
        pthread_getattr_default_np(&saved_);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, bytes);
        pthread_setattr_default_np(&attr);
        pthread_attr_destroy(&attr);
    }
    ~DefaultThreadStack() {
        // Restores the default first, as the saved attributes can no longer be used once they are
        // destroyed.
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }

private:
    pthread_attr_t saved_;
};

TEST(Startup, ContextIsBuiltOnItsOwnThreadWithAnEightMebibyteStack) {
    // With a small default, only a thread asked for 8 MiB has them.
    DefaultThreadStack small(256 * 1024);
    // Stays empty if the builder is never called, which the ASSERT below tells apart from a wrong
    // thread.
    std::optional<pthread_t> builder_thread;
    std::size_t stack_size = 0;
    std::string thread_name;
    // The builder writes to locals of this test by reference. That is sound because the call
    // returns the finished context, so the builder is done before the values are read.
    app::AppContext context = build_context_on_large_stack(app::PageFileRecord{}, [&](app::PageFileRecord files) {
        builder_thread = pthread_self();
        pthread_attr_t attr;
        // Asks for the attributes of the running thread, thus the stack it really got. They are
        // filled only on success, so only then are they read and destroyed.
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &stack_size);
            pthread_attr_destroy(&attr);
        }
        // Linux limits a thread name to 16 bytes with its terminator; "gen-context" takes 12 of
        // them.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        thread_name = name;
        return app::build_context(std::move(files));
    });
    ASSERT_TRUE(builder_thread);
    EXPECT_FALSE(pthread_equal(*builder_thread, pthread_self()));
    // 8 MiB are 8388608 bytes; a thread started with the default set above would show 262144.
    EXPECT_EQ(stack_size, 8u * 1024 * 1024);
    EXPECT_EQ(thread_name, "gen-context");
    EXPECT_EQ(context.main_window().label, "main");
    EXPECT_EQ(context.main_window().title, "TARVO");
}

// A panic on the builder's thread must not leave the caller waiting or without a context: the
// whole process ends, with its message on stderr.
TEST(Startup, AContextBuildThatPanicsEndsTheProcessWithStatus101) {
    // This style runs the test program anew for the death test instead of going on in a bare fork,
    // which matters for code that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(build_context_on_large_stack(app::PageFileRecord{},
                                             [](app::PageFileRecord) -> app::AppContext { panic("no context"); }),
                ::testing::ExitedWithCode(101), "the generated context panicked during its creation");
}

// Queues five folders in different states and expects the three that still need a report, in queue
// order. The finished one and the one whose upload failed are left out.
TEST(StartRecovery, HandsThePageTheSessionsWhoseReportIsStillToBeMade) {
    test::TempHome home;
    FakeApp app;
    app.states->manage(std::make_shared<commands::AppConfigState>(records::AppConfig{}));
    auto sessions = std::make_shared<commands::SessionManagerState>(session::new_session_manager());
    app.states->manage(sessions);

    const auto root = home.root() / "sessions";
    const auto killed = root / "2026-03-01_19-00-00";
    std::filesystem::create_directories(killed);
    // Only the measured rows are there, as a killed recording leaves them; session_data.json has
    // to be made by the recovery.
    test::write_file(killed / "session_data.csv", test::csv_text({test::csv_row("95.00", "100.00", 0)}));
    test::SessionFolderSpec unreported_spec;
    unreported_spec.report.reset();
    const auto unreported = test::make_session_folder(root / "unreported", unreported_spec);
    const auto reported = test::make_session_folder(root / "reported");
    // Its report cut short by a disk that filled: made again, as a missing one.
    test::SessionFolderSpec cut_spec;
    cut_spec.report = "%PDF-1.4 test rep";
    const auto cut_short = test::make_session_folder(root / "cut short", cut_spec);
    const auto failed = root / "2026-03-02_19-00-00";  // its upload failed: not retried, not touched
    std::filesystem::create_directories(failed);
    test::write_file(failed / "session_data.csv", test::csv_text({}));
    // The killed folder is queued twice, yet it must be reported once and completed once. The
    // order here is the order expected back.
    for (const auto& folder : {killed, unreported, reported, cut_short, failed, killed}) sync::enqueue_session(folder);
    sync::mark_queue_failed(failed);

    // Keeps the log lines of the recovery out of the test's output; the captured text is dropped.
    testing::internal::CaptureStderr();
    const std::vector<std::string> to_report = recover_sessions_at_start(app.handle);
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(to_report, (std::vector<std::string>{killed.string(), unreported.string(), cut_short.string()}));
    EXPECT_TRUE(std::filesystem::exists(killed / "session_data.json"));
    EXPECT_FALSE(std::filesystem::exists(failed / "session_data.json"));
    // One event covers all three sessions; the page then fetches the list itself.
    ASSERT_EQ(app.recorded->emissions.size(), 1u);
    EXPECT_EQ(app.recorded->emissions[0].event, "session-recovered");
    // The second field tells whether this start had to complete the session. That holds for the
    // killed one alone, as the other two already had their data.
    const std::vector<session::RecoveredSession> found = {{killed.string(), true, std::nullopt},
                                                          {unreported.string(), false, std::nullopt},
                                                          {cut_short.string(), false, std::nullopt}};
    EXPECT_EQ(commands::take_recovered_sessions(*sessions), found);
    EXPECT_TRUE(commands::take_recovered_sessions(*sessions).empty()) << "each is answered once";
    EXPECT_EQ(json::to_json(found[0]), "{\"session_folder\":\"" + killed.string() +
                                           "\",\"completed\":true,\"error\":null,\"ended_by_stop\":false}");

    // Until their reports are saved, each start hands them over again;
    // nothing is completed twice.
    testing::internal::CaptureStderr();
    // The killed session now has its session_data.json from the first pass, so it comes back with
    // completed set to false.
    EXPECT_EQ(recover_sessions_at_start(app.handle), to_report);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(commands::take_recovered_sessions(*sessions),
              (std::vector<session::RecoveredSession>{{killed.string(), false, std::nullopt},
                                                      {unreported.string(), false, std::nullopt},
                                                      {cut_short.string(), false, std::nullopt}}));
}

// A queue that was damaged (or never named the folder) does not strand a
// killed recording: the folders recorded into are looked through, and what
// is found is completed, queued and handed to the page. A running recording
// (its folder locked), a finished session and a failed upload stay as they are.
TEST(StartRecovery, FindsKilledRecordingsInTheOutputFoldersWhateverTheQueueSays) {
    test::TempHome home;
    FakeApp app;
    records::AppConfig config;
    const auto configured = home.root() / "configured";
    config.output_path = configured.string();
    app.states->manage(std::make_shared<commands::AppConfigState>(config));
    auto sessions = std::make_shared<commands::SessionManagerState>(session::new_session_manager());
    app.states->manage(sessions);

    // Leaves a folder with a single measured row and nothing else, which is why a data point count
    // of 1 is expected below.
    auto killed_in = [](const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        test::write_file(folder / "session_data.csv", test::csv_text({test::csv_row("95.00", "100.00", 0)}));
        return folder;
    };
    // The part before the time stamp becomes the name of the recovered session, here "Night".
    const auto killed = killed_in(configured / "Night_2026-03-01_19-00-00");
    const auto killed_default = killed_in(home.home() / "Documents" / "tarvo-sessions" / "2026-03-01_20-00-00");
    const auto running = killed_in(configured / "2026-03-01_21-00-00");
    const auto finished = test::make_session_folder(configured / "finished");
    // Stands for a recording in progress. The lock lives to the end of the test, so it also covers
    // the second recovery below.
    auto running_lock = FolderLock::try_lock(running);
    ASSERT_TRUE(running_lock.ok());
    const std::string finished_json = test::read_file(finished / "session_data.json");
    std::filesystem::create_directories(sync::sync_queue_path().parent_path());
    // The queue breaks off inside its first entry, so it cannot be parsed although the killed
    // folder's path is in it. Its parent folder is made first, as nothing has written there yet.
    test::write_file(sync::sync_queue_path(), "[{\"session_folder\": \"" + killed.string() + "\", \"sta");

    testing::internal::CaptureStderr();
    const std::vector<std::string> to_report = recover_sessions_at_start(app.handle);
    const std::string log = testing::internal::GetCapturedStderr();

    // Sessions from the configured output folder come before those from the default one.
    EXPECT_EQ(to_report, (std::vector<std::string>{killed.string(), killed_default.string()})) << log;
    for (const auto& folder : {killed, killed_default}) {
        auto data = records::deserialize_unified_session_data(test::read_file(folder / "session_data.json"));
        ASSERT_TRUE(data.ok()) << folder;
        EXPECT_EQ(data.value().data_point_count, 1u);
    }
    EXPECT_EQ(
        records::deserialize_unified_session_data(test::read_file(killed / "session_data.json")).value().session.name,
        std::optional<std::string>("Night"));
    // The damaged queue has been replaced by a readable one that holds just the two recovered
    // folders, both still to be uploaded.
    std::vector<std::string> queued;
    for (const auto& entry : sync::load_sync_queue()) {
        EXPECT_EQ(entry.status, sync::QueueStatus::pending);
        queued.push_back(entry.session_folder);
    }
    EXPECT_EQ(queued, (std::vector<std::string>{killed.string(), killed_default.string()}));
    EXPECT_FALSE(std::filesystem::exists(running / "session_data.json"));
    EXPECT_EQ(test::read_file(finished / "session_data.json"), finished_json);
    ASSERT_EQ(app.recorded->emissions.size(), 1u);
    EXPECT_EQ(app.recorded->emissions[0].event, "session-recovered");
    EXPECT_EQ(commands::take_recovered_sessions(*sessions),
              (std::vector<session::RecoveredSession>{{killed.string(), true, std::nullopt},
                                                      {killed_default.string(), true, std::nullopt}}));

    // A folder whose upload failed is named by the queue: not taken up again.
    const auto failed = killed_in(configured / "2026-03-01_22-00-00");
    sync::enqueue_session(failed);
    sync::mark_queue_failed(failed);
    testing::internal::CaptureStderr();
    recover_sessions_at_start(app.handle);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(std::filesystem::exists(failed / "session_data.json"));
    // The two recovered folders and the failed one. A fourth entry would mean that the running
    // recording was taken up or a folder was queued twice.
    EXPECT_EQ(sync::load_sync_queue().size(), 3u);
}

}  // namespace
}  // namespace tarvo::main
