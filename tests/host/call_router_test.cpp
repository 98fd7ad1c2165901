/*
 * Checks how a call from the page finds its answer. route_call passes plugin names through the
 * permission table first, then to the event subscriptions, the close request, the window query or
 * the desktop side; other names go straight to the program's handler. The Router fixture supplies
 * recording versions of these targets and returns the one answer each call got. The later tests
 * cover what routing rests on: a Call settles once, moving it hands over the right to answer, and
 * StateRegistry keeps one state per type.
 */
#include "platform/host/detail/call_router.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "app/permissions.hpp"
#include "platform/sys/echo_input.hpp"

namespace tarvo::host {
namespace {

// One answer as the settle callback received it: whether it was a resolve, and the JSON text that
// came with it.
struct Settled {
    bool resolved;
    std::string text;
};

// Routes calls as the running host does, with the real permission table and
// a recording program handler.
class Router : public ::testing::Test {
protected:
    Settled route(const std::string& name, json::Value args = json::Object{}, std::string label = "main",
                  bool local = true) {
        // Declared before the call because the callback writes to it by reference, so it has to
        // outlive the call.
        std::optional<Settled> settled;
        Call call(
            name, std::move(args), app,
            [&](bool ok, std::string text) {
                settled = Settled{ok, text};
            },
            std::move(label));
        CallRoute r{permissions,
                    local,
                    listeners,
                    [this](const std::string& l) { close_requests.push_back(l); },
                    [](std::string_view command) -> std::optional<std::string> {
                        if (command == "title") return "\"TARVO\"";
                        return std::nullopt;
                    },
                    handler};
        r.native_plugin = native_plugin;
        route_call(call, r);
        // The answer is read as soon as route_call returns, so this helper suits calls that settle
        // during routing. One left open is recorded as a failure, and the placeholder below lets
        // the test go on without reading an empty optional.
        EXPECT_TRUE(settled.has_value()) << name;
        return settled.value_or(Settled{false, "<unsettled>"});
    }

    static json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
        json::Object o;
        // The elements of an initializer list are const, so the values are copied into the object,
        // not moved.
        for (const auto& [k, v] : members) o.push_back(json::Member{k, {}, v});
        return o;
    }

