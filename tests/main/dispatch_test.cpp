/*
 * Checks commands by name through two entry points: invoke_handler, called directly, and
 * dispatch_command, which may get its reply after it has returned. The fixture registers live
 * state objects and keeps its own pointers to them, so a test can lock, preset or poison a state
 * and then read a command's effect in the reply, in memory or in files under a temporary home.
 * Replies due before the handler returns go into a local record, while later ones go into
 * mutex-guarded collectors that tests wait on. Where a test holds a state's lock to keep a command
 * waiting, it must release the lock before it waits for that command's reply.
 */
#include "src/main/dispatch.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/sys/echo_input.hpp"
#include "platform/sys/fatal.hpp"
#include "platform/sys/paths.hpp"
#include "src/commands/admin_password.hpp"
#include "src/commands/config_store.hpp"
#include "src/commands/states.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/wait_until.hpp"

namespace tarvo::main {
namespace {

namespace fs = std::filesystem;

// `handled` is what invoke_handler returned and `settled` says that the reply callback ran. An
// unknown name leaves both false, and `resolved` and `json` mean something only once `settled` is
// true.
struct Answer {
    bool handled = false;
    bool settled = false;
    bool resolved = false;
    std::string json;
    std::string out;  // what the command wrote to standard output
};

class Dispatch : public ::testing::Test {
protected:
    // Registers the same objects that the members below point to, so a change made through
    // `config->lock()` is seen by the next command, and a command's change is seen by the test.
    Dispatch() {
        states->manage(audio);
        states->manage(std::make_shared<commands::DeviceManagerState>());
        states->manage(session);
        states->manage(config);
        states->manage(admin);
    }

