#include "platform/host/bridge.hpp"

#include <gtest/gtest.h>

namespace tarvo::host::bridge {
namespace {

TEST(BridgeMessage, ReadsCallsWithJsonOrRawBodies) {
    auto parsed = parse_message(R"({"id":7,"cmd":"greet","args":{"name":"Ada"}})");
    ASSERT_TRUE(std::holds_alternative<PageMessage>(parsed));
    auto& call = std::get<PageMessage>(parsed);
    EXPECT_EQ(call.id, 7u);
    EXPECT_EQ(call.cmd, "greet");
    EXPECT_EQ(json::to_string(std::get<json::Value>(call.body)), R"({"name":"Ada"})");

    auto raw = parse_message(R"({"id":9007199254740991,"cmd":"x","raw":"AP8Q"})");
    ASSERT_TRUE(std::holds_alternative<PageMessage>(raw));
    EXPECT_EQ(std::get<PageMessage>(raw).id, 9007199254740991u);
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(std::get<PageMessage>(raw).body),
              (std::vector<std::uint8_t>{0x00, 0xff, 0x10}));

    // No args: the commands see an empty object, as from invoke(cmd).
    auto bare = parse_message(R"({"id":1,"cmd":"get_app_config"})");
    ASSERT_TRUE(std::holds_alternative<PageMessage>(bare));
    EXPECT_EQ(json::to_string(std::get<json::Value>(std::get<PageMessage>(bare).body)), "{}");
}

TEST(BridgeMessage, RefusesMalformedMessagesAndKeepsTheIdWhenKnown) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> id;
    };
    const Case cases[] = {
        {"not json", std::nullopt},
        {"[1,2]", std::nullopt},
        {R"({"cmd":"greet"})", std::nullopt},
        {R"({"id":-1,"cmd":"greet"})", std::nullopt},
        {R"({"id":1.5,"cmd":"greet"})", std::nullopt},
        {R"({"id":9007199254740992,"cmd":"greet"})", std::nullopt},
        {R"({"id":4})", 4},
        {R"({"id":4,"cmd":3})", 4},
        {R"({"id":4,"cmd":"x","raw":"AP8"})", 4},
        {R"({"id":4,"cmd":"x","raw":[1]})", 4},
        {R"({"id":4,"cmd":"x","raw":"","args":{}})", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_message(c.text);
        ASSERT_TRUE(std::holds_alternative<MessageError>(parsed));
        EXPECT_EQ(std::get<MessageError>(parsed).id, c.id);
        EXPECT_FALSE(std::get<MessageError>(parsed).text.empty());
    }
}

TEST(BridgeScripts, CarryJsonAsAStringLiteralSoAnswersCannotBreakOut) {
    EXPECT_EQ(resolve_script(3, R"({"a":"x"})"), R"(window.__TARVO_IPC__.resolve(3,"{\"a\":\"x\"}"))");
    EXPECT_EQ(reject_script(4, R"("no")"), R"(window.__TARVO_IPC__.reject(4,"\"no\""))");
    // A broken answer stays inside the literal: the page's JSON.parse refuses it.
    EXPECT_EQ(resolve_script(5, R"("),alert(1)//)"), R"(window.__TARVO_IPC__.resolve(5,"\"),alert(1)//"))");
    EXPECT_EQ(event_script(2, "close-requested", 11, "true"),
              R"(window.__TARVO_IPC__.event(2,"{\"event\":\"close-requested\",\"id\":11,\"payload\":true}"))");
}

}  // namespace
}  // namespace tarvo::host::bridge
