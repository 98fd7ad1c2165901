#include "src/main/panic_log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_text.hpp"
#include "tests/support/temp_home.hpp"

namespace tarvo::main {
namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

[[noreturn]] void throw_logic_error(const char* what) {
    throw std::logic_error(what);
}

// A home of its own, the working folder inside it, and a recording hook in
// place of the one the panic log hands over to.
class PanicLog : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = fs::canonical(temp_.root()) / "work";
        desktop_ = fs::canonical(temp_.root()) / "desktop";
        fs::create_directories(work_);
        fs::create_directories(desktop_);
        temp_.env().set("XDG_DESKTOP_DIR", desktop_.string());
        old_cwd_ = fs::current_path();
        fs::current_path(work_);
        original_hook_ = set_panic_hook([this](const PanicInfo& info) { handed_over_.push_back(info); });
        install_panic_log();
    }
    void TearDown() override {
        set_panic_hook(original_hook_);
        fs::current_path(old_cwd_);
    }

    fs::path settings_log() const { return temp_.home() / ".config/tarvo/panic.log"; }
    fs::path working_log() const { return work_ / "tarvo_panic.log"; }
    fs::path desktop_log() const { return desktop_ / "tarvo_panic.log"; }

    // The settings folder's "tarvo" is a file, so no folder can be made there (not even by root).
    void block_settings_folder() {
        fs::create_directories(temp_.home() / ".config");
        std::ofstream(temp_.home() / ".config/tarvo") << "not a folder";
    }
    // A folder where the log file belongs cannot be opened for writing.
    static void block(const fs::path& log_file) { fs::create_directories(log_file); }

    // Panics with a text message; returns what standard error showed.
    std::string panic_and_capture(const std::string& message) {
        CaptureStderr();
        EXPECT_THROW(panic(message), Panic);
        return GetCapturedStderr();
    }

    test::TempHome temp_;
    fs::path work_, desktop_, old_cwd_;
    PanicHook original_hook_;
    std::vector<PanicInfo> handed_over_;
};

TEST_F(PanicLog, ReportHasItsLinesInOrderAndGoesToTheSettingsFolder) {
    ASSERT_FALSE(fs::exists(temp_.home() / ".config"));
    CaptureStderr();
    const unsigned line = __LINE__ + 1;
    EXPECT_THROW(panic("value out of range: " + std::to_string(42)), Panic);
    const std::string err = GetCapturedStderr();

    const std::string report = test::read_file(settings_log());
    const std::regex layout(
        "=== PANIC at \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d(\\.\\d{3}|\\.\\d{6}|\\.\\d{9})? [+-]\\d\\d:\\d\\d ===\n"
        "Message: value out of range: 42\n"
        "Location: [^\n]+:\\d+:\\d+\n"
        "\n"
        "Backtrace:\n"
        "(.+\n)+"
        "\n");
    EXPECT_TRUE(std::regex_match(report, layout)) << report;
    EXPECT_NE(report.find("Location: " + std::string(__FILE__) + ":" + std::to_string(line) + ":"), std::string::npos)
        << report;

    EXPECT_EQ(err, "Panic logged to: \"" + settings_log().string() + "\"\n" + report + "\n");

    ASSERT_EQ(handed_over_.size(), 1u);  // then the hook installed before runs
    EXPECT_EQ(handed_over_[0].message, "value out of range: 42");
    EXPECT_EQ(handed_over_[0].line, line);
}

