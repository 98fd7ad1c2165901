/*
 * Runs a PageChannel against a fake window and a hand-driven main loop. receive turns a page's
 * message into a routed call, and its answer comes back as a script passed to evaluate: at once on
 * the main thread, through the posted queue from other threads. page_committed marks a new page,
 * after which old calls and subscriptions no longer count. The other tests follow the close
 * request, the origin rules for calls and navigation, and the serving of page files with their
 * policy.
 */
#include "platform/host/detail/page_channel.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "platform/host/detail/bridge.hpp"
#include "platform/host/detail/content_policy.hpp"

namespace tarvo::host {
namespace {

// The window backend reduced to what the channel asks of it: scripts are
// recorded, the main loop is a queue the test runs.
class FakeWindow : public PageChannel {
public:
    // The queue is locked because worker threads post to it while the test's own thread, playing
    // the main thread, runs it.
    struct Loop {
        std::mutex mutex;
        std::deque<std::function<void()>> tasks;

        void post(std::function<void()> task) {
            std::lock_guard<std::mutex> g(mutex);
            tasks.push_back(std::move(task));
        }
        // Runs what is queued now; returns how many ran.
        std::size_t run() {
            std::deque<std::function<void()>> now;
            {
                std::lock_guard<std::mutex> g(mutex);
                // The tasks are taken out under the lock and run without it, so a task may post
                // again without deadlocking. What it posts waits for the next run and is not
                // counted in this one.
                now.swap(tasks);
            }
            for (auto& task : now) task();
            return now.size();
        }
    };

    // The posting function holds the loop by shared pointer, so it can be called even after the
    // fixture's own pointer is gone.
    FakeWindow(const HostConfig& config, Handlers handlers, const std::shared_ptr<Loop>& loop)
        : PageChannel(config, std::move(handlers),
                      [loop](std::function<void()> task) { loop->post(std::move(task)); }) {}

    std::vector<std::string> scripts;
    bool open = true;
    int destroyed = 0;
    std::vector<std::string> native;

protected:
    void evaluate(const std::string& script) override { scripts.push_back(script); }
    bool window_open() const override { return open; }
    void destroy_window() override {
        ++destroyed;
        // Closing the window here is what lets window_open report false afterwards, which later
        // requests depend on.
        open = false;
    }
    std::optional<std::string> window_query(std::string_view command) const override {
        if (command == "title") return "\"TARVO\"";
        return std::nullopt;
    }
    bool native_plugin(Call& call) override {
        // As in the program's handler, false means the call was left alone and the channel has to
        // refuse it.
        if (call.name != "plugin:dialog|message") return false;
        native.push_back(call.name);
        call.resolve("true");
        return true;
    }
};

constexpr std::string_view kPage = "tarvo://localhost/index.html";

class PageChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        config.window.label = "main";
        config.content_security_policy = "default-src 'self'; script-src 'self'";
        config.page_files = [](std::string_view path) -> std::optional<PageFile> {
            if (path != "/" && path != "/index.html") return std::nullopt;
            const std::string_view html = "<html><script>go()</script></html>";
            return PageFile{{html.begin(), html.end()}, "text/html"};
        };
        // A small table of its own, so these tests do not depend on the program's real grants. It
        // needs a local page, the label "main" and one of four keys.
        config.permissions = [](std::string_view key, std::string_view label, bool local) {
            return local && label == "main" &&
                   (key == "plugin:window|close" || key == "plugin:event|listen" || key == "plugin:dialog|message" ||
                    key == "plugin:window|title");
        };
        handlers.invoke = [this](Call& call) {
            if (call.name == "later") {
                // The handler is given a reference that ends with the routing, so a call to be
                // answered later must be moved out. It returns true although nothing has been
                // settled yet.
                kept.push_back(std::make_shared<Call>(std::move(call)));
                return true;
            }
            if (call.name != "greet") return false;
            call.resolve("\"hi\"");
            return true;
        };
        handlers.window_event = [this](const Window& window, WindowEvent& event) {
            events.push_back(event.kind);
            EXPECT_EQ(window.label(), "main");
            // The flag is read when the event arrives, so a test can switch the guard on and off
            // for the same window.
            if (prevent_close) event.prevent_close();
        };
        window = std::make_shared<FakeWindow>(config, handlers, loop);
    }

    // The text given here is already JSON, while rejected takes plain text and quotes it; passing
    // quoted text to rejected would quote it twice.
    static std::string resolved(std::uint64_t id, std::string_view json) { return bridge::resolve_script(id, json); }
    static std::string rejected(std::uint64_t id, std::string_view text) {
        return bridge::reject_script(id, json_string(text));
    }

    HostConfig config;
    PageChannel::Handlers handlers;
    std::shared_ptr<FakeWindow::Loop> loop = std::make_shared<FakeWindow::Loop>();
    std::shared_ptr<FakeWindow> window;
    std::vector<std::shared_ptr<Call>> kept;
    std::vector<WindowEventKind> events;
    bool prevent_close = false;
};