    // The program's own table, as the program hands it to the host.
    PermissionCheck permissions = [table = app::PermissionTable::for_main_window()](
                                      std::string_view key, std::string_view label, bool local) {
        return table.allows(key, label, local);
    };
    // Shared by the route calls of one test, so a subscription made by one call can be seen or
    // removed by the next.
    EventListeners listeners;
    std::vector<std::string> close_requests;
    std::vector<std::string> handled;
    InvokeHandler handler = [this](Call& call) {
        // Returning false without settling tells the router that the name is unknown here; the
        // router then writes the "not found" refusal itself. A handler that returns true has taken
        // charge of the answer.
        if (call.name != "greet") return false;
        handled.push_back(call.name);
        call.resolve("\"hi\"");
        return true;
    };
    // Stands in for the desktop side (dialogs, the default handler).
    std::vector<std::string> native;
    std::function<bool(Call&)> native_plugin = [this](Call& call) {
        // This follows the same rule as the program handler: false leaves the call untouched.
        // Whole names are recorded, so a test can check both which calls came through and in what
        // order.
        if (!call.name.starts_with("plugin:dialog|") && call.name != "plugin:shell|open") return false;
        native.push_back(call.name);
        call.resolve("true");
        return true;
    };
    AppHandle app{std::make_shared<StateRegistry>(), nullptr};
};

TEST_F(Router, ProgramCommandsGoToTheHandlerAndUnknownNamesAreRefused) {
    struct Case {
        const char* name;
        bool resolved;
        const char* text;
    };
    // Names are compared exactly, so a different case or a trailing space makes another command.
    // The refusal repeats the name as it came, which gives two spaces in a row for "greet " and
    // for the empty name.
    const Case cases[] = {
        {"greet", true, "\"hi\""},
        {"Greet", false, "\"command Greet not found\""},
        {"greet ", false, "\"command greet  not found\""},
        {"", false, "\"command  not found\""},
    };
    for (const auto& c : cases) {
        auto settled = route(c.name);
        EXPECT_EQ(settled.resolved, c.resolved) << c.name;
        EXPECT_EQ(settled.text, c.text) << c.name;
    }
    // The program's own commands need no grant, whatever the window or origin.
    EXPECT_TRUE(route("greet", json::Object{}, "other", false).resolved);

    // A huge name comes back as a short prefix, not as a copy of itself.
    const std::string prefix(echoed_input_limit, 'g');
    // The name has 1048576 characters; the answer repeats the first echoed_input_limit of them and
    // marks the cut with an ellipsis.
    EXPECT_EQ(route(std::string(1 << 20, 'g')).text, "\"command " + prefix + "… not found\"");
    // The limit counts the whole name. "plugin:" uses up 7 characters, so 7 fewer of the g's fit
    // in front of the ellipsis.
    EXPECT_EQ(route("plugin:" + std::string(1 << 20, 'g')).text,
              "\"Command plugin:" + prefix.substr(7) + "… not allowed by ACL\"");
}

TEST_F(Router, PluginKeysPassThePermissionTableFirst) {
    struct Case {
        const char* name;
        const char* label;
        bool local;
        const char* text;
    };
    // A grant needs the right key, window label and origin together: plugin:window|close is
    // refused for label "other" and again for a page that is not local. The last row differs:
    // is_focused passes the table, but the window query in the fixture has no answer for it, hence
    // the other wording.
    const Case cases[] = {
        {"plugin:window|minimize", "main", true, "\"Command plugin:window|minimize not allowed by ACL\""},
        {"plugin:shell|execute", "main", true, "\"Command plugin:shell|execute not allowed by ACL\""},
        {"plugin:window|close", "other", true, "\"Command plugin:window|close not allowed by ACL\""},
        {"plugin:window|close", "main", false, "\"Command plugin:window|close not allowed by ACL\""},
        {"plugin:nothing", "main", true, "\"Command plugin:nothing not allowed by ACL\""},
        {"plugin:dialog|message", "other", true, "\"Command plugin:dialog|message not allowed by ACL\""},
        {"plugin:shell|open", "main", false, "\"Command plugin:shell|open not allowed by ACL\""},
        {"plugin:window|is_focused", "main", true,
         "\"plugin command plugin:window|is_focused is not available in this program\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " from " + c.label);
        auto settled = route(c.name, json::Object{}, c.label, c.local);
        EXPECT_FALSE(settled.resolved);
        EXPECT_EQ(settled.text, c.text);
    }
    // The refused rows include a close and two desktop calls, so these empty lists show that the
    // permission check came before the side effects.
    EXPECT_TRUE(close_requests.empty());
    EXPECT_TRUE(handled.empty());
    EXPECT_TRUE(native.empty());

    auto title = route("plugin:window|title");
    EXPECT_TRUE(title.resolved);
    EXPECT_EQ(title.text, "\"TARVO\"");
}

TEST_F(Router, DialogAndShellOpenReachTheDesktopSide) {
    const std::vector<std::string> keys = {"plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save",
                                           "plugin:shell|open"};
    // The stub answers "true" for what it takes, so this text proves that the call got there and
    // not to another target.
    for (const auto& key : keys) EXPECT_EQ(route(key).text, "true") << key;
    EXPECT_EQ(native, keys);
    EXPECT_TRUE(handled.empty());
}

TEST_F(Router, WindowCloseAnswersAndAsksTheCloseGuard) {
    auto settled = route("plugin:window|close");
    EXPECT_TRUE(settled.resolved);
    // The page gets its null at once, whatever the close guard decides; the close itself is only
    // recorded as a request for the calling window's label.
    EXPECT_EQ(settled.text, "null");
    EXPECT_EQ(close_requests, std::vector<std::string>{"main"});
}

TEST_F(Router, ListenAndUnlistenKeepThePagesSubscriptions) {
    // Three kinds of subscription: without a target, aimed at this window, and aimed at another
    // one. The kind differs between the last two, "WebviewWindow" and "Window", and both are
    // accepted.
    auto any = route("plugin:event|listen", object({{"event", "analysis"}, {"handler", 5}}));
    auto mine = route("plugin:event|listen", object({{"event", "close-requested"},
                                                     {"target", object({{"kind", "WebviewWindow"}, {"label", "main"}})},
                                                     {"handler", 6}}));
    auto other = route("plugin:event|listen", object({{"event", "close-requested"},
                                                      {"target", object({{"kind", "Window"}, {"label", "second"}})},
                                                      {"handler", 7}}));
    ASSERT_TRUE(any.resolved && mine.resolved && other.resolved);
    // The answer to a listen is the new subscription's id, which the page needs for unlisten; it
    // is separate from the handler number the page passed in.
    EXPECT_NE(any.text, mine.text);

    // Lists the page handlers an event would reach. No target means the event goes to everyone
    // subscribed to that name.
    auto handlers = [&](std::string_view event, std::optional<std::string> target) {
        std::vector<std::uint64_t> ids;
        for (auto d : listeners.recipients(event, target)) ids.push_back(d.handler_id);
        return ids;
    };
    EXPECT_EQ(handlers("analysis", std::nullopt), std::vector<std::uint64_t>{5});
    EXPECT_EQ(handlers("analysis", "main"), std::vector<std::uint64_t>{5});
    // Handler 7 asked for the window "second", so an event sent to "main" passes it by, while the
    // untargeted send on the next line reaches both, in the order they subscribed.
    EXPECT_EQ(handlers("close-requested", "main"), std::vector<std::uint64_t>{6});
    EXPECT_EQ(handlers("close-requested", std::nullopt), (std::vector<std::uint64_t>{6, 7}));
    EXPECT_TRUE(handlers("generate-pdf", std::nullopt).empty());

    // Unlisten needs the right event name with the id.
    auto wrong = route(
        "plugin:event|unlisten",
        object({{"event", "analysis"}, {"eventId", json::Value(static_cast<std::uint64_t>(std::stoull(mine.text)))}}));
    // A mismatch still resolves and leaves the subscription in place, so the page cannot tell from
    // the answer whether something was removed.
    EXPECT_TRUE(wrong.resolved);
    EXPECT_EQ(handlers("close-requested", "main"), std::vector<std::uint64_t>{6});
    auto done = route("plugin:event|unlisten",
                      object({{"event", "close-requested"},
                              {"eventId", json::Value(static_cast<std::uint64_t>(std::stoull(mine.text)))}}));
    EXPECT_EQ(done.text, "null");
    EXPECT_TRUE(handlers("close-requested", "main").empty());
}

TEST_F(Router, ListenRefusesBadArguments) {
    // In turn: arguments that are no object, a missing event, a name with a space, an empty name,
    // a missing handler, a negative handler, and a window target without its label.
    const json::Value bad[] = {
        json::Value(json::Array{}),
        object({{"handler", 1}}),
        object({{"event", "has space"}, {"handler", 1}}),
        object({{"event", ""}, {"handler", 1}}),
        object({{"event", "analysis"}}),
        object({{"event", "analysis"}, {"handler", -1}}),
        object({{"event", "analysis"}, {"handler", 1}, {"target", object({{"kind", "Window"}})}}),
    };
    for (const auto& args : bad) {
        SCOPED_TRACE(json::to_string(args));
        EXPECT_FALSE(route("plugin:event|listen", args).resolved);
    }
    // Several rows name "analysis", so a subscription stored before its arguments were fully
    // checked would show up here.
    EXPECT_TRUE(listeners.recipients("analysis", std::nullopt).empty());
}

TEST(CallSettlement, SettlesOnlyOnce) {
    std::vector<Settled> settled;
    Call call("greet", json::Value(json::Object{}), AppHandle(std::make_shared<StateRegistry>(), nullptr),
              [&](bool ok, std::string text) {
                  settled.push_back({ok, text});
              });
    // The first settlement wins whichever kind it is: after this reject, both a resolve and a
    // second reject are ignored without an error.
    call.reject("\"first\"");
    call.resolve("1");
    call.reject("\"again\"");
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_FALSE(settled[0].resolved);
    EXPECT_EQ(settled[0].text, "\"first\"");
    EXPECT_TRUE(call.settled());
}

TEST(CallSettlement, ADialogsCallIsSettledOnceByItsLaterAnswer) {
    std::vector<Settled> settled;
    Call call("plugin:dialog|message", json::Value(json::Object{}),
              AppHandle(std::make_shared<StateRegistry>(), nullptr), [&](bool ok, std::string text) {
                  settled.push_back({ok, text});
              });
    Call later(std::move(call));  // as the dialog keeps it until the user answers
    // The move takes the right to answer along, and the old object reports itself as settled, so
    // code still holding it cannot answer by mistake.
    EXPECT_TRUE(call.settled());
    call.resolve("\"too early\"");
    EXPECT_TRUE(settled.empty());
    later.resolve("false");
    later.resolve("true");
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_TRUE(settled[0].resolved);
    EXPECT_EQ(settled[0].text, "false");
    // Moving from an object that has already given up its answer produces another one without an
    // answer.
    Call(std::move(call)).resolve("1");  // a second take-over answers nothing
    EXPECT_EQ(settled.size(), 1u);
}

TEST(CallSettlement, ACallTakenOverIsAnsweredOnlyByItsNewOwner) {
    std::vector<Settled> settled;
    Call call(
        "greet", json::Value(json::Object{{"name", {}, json::Value("x")}}),
        AppHandle(std::make_shared<StateRegistry>(), nullptr),
        [&](bool ok, std::string text) {
            settled.push_back({ok, text});
        },
        "main");
    Call kept(std::move(call));
    EXPECT_TRUE(call.settled());
    call.resolve("\"from the old one\"");
    EXPECT_TRUE(settled.empty());
    // The new owner starts unsettled: what happened to the old object after the move does not
    // count against it.
    EXPECT_FALSE(kept.settled());
    EXPECT_EQ(kept.name, "greet");
    // Name and arguments move along with the answer, so a command can be carried out later from
    // the kept call alone.
    EXPECT_EQ(json::to_string(std::get<json::Value>(kept.body)), R"({"name":"x"})");
    kept.resolve("1");
    kept.resolve("2");
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].text, "1");
}

TEST(StateRegistry, FindsStatesByTypeAndKeepsTheFirstRegistration) {
    struct A {
        int v;
    };
    struct B {};
    StateRegistry registry;
    EXPECT_EQ(registry.get<A>(), nullptr);
    auto first = std::make_shared<A>(A{1});
    EXPECT_TRUE(registry.manage(first));
    // A second state of the same type is turned down, not swapped in, so pointers handed out
    // earlier keep referring to the registered state.
    EXPECT_FALSE(registry.manage(std::make_shared<A>(A{2})));
    // The comparison is between pointers: get returns the very object that was registered, not a
    // copy with the same value.
    EXPECT_EQ(registry.get<A>(), first);
    EXPECT_EQ(registry.get<B>(), nullptr);
}

}  // namespace
}  // namespace tarvo::host