TEST_F(PanicLog, FirstWritablePlaceOfThreeTakesTheReport) {
    struct Case {
        const char* what;
        bool settings_blocked, working_blocked, desktop_blocked;
        int expected_place;  // 1 settings, 2 working folder, 3 desktop, 0 none
    };
    const std::vector<Case> cases = {
        {"settings folder not writable", true, false, false, 2},
        {"settings and working folder not writable", true, true, false, 3},
        {"no place writable", true, true, true, 0},
        {"working folder and desktop blocked do not matter first", false, true, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempHome home;  // fresh folders for each case
        fs::path work = fs::canonical(home.root()) / "work";
        fs::path desktop = fs::canonical(home.root()) / "desktop";
        fs::create_directories(work);
        fs::current_path(work);
        if (c.settings_blocked) {
            fs::create_directories(home.home() / ".config");
            std::ofstream(home.home() / ".config/tarvo") << "not a folder";
        }
        if (c.working_blocked) block(work / "tarvo_panic.log");
        // A desktop folder that does not exist cannot take the file.
        if (!c.desktop_blocked) fs::create_directories(desktop);
        home.env().set("XDG_DESKTOP_DIR", desktop.string());

        const std::string err = panic_and_capture("disk full");
        const std::vector<fs::path> places = {home.home() / ".config/tarvo/panic.log", work / "tarvo_panic.log",
                                              desktop / "tarvo_panic.log"};
        for (int place = 1; place <= 3; ++place) {
            const fs::path& file = places[place - 1];
            if (place == c.expected_place) {
                const std::string report = test::read_file(file);
                EXPECT_EQ(count_of(report, "Message: disk full\n"), 1u);
                // The working-folder file is shown with its full path.
                EXPECT_EQ(err, "Panic logged to: \"" + file.string() + "\"\n" + report + "\n");
            } else {
                EXPECT_FALSE(fs::is_regular_file(file)) << file;
            }
        }
        if (c.expected_place == 0) {
            EXPECT_TRUE(err.starts_with("WARNING: Could not write panic log to any location!\n=== PANIC at ")) << err;
            EXPECT_TRUE(err.ends_with("\n\n\n")) << err;
        }
    }
    fs::current_path(work_);
    EXPECT_EQ(handed_over_.size(), cases.size());
}

TEST_F(PanicLog, TwoPanicsAppendToTheSameFile) {
    std::ofstream(temp_.home() / "marker");  // the first panic also creates the folder
    panic_and_capture("first failure");
    panic_and_capture("second failure");
    const std::string log = test::read_file(settings_log());
    EXPECT_EQ(count_of(log, "=== PANIC at "), 2u);
    EXPECT_LT(log.find("Message: first failure\n"), log.find("Message: second failure\n"));
    EXPECT_FALSE(fs::exists(working_log()));
}

TEST_F(PanicLog, PayloadThatIsNotTextIsUnknown) {
    CaptureStderr();
    spawn_thread([] { throw 42; }).join();
    const std::string err = GetCapturedStderr();
    const std::string report = test::read_file(settings_log());
    EXPECT_NE(report.find("Message: <unknown>\n"), std::string::npos) << report;
    EXPECT_NE(err.find("Message: <unknown>\n"), std::string::npos);
    ASSERT_EQ(handed_over_.size(), 1u);
    EXPECT_EQ(handed_over_[0].message, std::nullopt);
}

TEST_F(PanicLog, ExceptionsEscapingAThreadOrMainAreLoggedBeforeTheProcessEnds) {
    // Without spawn_thread's guard, and on the main thread, std::terminate routes to the hook.
    // The test framework catches what escapes a death-test statement, so the
    // main-thread cases leave through a noexcept frame, as they would leave main.
    EXPECT_DEATH(std::thread([] { throw std::runtime_error("worker gave up"); }).join(),
                 "Panic logged to: .*Message: uncaught exception: worker gave up\n");
    EXPECT_DEATH([]() noexcept { throw_logic_error("main gave up"); }(), "Message: uncaught exception: main gave up\n");
    EXPECT_DEATH([]() noexcept { panic("checked on main"); }(), "Message: checked on main\n");
    // The children wrote into this test's settings folder before they ended.
    const std::string log = test::read_file(settings_log());
    EXPECT_EQ(count_of(log, "=== PANIC at "), 3u) << log;
    EXPECT_EQ(count_of(log, "Message: checked on main\n"), 1u);  // a panic is reported once, not again at the end
}

TEST(PanicTime, LocalTimeWithFewestFractionDigitsAndOffset) {
    struct Case {
        const char* tz;
        long nanos;
        const char* expected;
    };
    // 2026-12-17 04:01:02 UTC
    const std::vector<Case> cases = {
        {"UTC-1", 123000000, "2026-12-17 05:01:02.123 +01:00"},
        {"UTC-1", 0, "2026-12-17 05:01:02 +01:00"},
        {"UTC-1", 5000000, "2026-12-17 05:01:02.005 +01:00"},
        {"UTC-1", 123400000, "2026-12-17 05:01:02.123400 +01:00"},
        {"UTC-1", 1, "2026-12-17 05:01:02.000000001 +01:00"},
        {"UTC0", 999999999, "2026-12-17 04:01:02.999999999 +00:00"},
        {"<-0330>3:30", 0, "2026-12-17 00:31:02 -03:30"},
        {"<+0545>-5:45", 250000000, "2026-12-17 09:46:02.250 +05:45"},
    };
    test::ScopedEnv env;
    for (const auto& c : cases) {
        env.set("TZ", c.tz);
        EXPECT_EQ(format_panic_time(timespec{1797480062, c.nanos}), c.expected) << c.tz << " " << c.nanos;
    }
    env.unset("TZ");
    ::tzset();
}

}  // namespace
}  // namespace tarvo::main