    // The parse result is used unchecked, so `args_json` must be valid JSON. It need not be an
    // object: "7" and "null" are used as whole bodies too.
    Answer call(const std::string& name, const std::string& args_json) {
        auto parsed = json::parse(args_json);
        return call_with_body(name, host::Body(std::move(parsed).value()));
    }
    // The callback writes to this function's locals by reference, so use it only for calls that
    // settle before invoke_handler returns. A login that has to wait its turn needs LaterAnswer
    // instead.
    Answer call_with_body(const std::string& name, host::Body body) {
        Answer a;
        host::AppHandle app(states, [](host::Emission) {});
        host::Call c(name, std::move(body), app, [&](bool resolved, std::string text) {
            a.settled = true;
            a.resolved = resolved;
            a.json = std::move(text);
        });
        // Capture surrounds the handler alone, so `out` holds what was printed during this one
        // call. It ends before the return, ready for the next call to start its own.
        testing::internal::CaptureStdout();
        a.handled = invoke_handler(c);
        a.out = testing::internal::GetCapturedStdout();
        return a;
    }
    // Declared first because members are built in this order and destroyed in reverse: the
    // temporary home is in place before any state object exists and outlasts them all.
    test::TempHome home;
    // Read anew by each call, so a test can swap in another registry, as the missing-state test
    // does.
    std::shared_ptr<host::StateRegistry> states = std::make_shared<host::StateRegistry>();
    std::shared_ptr<commands::AudioStreamState> audio = std::make_shared<commands::AudioStreamState>();
    std::shared_ptr<commands::SessionManagerState> session = std::make_shared<commands::SessionManagerState>();
    std::shared_ptr<commands::AppConfigState> config = std::make_shared<commands::AppConfigState>();
    std::shared_ptr<commands::AdminSessionState> admin = std::make_shared<commands::AdminSessionState>();
};

// Calls handed on by the window's thread, as the running program does: each
// answer is recorded with the order in which it came.
class Answers {
public:
    // The callback keeps a plain `this`, so this object must stay alive until each dispatched call
    // has replied. The name is copied because the caller's string may be gone by then.
    void dispatch(const std::shared_ptr<host::StateRegistry>& states, const std::string& name,
                  const std::string& args) {
        host::Call c(name, host::Body(json::parse(args).value()), host::AppHandle(states, [](host::Emission) {}),
                     [this, name](bool, std::string text) {
                         std::lock_guard g(mutex_);
                         // Both containers change under one lock, so once answered() is true for a
                         // name, order() lists it too.
                         order_.push_back(name);
                         json_[name] = std::move(text);
                     });
        EXPECT_TRUE(dispatch_command(c)) << name;
    }
    bool answered(const std::string& name) const {
        std::lock_guard g(mutex_);
        return json_.count(name) > 0;
    }
    std::string json(const std::string& name) const {
        std::lock_guard g(mutex_);
        // A name with no reply yet gives an empty string, which cannot be mistaken for a reply of
        // "null" or "false".
        return json_.count(name) ? json_.at(name) : "";
    }
    std::vector<std::string> order() const {
        std::lock_guard g(mutex_);
        return order_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> order_;
    // Holds the last reply for each name, while `order_` gets an entry for each reply. Dispatching
    // one name twice would therefore make the two differ in size.
    std::map<std::string, std::string> json_;
};

// A command that waits (here for the session, as behind a long stop) holds up
// neither the window's thread nor commands on other states; commands on the
// same state are answered in the order they came. A named pipe given to
// read_audio_file is refused at once instead of waited on.
TEST_F(Dispatch, CallsAreAnsweredWhileAnotherCommandWaits) {
    const fs::path pipe = home.root() / "clip.wav";
    // Opening a named pipe for reading normally blocks until a writer appears. There is none here,
    // so a command that simply opened the file would hang.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto answers = std::make_shared<Answers>();
    {
        // Held to the end of this block, which keeps the two session commands waiting while the
        // others must get through.
        auto held = session->lock();
        answers->dispatch(states, "is_recording_active", "{}");
        answers->dispatch(states, "mark_session_saved", "{}");
        // The path goes between the quotes as it is, giving {"filePath":"/.../clip.wav"}. It must
        // hold no quote or backslash, as nothing escapes it.
        answers->dispatch(states, "read_audio_file", R"({"filePath":")" + pipe.string() + R"("})");
        answers->dispatch(states, "get_app_config", "{}");
        answers->dispatch(states, "greet", R"({"name":"x"})");
        // Refused while its parameters are built, before dispatch returns.
        answers->dispatch(states, "get_device_info", "{}");
        EXPECT_TRUE(answers->answered("get_device_info"));

        EXPECT_TRUE(test::wait_until([&] {
            return answers->answered("read_audio_file") && answers->answered("get_app_config") &&
                   answers->answered("greet");
        }));
        EXPECT_EQ(answers->json("read_audio_file"), "\"Failed to read audio file: not a regular file\"");
        EXPECT_EQ(answers->json("greet"), "\"Hello, x! Welcome to Sonvara!\"");
        // Checked after the other replies have come in, so the session commands have had time to
        // run and are held back by the lock rather than merely slow to start.
        EXPECT_FALSE(answers->answered("is_recording_active"));
        EXPECT_FALSE(answers->answered("mark_session_saved"));
    }
    // Waiting for the later of the two is enough: if order is kept, the earlier one has been
    // recorded by then.
    EXPECT_TRUE(test::wait_until([&] { return answers->answered("mark_session_saved"); }));
    const auto order = answers->order();
    // A missing name gives the size of the list, so the comparison below fails instead of passing
    // by chance. With four replies already in, the two session commands should stand at positions
    // 4 and 5.
    const auto at = [&](const char* name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
    EXPECT_LT(at("is_recording_active"), at("mark_session_saved"));
    EXPECT_EQ(answers->json("is_recording_active"), "false");

    // A reader still waiting on the pipe is let go, whatever the test found.
    const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    // A non-blocking open for writing fails when nobody is reading, so a valid descriptor means a
    // reader was stuck. Closing it gives that reader end of file.
    if (writer >= 0) ::close(writer);
}

// A body that panics (here on the session a panic left poisoned) answers its
// call with an error, the panic hook still logs each panic, and later calls
// are answered as ever.
TEST_F(Dispatch, APanickingBodyAnswersAndLaterCallsStillDo) {
    std::mutex logged_mutex;
    std::vector<std::string> logged;
    // The hook can be called from command threads, hence the mutex. It refers to locals of this
    // test and so must be replaced before they go out of scope.
    PanicHook previous = set_panic_hook([&](const PanicInfo& info) {
        std::lock_guard g(logged_mutex);
        logged.push_back(info.message.value_or("<unknown>"));
    });
    // Unwinding destroys `held` while the Panic is in flight, and that leaves the session poisoned
    // for the commands below.
    EXPECT_THROW(
        {
            auto held = session->lock();
            panic("a check failed while the session was held");
        },
        Panic);
    ASSERT_TRUE(session->is_poisoned());

    auto answers = std::make_shared<Answers>();
    const std::vector<std::string> on_session = {"is_recording_active", "get_active_session_info",
                                                 "mark_session_saved"};
    for (const auto& name : on_session) answers->dispatch(states, name, "{}");
    answers->dispatch(states, "get_venue_info", "{}");
    answers->dispatch(states, "greet", R"({"name":"x"})");
    // Five replies are the three session commands plus get_venue_info and greet. Order between
    // different states is not fixed, so only the count is awaited.
    ASSERT_TRUE(test::wait_until([&] { return answers->order().size() == 5; })) << answers->order().size();
    // Put back only after the last reply, since the count of logged panics below relies on each
    // one reaching this hook.
    set_panic_hook(previous);

    for (const auto& name : on_session) {
        EXPECT_EQ(answers->json(name), "\"Internal error in command `" + name +
                                           "`: lock poisoned: an earlier panic happened while it was held\"");
    }
    EXPECT_EQ(answers->json("get_venue_info"), "[null,null]");
    EXPECT_EQ(answers->json("greet"), "\"Hello, x! Welcome to Sonvara!\"");
    std::lock_guard g(logged_mutex);
    // Counts by text because the panic raised on purpose above was logged as well, with a message
    // of its own. Only the three session commands add this one.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "lock poisoned: an earlier panic happened while it was held"),
              3);
}

// Linux lists one directory per live thread under /proc/self/task, so the number of entries is the
// number of threads at that moment.
std::size_t threads_of_process() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// 2,000 calls at once while a body waits on the session: each one is
// answered, those on other states and on none while the body still waits,
// and the command threads stay bounded.
TEST_F(Dispatch, TwoThousandCallsAtOnceAllSettleOnBoundedThreads) {
    // Threads already running are counted before the first dispatch and do not use up the
    // allowance: with 3 at the start, the bound is 53.
    const std::size_t bound = threads_of_process() + 50;  // far below one thread per call
    // The entry at index 0 must stay the session command, since the loop singles it out by `i % 4
    // == 0`. Over 2,000 calls each entry is used 500 times.
    const std::pair<const char*, const char*> calls[] = {{"is_recording_active", "{}"},
                                                         {"get_venue_info", "{}"},
                                                         {"greet", R"({"name":"x"})"},
                                                         {"get_default_output_path", "{}"}};
    // Replies come from several threads, hence the atomics. They are captured by reference and
    // declared outside the locked block, because the last 500 replies arrive after it ends.
    std::atomic<int> answered{0}, answered_on_session{0};
    std::size_t most = 0;
    {
        auto held = session->lock();
        for (int i = 0; i < 2000; ++i) {
            const auto& [name, args] = calls[i % 4];
            // Captured by value below, because the callback may run after this iteration's
            // variable is gone.
            const bool on_session = i % 4 == 0;
            host::Call c(name, host::Body(json::parse(args).value()), host::AppHandle(states, [](host::Emission) {}),
                         [&, on_session](bool, std::string) {
                             ++answered;
                             if (on_session) ++answered_on_session;
                         });
            ASSERT_TRUE(dispatch_command(c));
            // Sampled after each dispatch and again once the unblocked calls are done, so a peak
            // during the burst is not missed by looking only at the end.
            most = std::max(most, threads_of_process());
        }
        // Three of the four commands do not need the session: 2000 - 500 = 1500 replies are due
        // while it is held.
        EXPECT_TRUE(test::wait_until([&] { return answered.load() == 1500; })) << answered.load();
        EXPECT_EQ(answered_on_session.load(), 0);
        most = std::max(most, threads_of_process());
    }
    EXPECT_TRUE(test::wait_until([&] { return answered.load() == 2000; })) << answered.load();
    EXPECT_LE(most, bound);
}

// save_pdf_report naming the folder of the running recording is refused at
// once: nothing is written there, and no upload step waits on its lock.
TEST_F(Dispatch, ReportForTheRunningRecordingsFolderIsRefusedAtOnce) {
    // The guard is a temporary that lasts only to the end of the statement, so the lock is free
    // again before the next line or any command needs it.
    config->lock()->license_key = "LIC-1";
    fs::create_directories(home.root() / "sessions");
    auto started = session->lock()->start_recording("Gig", home.root() / "sessions", "Hall", "Main");
    ASSERT_TRUE(started.ok()) << started.error().message;
    const fs::path folder = started.value();

    auto answers = std::make_shared<Answers>();
    // json_string supplies the quotes and any escapes for the folder, so the raw text around it
    // has none.
    answers->dispatch(states, "save_pdf_report",
                      R"({"sessionFolder":)" + host::json_string(folder.string()) + R"(,"pdfBytes":[37,80,68,70]})");
    ASSERT_TRUE(test::wait_until([&] { return answers->answered("save_pdf_report"); }));
    EXPECT_EQ(answers->json("save_pdf_report"), "\"Failed to save PDF: a recording is still running in this folder\"");
    EXPECT_FALSE(fs::exists(folder / "session_report.pdf"));
    EXPECT_FALSE(fs::exists(folder / "session.zip"));
}

TEST_F(Dispatch, MatchesNamesExactly) {
    // The names differ from `greet` by case, a trailing space, a missing letter, extra letters and
    // being empty. A miss returns false and leaves the call unsettled, so replying to it is up to
    // the caller.
    for (const char* name : {"Greet", "greet ", "gree", "greeting", ""}) {
        Answer a = call(name, "{\"name\":\"x\"}");
        EXPECT_FALSE(a.handled) << name;
        EXPECT_FALSE(a.settled) << name;
    }
    Answer a = call("greet", "{\"name\":\"\"}");
    EXPECT_TRUE(a.handled);
    EXPECT_EQ(a.json, "\"Hello, ! Welcome to Sonvara!\"");
}

// Integers are accepted where f64 is expected, but 900.0 is refused for u64. Unknown keys are
// ignored, and commands that read no arguments accept a bare 7 or null. An array of 9 or 11 where
// 10 are expected gets a different text for each direction.
TEST_F(Dispatch, DecodesEachKindOrRejectsWithItsText) {
    struct Case {
        const char* command;
        const char* args;
        bool resolved;
        // Results and errors are both JSON text, which is why the error messages carry their own
        // escaped quotes.
        const char* json;
    } cases[] = {
        {"greet", "{\"name\":null}", false,
         "\"invalid args `name` for command `greet`: invalid type: null, expected a string\""},
        {"greet", "{}", false, "\"invalid args `name` for command `greet`: command greet missing required key name\""},
        {"greet", "[\"x\"]", false,
         "\"invalid args `name` for command `greet`: command greet missing required key name\""},
        {"greet", "{\"name\":\"a\\\"b\",\"configState\":1}", true, "\"Hello, a\\\"b! Welcome to Sonvara!\""},
        {"update_app_config",
         "{\"globalIntegrationDuration\":900.0,\"perBandIntegrationDuration\":1,\"secondaryIntegrationDuration\":1}",
         false,
         "\"invalid args `globalIntegrationDuration` for command `update_app_config`: invalid type: floating point "
         "`900.0`, expected u64\""},
        {"update_app_config",
         "{\"globalIntegrationDuration\":-1,\"perBandIntegrationDuration\":1,\"secondaryIntegrationDuration\":1}",
         false,
         "\"invalid args `globalIntegrationDuration` for command `update_app_config`: invalid value: integer `-1`, "
         "expected u64\""},
        {"update_app_config", "{\"globalIntegrationDuration\":1,\"perBandIntegrationDuration\":1}", false,
         "\"invalid args `secondaryIntegrationDuration` for command `update_app_config`: command update_app_config "
         "missing required key secondaryIntegrationDuration\""},
        {"save_venue_info", "{\"venueName\":\"V\",\"roomName\":null}", false,
         "\"invalid args `roomName` for command `save_venue_info`: invalid type: null, expected a string\""},
        {"save_octave_offsets", "{\"offsetsA\":[1,2,3,4,5,6,7,8,9],\"offsetsC\":[1,2,3,4,5,6,7,8,9,10]}", false,
         "\"invalid args `offsetsA` for command `save_octave_offsets`: invalid length 9, expected an array of length "
         "10\""},
        {"save_octave_offsets", "{\"offsetsA\":[1,2,3,4,5,6,7,8,9,10,11],\"offsetsC\":[1,2,3,4,5,6,7,8,9,10]}", false,
         "\"invalid args `offsetsA` for command `save_octave_offsets`: invalid length 11, expected fewer elements in "
         "array\""},
        {"update_danger_limits", "{\"dangerLimitA\":2.5,\"dangerLimitC\":3}", true, "null"},
        {"update_danger_limits", "{\"dangerLimitA\":\"2\",\"dangerLimitC\":3}", false,
         "\"invalid args `dangerLimitA` for command `update_danger_limits`: invalid type: string \\\"2\\\", expected "
         "f64\""},
        {"get_venue_info", "{}", true, "[null,null]"},
        {"admin_logout", "7", true, "null"},
        {"is_admin_authenticated", "null", true, "false"},
        {"set_admin_password", "{\"newPassword\":\"pw\"}", false, "\"Incorrect current password\""},
    };
    // The rows share one fixture and run in order. get_venue_info still gives two nulls because
    // the earlier save_venue_info row was rejected on its second parameter, before anything was
    // stored.
    for (const auto& c : cases) {
        Answer a = call(c.command, c.args);
        EXPECT_TRUE(a.handled && a.settled) << c.command << " " << c.args;
        EXPECT_EQ(a.resolved, c.resolved) << c.command << " " << c.args;
        EXPECT_EQ(a.json, c.json) << c.command << " " << c.args;
    }
}

TEST_F(Dispatch, RawBytesReachOnlyCommandsThatReadNoArguments) {
    // Passed by value to each call, so the same bytes serve all three.
    host::Body bytes = std::vector<std::uint8_t>{1, 2, 3};
    EXPECT_EQ(call_with_body("get_default_output_path", bytes).resolved, true);
    EXPECT_EQ(call_with_body("is_admin_authenticated", bytes).json, "false");
    Answer a = call_with_body("greet", bytes);
    EXPECT_FALSE(a.resolved);
    EXPECT_EQ(a.json,
              "\"invalid args `name` for command `greet`: command greet expected a value for key name but the IPC call "
              "used a bytes payload\"");
}

TEST_F(Dispatch, DefaultOutputFolderIsAlwaysValidJsonText) {
    // The bytes FF and FE cannot occur in UTF-8, and JSON text must be valid UTF-8. Each is
    // replaced by U+FFFD, encoded as EF BF BD, so two of those are expected below.
    home.env().set("XDG_DOCUMENTS_DIR", "/data/\xff\xfe docs");
    for (const char* command : {"get_default_output_path", "get_output_path"}) {
        Answer a = call(command, "{}");
        ASSERT_TRUE(a.resolved) << command;
        auto parsed = json::parse(a.json);
        ASSERT_TRUE(parsed.ok()) << command << ": " << a.json;
        EXPECT_EQ(parsed.value().as_string(), "/data/\xef\xbf\xbd\xef\xbf\xbd docs/tarvo-sessions") << command;
    }
}

TEST_F(Dispatch, MissingStateIsNamed) {
    auto bare = std::make_shared<host::StateRegistry>();
    // The fixture's state objects still exist, but commands find state through the registry alone,
    // so to them nothing is managed.
    states = bare;
    Answer a = call("get_app_config", "{}");
    EXPECT_EQ(a.json,
              "\"state not managed for field `state` on command `get_app_config`. You must call `.manage()` before "
              "using this command\"");
}

// A parameter that cannot be built stops the row before its body: without any
// state and with no arguments every command is rejected, answered once.
TEST(DispatchRejection, EveryCommandStopsAtItsFirstMissingParameter) {
    // A name belongs here only if one of its parameters needs a state or an argument. A command
    // needing neither would resolve and fail the test.
    const char* const commands[] = {"greet",
                                    "get_app_config",
                                    "set_app_config",
                                    "get_venue_info",
                                    "save_venue_info",
                                    "get_output_path",
                                    "update_app_config",
                                    "get_octave_offsets",
                                    "save_octave_offsets",
                                    "get_session_settings",
                                    "save_session_settings",
                                    "update_danger_limits",
                                    "has_admin_password",
                                    "set_admin_password",
                                    "admin_login",
                                    "is_admin_authenticated",
                                    "admin_logout",
                                    "is_stream_running",
                                    "list_audio_input_devices",
                                    "list_audio_output_devices",
                                    "get_device_info",
                                    "start_audio_capture",
                                    "stop_audio_capture",
                                    "auto_start_audio_capture",
                                    "get_stream_status",
                                    "get_stream_validity",
                                    "get_calibration_status",
                                    "create_band_calibration",
                                    "save_band_calibration",
                                    "load_band_calibration",
                                    "delete_band_calibration",
                                    "start_calibration"};
    for (const char* name : commands) {
        // Counted rather than flagged, so a row that rejected and then went on to answer from its
        // body would show up as 2.
        int answers = 0;
        bool resolved = false;
        std::string text;
        host::Call call(name, host::Body(json::Value(json::Object{})),
                        host::AppHandle(std::make_shared<host::StateRegistry>(), {}), [&](bool ok, std::string json) {
                            ++answers;
                            resolved = ok;
                            text = std::move(json);
                        });
        ASSERT_TRUE(invoke_handler(call)) << name;
        EXPECT_EQ(answers, 1) << name;
        EXPECT_FALSE(resolved) << name;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. Which prefix appears depends on the parameter that fails first: greet stops at
        // `name`, get_app_config at its state.
        EXPECT_TRUE(text.rfind("\"state not managed for field `", 0) == 0 || text.rfind("\"invalid args `", 0) == 0)
            << name << ": " << text;
    }
}

TEST_F(Dispatch, ConfigurationCommandsChangeMemoryFileAndConsumers) {
    EXPECT_TRUE(call("save_venue_info", "{\"venueName\":\"\",\"roomName\":\"Room 2\"}").resolved);
    // An empty venue name is stored as an empty string, distinct from the null that stands for one
    // not yet set.
    EXPECT_EQ(call("get_venue_info", "{}").json, "[\"\",\"Room 2\"]");

    ASSERT_TRUE(
        call("update_app_config",
             "{\"globalIntegrationDuration\":0,\"perBandIntegrationDuration\":0,\"secondaryIntegrationDuration\":0}")
            .resolved);
    EXPECT_EQ(session->lock()->integration_duration(), 0u);
    EXPECT_EQ(audio->lock()->cells->global_integration.load(), 0u);  // no stream: untouched

    audio->lock()->cells->flags.begin();  // a stream counts as running from its start
    // Three different values, so that a mix-up of the durations would show in the checks that
    // follow.
    call("update_app_config",
         "{\"globalIntegrationDuration\":60,\"perBandIntegrationDuration\":5,\"secondaryIntegrationDuration\":3}");
    // The value 5 reaches the audio cells because the flags now say that a stream is running.
    EXPECT_EQ(audio->lock()->cells->per_band_integration.load(), 5u);
    EXPECT_EQ(config->lock()->global_integration_duration, 60u);

    // The line comes before the save's own "Config path" line.
    EXPECT_EQ(
        call("update_danger_limits", "{\"dangerLimitA\":2.5,\"dangerLimitC\":3}").out,
        "Updated danger limits: dB(A) = 2.5, dB(C) = 3\nConfig path: " + quoted_path(home.home() / ".config") + "\n");
    // The limits are handed on to the session as its blinking offsets, so this checks a second
    // copy besides the one in the configuration.
    EXPECT_EQ(session->lock()->blinking_offset_a(), 2.5);
    EXPECT_EQ(session->lock()->blinking_offset_c(), 3.0);

    // Comparing the whole record shows that the file matches memory after several separate
    // commands. Room 2 came from the first of them and must survive the later saves.
    auto stored = records::deserialize_app_config(test::read_file(home.home() / ".config/tarvo/config.json"));
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.value(), *config->lock());
    EXPECT_EQ(stored.value().room_name, "Room 2");
}

TEST_F(Dispatch, GuardedSettingsAreSavedWithoutALoginInForce) {
    // The login locks the page's dialogs only: a dialog still open when the
    // login has run out must be able to save.
    admin->lock()->authenticated_at = std::chrono::steady_clock::now() - std::chrono::seconds(400);
    // Each time range is a pair of a period and its limits, hence `[0].first` below. The period
    // from 22:00 to 06:00 runs past midnight and must be accepted.
    const std::string settings =
        "{\"settings\":{\"time_ranges\":[[{\"start_time\":\"22:00\",\"end_time\":\"06:00\"},"
        "{\"db_a_limit\":95,\"db_c_limit\":110,\"per_band_limits\":[1,2,3,4,5,6,7,8,9,10]}]]},\"outputPath\":\"/out\"}";
    ASSERT_TRUE(call("save_session_settings", settings).resolved);
    EXPECT_EQ(session->lock()->time_periods()[0].first.start_time, "22:00");
    EXPECT_EQ(call("get_output_path", "{}").json, "\"/out\"");
    ASSERT_TRUE(call("save_session_settings",
                     "{\"settings\":" + records::serialize_session_config(records::default_session_config()) +
                         ",\"outputPath\":null}")
                    .resolved);
    // A null path clears the stored "/out", so the answer falls back to the default folder under
    // the temporary home.
    EXPECT_EQ(call("get_output_path", "{}").json,
              json::to_json((home.home() / "Documents" / "tarvo-sessions").string()));

    Answer empty = call("save_session_settings", "{\"settings\":{\"time_ranges\":[]},\"outputPath\":null}");
    EXPECT_EQ(empty.json, "\"Session settings need at least one time period\"");

    // The stored password survives a whole-record replacement.
    config->lock()->admin_password_hash = "h";
    ASSERT_TRUE(
        call("set_app_config", "{\"newConfig\":" + records::serialize_app_config(records::AppConfig{}) + "}").resolved);
    EXPECT_EQ(call("has_admin_password", "{}").json, "true");

    // Octave offsets with no stream: stored, the old analyser untouched.
    EXPECT_TRUE(call("save_octave_offsets", "{\"offsetsA\":[1,1,1,1,1,1,1,1,1,1],\"offsetsC\":[1,1,1,1,1,1,1,1,1,1]}")
                    .resolved);
    EXPECT_EQ(call("get_octave_offsets", "{}").json,
              "{\"offsets_a\":[1.0,1.0,1.0,1.0,1.0,1.0,1.0,1.0,1.0,1.0],\"offsets_c\":[1.0,1.0,1.0,1.0,1.0,1.0,1.0,1.0,"
              "1.0,1.0]}");
}

TEST_F(Dispatch, FailedSaveKeepsTheChangeInMemoryOnly) {
    // A directory where the file belongs makes the write fail whatever the user's permissions, and
    // its parents are created along with it.
    std::filesystem::create_directories(home.home() / ".config/tarvo/config.json");  // unwritable
    {
        auto m = session->lock();
        // Starts offset A at 1.0, unlike the 2.5 sent below, so that an unchanged value can be
        // told from an updated one. The block frees the lock before the command runs on this same
        // thread.
        m->set_blinking_offsets(1.0, m->blinking_offset_c());
    }
    Answer a = call("update_danger_limits", "{\"dangerLimitA\":2.5,\"dangerLimitC\":3}");
    EXPECT_FALSE(a.resolved);
    // Only the start is compared, because the rest of the message depends on the failure reported.
    EXPECT_EQ(a.json.rfind("\"Failed to write config file: ", 0), 0u) << a.json;
    // Printed before the save, whatever its outcome.
    EXPECT_EQ(a.out, "Updated danger limits: dB(A) = 2.5, dB(C) = 3\nConfig path: " +
                         quoted_path(home.home() / ".config") + "\n");
    EXPECT_EQ(config->lock()->danger_limit_a, 2.5);
    // The order of steps shows here: the configuration is changed in memory first, then saved, and
    // only a successful save passes the limits on to the session. The failure therefore leaves 2.5
    // in one and 1.0 in the other.
    EXPECT_EQ(session->lock()->blinking_offset_a(), 1.0);
}

TEST_F(Dispatch, ErrorTextsRepeatOnlyAShortPrefixOfTheInput) {
    const std::string huge(10 * 1024 * 1024, 'y');
    // The input is 10 MiB, but the reply may repeat only echoed_input_limit bytes and an ellipsis.
    // The letter used takes one byte, so the cut cannot fall inside a character.
    const std::string prefix = std::string(echoed_input_limit, 'y') + "…";
    Answer device = call("get_device_info", "{\"deviceName\":\"" + huge + "\"}");
    EXPECT_EQ(device.json, "\"Device '" + prefix + "' not found\"");
    Answer number = call("update_danger_limits", "{\"dangerLimitA\":\"" + huge + "\",\"dangerLimitC\":3}");
    EXPECT_EQ(number.json,
              "\"invalid args `dangerLimitA` for command `update_danger_limits`: invalid type: string \\\"" + prefix +
                  "\\\", expected f64\"");
}

// A call that may be settled on another thread.
struct LaterAnswer {
    std::mutex mutex;
    std::condition_variable changed;
    // Serves as both the value and the sign that the call has settled, and is written under
    // `mutex`.
    std::optional<std::string> json;

