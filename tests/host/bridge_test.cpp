/*
 * Checks both directions of the bridge between page and host. Text from the page goes through
 * parse_message, which takes the number before the colon as the call's id and reads the rest as a
 * JSON object with a command name and either args or a base64 raw body. A failure still carries
 * the id when one could be read, so the caller can answer the page. Answers and events travel the
 * other way as JavaScript source, with their JSON wrapped in a string literal.
 */
#include "platform/host/detail/bridge.hpp"

#include <gtest/gtest.h>

namespace tarvo::host::bridge {
namespace {

TEST(BridgeMessage, ReadsCallsWithJsonOrRawBodies) {
    auto parsed = parse_message(R"(7:{"cmd":"greet","args":{"name":"Ada"}})");
    ASSERT_TRUE(parsed.ok());
    auto& call = parsed.value();
    EXPECT_EQ(call.id, 7u);
    EXPECT_EQ(call.cmd, "greet");
    EXPECT_EQ(json::to_string(std::get<json::Value>(call.body)), R"({"name":"Ada"})");

    // The id is 2^53 - 1, the largest integer a JavaScript number can tell apart from its
    // neighbours. The refusal table in the next test holds 2^53 and expects it to count as no id.
    auto raw = parse_message(R"(9007199254740991:{"cmd":"x","raw":"AP8Q"})");
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(raw.value().id, 9007199254740991u);
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(raw.value().body), (std::vector<std::uint8_t>{0x00, 0xff, 0x10}));

    // No args: the commands see an empty object, as from invoke(cmd).
    auto bare = parse_message(R"(1:{"cmd":"get_app_config"})");
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(json::to_string(std::get<json::Value>(bare.value().body)), "{}");
}

// Nested arrays `depth` levels deep, as JSON text.
std::string nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(BridgeMessage, RefusesMalformedMessagesAndKeepsTheIdWhenKnown) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> id;
        std::string error;  // start of the error text
    };
    const Case cases[] = {
        {R"({"id":1,"cmd":"greet"})", std::nullopt, "bridge message has no valid id"},
        {"not json", std::nullopt, "bridge message has no valid id"},
        {R"(:{"cmd":"greet"})", std::nullopt, "bridge message has no valid id"},
        {R"(-1:{"cmd":"greet"})", std::nullopt, "bridge message has no valid id"},
        {R"(1.5:{"cmd":"greet"})", std::nullopt, "bridge message has no valid id"},
        {R"(9007199254740992:{"cmd":"greet"})", std::nullopt, "bridge message has no valid id"},
        {R"(99999999999999999999:{"cmd":"greet"})", std::nullopt, "bridge message has no valid id"},
        // Whatever follows a valid id, the call is answered.
        {"4:", 4, "the call's arguments cannot be read: EOF while parsing a value"},
        {"4:not json", 4, "the call's arguments cannot be read: "},
        // A text cut inside a surrogate pair, as JSON.stringify writes it.
        {R"(4:{"cmd":"save_venue_info","args":{"venueName":"a\ud800b","roomName":"r"}})", 4,
         "the call's arguments cannot be read: lone leading surrogate in hex escape at line 1 column"},
        {R"(4:{"cmd":"x\udc00","args":{}})", 4, "the call's arguments cannot be read: "},
        {R"(4:{"cmd":"greet","args":{"deep":)" + nested(json::max_depth) + "}}", 4,
         "the call's arguments cannot be read: recursion limit exceeded"},
        {"4:[1,2]", 4, "bridge message is not an object"},
        {R"(4:{})", 4, "bridge message has no command name"},
        {R"(4:{"cmd":3})", 4, "bridge message has no command name"},
        {R"(4:{"cmd":"x","raw":"AP8"})", 4, "bridge message raw body is not base64 text"},
        {R"(4:{"cmd":"x","raw":[1]})", 4, "bridge message raw body is not base64 text"},
        {R"(4:{"cmd":"x","raw":"","args":{}})", 4, "bridge message carries both args and raw"},
    };
    for (const auto& c : cases) {
        // The recursion case is a long run of brackets, so the trace is cut to 80 characters.
        SCOPED_TRACE(c.text.substr(0, 80));
        auto parsed = parse_message(c.text);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().id, c.id);
        // With start position 0, rfind can match nowhere but at the beginning, so this is a prefix
        // test that tolerates details after it.
        EXPECT_EQ(parsed.error().text.rfind(c.error, 0), 0u) << parsed.error().text;
    }
    // Arguments as deep as the reader takes below the message's own level still arrive.
    auto deep = parse_message(R"(5:{"cmd":"greet","args":{"deep":)" + nested(json::max_depth - 2) + "}}");
    // The message object and the args object take one level each, so max_depth - 2 arrays bring
    // the total to max_depth.
    EXPECT_TRUE(deep.ok());
}

TEST(BridgeScripts, CarryJsonAsAStringLiteralSoAnswersCannotBreakOut) {
    // The JSON is quoted a second time: {"a":"x"} becomes "{\"a\":\"x\"}", one string argument
    // that the page has to parse itself.
    EXPECT_EQ(resolve_script(3, R"({"a":"x"})"), R"(window.__TARVO_IPC__.resolve(3,"{\"a\":\"x\"}"))");
    EXPECT_EQ(reject_script(4, R"("no")"), R"(window.__TARVO_IPC__.reject(4,"\"no\""))");
    // A broken answer stays inside the literal: the page's JSON.parse refuses it.
    EXPECT_EQ(resolve_script(5, R"("),alert(1)//)"), R"(window.__TARVO_IPC__.resolve(5,"\"),alert(1)//"))");
    // The payload goes into the event object as JSON, so true stays a boolean there; the quoting
    // is applied once, around the finished object.
    EXPECT_EQ(event_script(2, "close-requested", 11, "true"),
              R"(window.__TARVO_IPC__.event(2,"{\"event\":\"close-requested\",\"id\":11,\"payload\":true}"))");
}

}  // namespace
}  // namespace tarvo::host::bridge