TEST_F(PageChannelTest, MessagesBecomeCallsAnsweredInThePage) {
    struct Case {
        std::string message;
        std::string script;
    };
    const Case cases[] = {
        {R"(3:{"cmd":"greet","args":{"name":"Ada"}})", resolved(3, "\"hi\"")},
        {R"(4:{"cmd":"nope"})", rejected(4, "command nope not found")},
        {R"(5:{"cmd":"plugin:window|title"})", resolved(5, "\"TARVO\"")},
        {R"(6:{"cmd":"plugin:dialog|message","args":{"message":"x"}})", resolved(6, "true")},
        {R"(7:{"cmd":"plugin:window|minimize"})", rejected(7, "Command plugin:window|minimize not allowed by ACL")},
        // A message that names its call is answered even when the rest is unreadable.
        {"8:{", rejected(8, "the call's arguments cannot be read: EOF while parsing an object at line 1 column 1")},
        {"8:[1]", rejected(8, "bridge message is not an object")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        window->scripts.clear();
        window->receive(c.message, kPage);
        // One message gives one script, and it is there as soon as receive returns, without a turn
        // of the loop.
        ASSERT_EQ(window->scripts.size(), 1u);
        EXPECT_EQ(window->scripts[0], c.script);
    }
    EXPECT_EQ(window->native, std::vector<std::string>{"plugin:dialog|message"});

    // No id: nothing to answer, nothing evaluated.
    window->scripts.clear();
    // Without an id there is no promise in the page to reject, so the message is dropped silently
    // even though its command exists.
    window->receive(R"({"cmd":"greet"})", kPage);
    EXPECT_TRUE(window->scripts.empty());
    EXPECT_EQ(loop->run(), 0u);
}

TEST_F(PageChannelTest, PluginCallsCountOnlyFromTheProgramsOwnOrigin) {
    struct Case {
        std::string_view page;
        bool admitted;
    };
    const Case cases[] = {
        {"tarvo://localhost/index.html", true},
        {"tarvo://localhost/help/en/", true},
        {"tarvo://localhost", true},
        {"tarvo://localhost.evil/index.html", false},
        {"tarvo://localhostx/", false},
        {"https://localhost/index.html", false},
        {"about:blank", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.page));
        window->scripts.clear();
        window->receive(R"(1:{"cmd":"plugin:window|title"})", c.page);
        ASSERT_EQ(window->scripts.size(), 1u);
        EXPECT_EQ(window->scripts[0], c.admitted ? resolved(1, "\"TARVO\"")
                                                 : rejected(1, "Command plugin:window|title not allowed by ACL"));
        // The program's own commands need no grant.
        window->scripts.clear();
        window->receive(R"(2:{"cmd":"greet"})", c.page);
        EXPECT_EQ(window->scripts, std::vector<std::string>{resolved(2, "\"hi\"")});
    }
}