    bool wait(std::chrono::seconds deadline) {
        std::unique_lock<std::mutex> g(mutex);
        // The predicate is tested before any waiting, so a reply that came earlier is not missed
        // and a deadline of zero simply polls. False means that the deadline passed without a
        // reply.
        return changed.wait_for(g, deadline, [&] { return json.has_value(); });
    }
};

TEST_F(Dispatch, LoginThroughCommands) {
    // The pacer's wait is held by the test: an attempt that must wait stays
    // unanswered until the gate opens, whatever the time.
    std::promise<void> gate;
    // Shared because more than one attempt waits on the same gate, and because the callable
    // holding it may need to be copied, which a plain future does not allow.
    std::shared_future<void> opened = gate.get_future().share();
    std::mutex turns_mutex;
    std::vector<std::chrono::steady_clock::time_point> turns;
    // The pacer is one instance for the whole process, so this replacement affects every login
    // until it is undone.
    commands::LoginPacer::instance().set_wait_until([&, opened](std::chrono::steady_clock::time_point turn) {
        {
            // Released before the wait on the gate; otherwise a blocked attempt would keep the
            // list locked against the next one and the test.
            std::lock_guard<std::mutex> g(turns_mutex);
            turns.push_back(turn);
        }
        opened.wait();
    });
    // Puts the real wait back even when an ASSERT leaves the test early. Being declared after the
    // locals that the replacement refers to, it is destroyed before them.
    struct RealWait {
        ~RealWait() {
            commands::LoginPacer::instance().set_wait_until([](auto turn) { std::this_thread::sleep_until(turn); });
        }
    } restore;

    const std::string right = std::string("{\"password\":\"") + TARVO_DEFAULT_ADMIN_PASSWORD + "\"}";
    host::AppHandle app(states, [](host::Emission) {});
    auto call_later = [&](LaterAnswer& answer) {
        host::Call c("admin_login", host::Body(json::parse(right).value()), app, [&answer](bool, std::string text) {
            std::lock_guard<std::mutex> g(answer.mutex);
            answer.json = std::move(text);
            // Notified with the mutex still held, so the waiting test cannot move on and destroy
            // `answer` while this call is still using it.
            answer.changed.notify_all();
        });
        EXPECT_TRUE(invoke_handler(c));
    };

    EXPECT_EQ(call("has_admin_password", "{}").json, "false");
    // The first attempt is checked at once, on the calling thread.
    Answer first = call("admin_login", "{\"password\":\"wrong\"}");
    EXPECT_TRUE(first.settled);
    EXPECT_EQ(first.json, "false");
    // The wrong password has set the time of the next permitted attempt, which is kept here to
    // compare with the turn that the pacer is asked to wait for.
    const auto turn = admin->lock()->next_login_at;

    // The next one waits for its turn without holding the caller, and
    // whatever arrives meanwhile queues behind it.
    LaterAnswer second, third;
    call_later(second);
    call_later(third);
    // A zero deadline polls: both calls returned to the caller and are still unanswered while the
    // gate is shut.
    EXPECT_FALSE(second.wait(std::chrono::seconds(0)));
    EXPECT_FALSE(third.wait(std::chrono::seconds(0)));
    gate.set_value();
    // The 30 seconds are only an upper limit for a stuck run, since the wait ends as soon as the
    // reply arrives.
    ASSERT_TRUE(second.wait(std::chrono::seconds(30)));
    ASSERT_TRUE(third.wait(std::chrono::seconds(30)));
    EXPECT_EQ(second.json, "true");
    EXPECT_EQ(third.json, "true");
    {
        std::lock_guard<std::mutex> g(turns_mutex);
        // One wait for each of the two queued attempts. The first attempt settled while the gate
        // was shut, so it asked for none.
        ASSERT_EQ(turns.size(), 2u);
        EXPECT_EQ(turns[0], turn);  // the turn the wrong password set
    }

    // A success ends the pacing: the next attempt is checked at once again.
    Answer after = call("admin_login", right);
    EXPECT_TRUE(after.settled);
    EXPECT_EQ(after.json, "true");
    // The login lives in the shared admin state rather than in a call, so separate calls see it
    // begin and, after admin_logout, end.
    EXPECT_EQ(call("is_admin_authenticated", "{}").json, "true");
    EXPECT_EQ(call("admin_logout", "{}").json, "null");
    EXPECT_EQ(call("is_admin_authenticated", "{}").json, "false");
}

}  // namespace
}  // namespace tarvo::main