TEST(PageOrigin, NavigationStaysOnTheProgramsOwnPages) {
    struct Case {
        std::string_view uri;
        bool allowed;
    };
    const Case cases[] = {
        {"tarvo://localhost/", true},
        {"tarvo://localhost/help/index.html", true},
        {"about:blank", true},
        {"about:srcdoc", true},
        {"tarvo://localhost@evil/", false},
        {"tarvo://localhost:80/", false},
        {"https://example.com/", false},
        {"about:blank#x", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(may_navigate(c.uri), c.allowed) << c.uri;
}

TEST_F(PageChannelTest, LaterAnswersReachOnlyThePageThatAsked) {
    window->receive(R"(1:{"cmd":"later"})", kPage);
    window->receive(R"(2:{"cmd":"later"})", kPage);
    // Both calls are held by the handler with no answer given, so the page sees nothing yet.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_TRUE(window->scripts.empty());

    // Answered on the main thread: at once.
    kept[0]->resolve("1");
    EXPECT_EQ(window->scripts, std::vector<std::string>{resolved(1, "1")});

    // The page reloads; the old page's pending call lapses.
    window->page_committed();
    // The answer is dropped right here on the main thread: nothing is queued and no script is
    // added. Otherwise it could settle a call of the new page that happens to have the same id.
    kept[1]->resolve("2");
    EXPECT_EQ(loop->run(), 0u);
    EXPECT_EQ(window->scripts.size(), 1u);

    // The new page's call is answered, also from another thread: through the loop.
    window->receive(R"(1:{"cmd":"later"})", kPage);
    ASSERT_EQ(kept.size(), 3u);
    // join makes sure the answer has been posted before the checks below; the script count must
    // still be unchanged, because the worker may not evaluate anything itself.
    std::thread([call = kept[2]] { call->reject(json_string("late")); }).join();
    EXPECT_EQ(window->scripts.size(), 1u);
    EXPECT_EQ(loop->run(), 1u);
    EXPECT_EQ(window->scripts.back(), rejected(1, "late"));
}

TEST_F(PageChannelTest, WorkForAGoneWindowIsDropped) {
    window->receive(R"(1:{"cmd":"later"})", kPage);
    const AppHandle app = window->app();
    std::thread([&] {
        // Both the answer and the event are posted from the worker while the window still exists,
        // which leaves two tasks waiting in the loop.
        kept[0]->resolve("1");
        app.emit("analysis", "{}");
    }).join();
    // Pending work and handles hold the window weakly: it goes when its owner lets go.
    const std::weak_ptr<FakeWindow> weak = window;
    window.reset();
    // The kept call, the handle and the two queued tasks are all still alive here, so a strong
    // reference in one of them would keep the window from expiring.
    EXPECT_TRUE(weak.expired());
    // The event counts as a task although nobody subscribed: subscribers are looked up when the
    // task runs, not when it is posted.
    EXPECT_EQ(loop->run(), 2u);  // ran, and found nothing to answer into
    app.emit("analysis", "{}");  // and a handle outliving the window is harmless
}

TEST_F(PageChannelTest, EventsReachSubscribersUntilThePageReloads) {
    window->receive(R"(1:{"cmd":"plugin:event|listen","args":{"event":"analysis","handler":9}})", kPage);
    ASSERT_EQ(window->scripts.size(), 1u);
    // The id of the first subscription. It comes back in the event script next to handler 9, and
    // the two must not be mixed up: the handler says what to call, the id is what unlisten takes.
    const std::string event_id = "1";
    EXPECT_EQ(window->scripts[0], resolved(1, event_id));

    window->scripts.clear();
    window->app().emit("analysis", "[1]");
    window->app().emit("other", "[2]");
    // The event "other" has no subscriber, so it leaves no script behind.
    EXPECT_EQ(window->scripts, std::vector<std::string>{bridge::event_script(9, "analysis", 1, "[1]")});

    // From a worker thread: delivered by the main loop.
    window->scripts.clear();
    std::thread([app = window->app()] { app.emit_to("main", "analysis", "[3]"); }).join();
    // Nothing may reach the page before the loop runs, since scripts are evaluated on the main
    // thread.
    EXPECT_TRUE(window->scripts.empty());
    EXPECT_EQ(loop->run(), 1u);
    EXPECT_EQ(window->scripts, std::vector<std::string>{bridge::event_script(9, "analysis", 1, "[3]")});

    window->scripts.clear();
    window->page_committed();
    // Handler 9 belonged to the page that went away, so the new page must subscribe for itself
    // before it hears of events.
    window->app().emit("analysis", "[4]");
    EXPECT_TRUE(window->scripts.empty());
}

TEST_F(PageChannelTest, CloseGoesThroughTheGuardAndTakesTheWindowDownLater) {
    prevent_close = true;
    window->receive(R"(1:{"cmd":"plugin:window|close"})", kPage);
    // The page's call is answered with null even though the guard refuses the close; the answer
    // says that the request was taken, not that the window will go.
    EXPECT_EQ(window->scripts, std::vector<std::string>{resolved(1, "null")});
    EXPECT_EQ(events, std::vector<WindowEventKind>{WindowEventKind::CloseRequested});
    EXPECT_EQ(loop->run(), 0u);
    EXPECT_EQ(window->destroyed, 0);

    prevent_close = false;
    window->receive(R"(2:{"cmd":"plugin:window|close"})", kPage);
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(window->destroyed, 0);  // not from inside the page's own callback
    // With the guard agreeing, destruction is a posted task. Done directly, it would take the
    // window down while its receive call was still running.
    EXPECT_EQ(loop->run(), 1u);
    EXPECT_EQ(window->destroyed, 1);

    // Another window's label, or no window left: nothing happens.
    window->request_close("help");
    // The label matches this time, so it is the closed window that stops the request:
    // destroy_window has set open to false, and the guard is not asked again.
    window->request_close("main");
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(loop->run(), 0u);
}

TEST_F(PageChannelTest, ServesPageFilesOfItsOwnOriginWithTheirPolicy) {
    // The full address decides whether the request belongs to this origin, and the path picks the
    // file; both have to fit.
    auto served = window->serve("tarvo://localhost/", "/");
    ASSERT_TRUE(served);
    const std::string html(served->file.bytes.begin(), served->file.bytes.end());
    EXPECT_EQ(html, "<html><script>go()</script></html>");
    EXPECT_EQ(served->file.mime_type, "text/html");
    EXPECT_EQ(served->policy, document_policy(*config.content_security_policy, "text/html", html));
    EXPECT_NE(served->policy, config.content_security_policy);  // the inline script's digest was added

    EXPECT_FALSE(window->serve("tarvo://localhost/missing", "/missing"));
    // The path "/" exists, as the first request shows, so this refusal comes from the host in the
    // address.
    EXPECT_FALSE(window->serve("tarvo://elsewhere/", "/"));

    config.content_security_policy.reset();
    auto plain = std::make_shared<FakeWindow>(config, handlers, loop);
    ASSERT_TRUE(plain->serve("tarvo://localhost/index.html", "/index.html"));
    // Without a configured policy the file is still served, and the policy stays unset instead of
    // becoming an empty text or a lone digest.
    EXPECT_FALSE(plain->serve("tarvo://localhost/index.html", "/index.html")->policy);
}

}  // namespace
}  // namespace tarvo::host
