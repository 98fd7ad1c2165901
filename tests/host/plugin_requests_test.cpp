/*
 * Checks the parsers that stand between a plugin call's body and the desktop. Each takes the body
 * the bridge delivered and returns either a typed request or a refusal text meant for the page.
 * Shell open yields an address of a permitted scheme, the message parser a text with its kind and
 * buttons, and the file parser serves both open and save, told apart by a flag. Most refusals name
 * the command and what it expects, so the tests compare whole texts.
 */
#include "platform/host/detail/plugin_requests.hpp"

#include <gtest/gtest.h>

namespace tarvo::host {
namespace {

// The text must be valid JSON, since the result is unwrapped without a check; malformed requests
// in these tests are well-formed JSON of the wrong shape.
Body args(std::string_view json_text) {
    return json::parse(json_text).value();
}

template <class T>
std::string refusal_text(const Result<T>& parsed) {
    // Success becomes an empty text, so one comparison covers both the accepted and the refused
    // rows of a table.
    return parsed.ok() ? "" : parsed.error().message;
}

TEST(ShellOpen, OpensOnlyWebAndMailAddresses) {
    // The rows below keep pointers into this string, so it has to stay alive and unchanged as long
    // as they are used.
    const std::string refused = "plugin:shell|open opens only http, https and mailto addresses";
    struct Case {
        const char* args;
        const char* refusal;  // "" when opened
    } cases[] = {
        {R"({"path":"https://example.org/help?x=1#top"})", ""},
        {R"({"path":"HTTP://Example.org"})", ""},
        {R"({"path":"mailto:desk@example.org?subject=Hi"})", ""},
        {R"({"path":"https://example.org","with":"firefox"})", ""},
        {R"({"path":"file:///etc/passwd"})", refused.c_str()},
        {"{\"path\":\"javascript:alert(1)\"}", refused.c_str()},
        {R"({"path":"/usr/bin/xterm"})", refused.c_str()},
        {R"({"path":"xterm -e sh"})", refused.c_str()},
        {R"({"path":"ftp://example.org/"})", refused.c_str()},
        {R"({"path":"https://"})", refused.c_str()},
        {R"({"path":"mailto:"})", refused.c_str()},
        {R"({"path":"http://a b/"})", refused.c_str()},
        {R"({"path":"https://example.org/\nx"})", refused.c_str()},
        {R"({"path":"https://example.org/%zz"})", refused.c_str()},
        {R"({"path":""})", refused.c_str()},
        {R"({"path":7})", "plugin:shell|open expects `path`: the address to open"},
        {R"({})", "plugin:shell|open expects `path`: the address to open"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_shell_open(args(c.args));
        EXPECT_EQ(refusal_text(parsed), c.refusal) << c.args;
    }
    // The scheme is compared without regard to case, but the address is handed on exactly as it
    // was written.
    EXPECT_EQ(parse_shell_open(args(R"({"path":"HTTP://Example.org"})")).value(), "HTTP://Example.org");
    // A raw body has no members at all, so it gets the same refusal as an object without path.
    EXPECT_EQ(refusal_text(parse_shell_open(Body(std::vector<std::uint8_t>{1, 2}))),
              "plugin:shell|open expects `path`: the address to open");
}

TEST(DialogMessage, ReadsTheQuestionAndItsButtons) {
    auto plain = parse_message_request(args(R"({"message":"Saved."})"));
    ASSERT_TRUE(plain.ok());
    // These are the defaults when a message brings nothing but its text: an Info box with a single
    // Ok button and no title.
    EXPECT_EQ(plain.value().kind, MessageKind::Info);
    EXPECT_EQ(plain.value().buttons, MessageButtons::Ok);
    EXPECT_EQ(plain.value().title, std::nullopt);

    auto ask = parse_message_request(args(
        R"({"message":"Stop?","title":"Recording","kind":"warning","buttons":"YesNo","okLabel":"Stop","cancelLabel":null})"));
    ASSERT_TRUE(ask.ok());
    const auto& request = ask.value();
    EXPECT_EQ(request.message, "Stop?");
    EXPECT_EQ(request.title, "Recording");
    EXPECT_EQ(request.kind, MessageKind::Warning);
    EXPECT_EQ(request.buttons, MessageButtons::YesNo);
    EXPECT_EQ(request.ok_label, "Stop");
    // An explicit null counts as not given for an optional text. The required message is stricter:
    // null is refused there, as the table below shows.
    EXPECT_EQ(request.cancel_label, std::nullopt);

    struct Case {
        const char* args;
        const char* refusal;
    } refused[] = {
        {R"({})", "plugin:dialog|message expects `message`: the text to show"},
        {R"({"message":null})", "plugin:dialog|message expects `message`: the text to show"},
        {R"(["Saved."])", "plugin:dialog|message expects `message`: the text to show"},
        {R"({"message":"m","title":1})", "plugin:dialog|message takes texts for `title`, `okLabel` and `cancelLabel`"},
        {R"({"message":"m","kind":"question"})",
         "plugin:dialog|message takes for `kind` one of \"info\", \"warning\" and \"error\""},
        {R"({"message":"m","buttons":"okcancel"})",
         "plugin:dialog|message takes for `buttons` one of \"Ok\", \"OkCancel\" and \"YesNo\""},
    };
    // The choices are matched by exact spelling: "okcancel" is refused where "OkCancel" is meant,
    // and an unknown kind does not fall back to Info. A wrong type in an optional field refuses
    // the whole request.
    for (const auto& c : refused) EXPECT_EQ(refusal_text(parse_message_request(args(c.args))), c.refusal) << c.args;
}

TEST(DialogFiles, ReadsStartPathFiltersAndTheOpenOnlyFlags) {
    // The second argument selects the form: false for open, true for save.
    auto open = parse_file_request(args(R"({"title":"Open","defaultPath":"/tmp","multiple":true,"directory":false,)"
                                        R"("filters":[{"name":"Sessions","extensions":[".json","zip"]}]})"),
                                   false);
    ASSERT_TRUE(open.ok());
    const auto& request = open.value();
    EXPECT_EQ(request.title, "Open");
    EXPECT_EQ(request.default_path, "/tmp");
    EXPECT_TRUE(request.multiple);
    EXPECT_FALSE(request.directory);
    ASSERT_EQ(request.filters.size(), 1u);
    EXPECT_EQ(request.filters[0].name, "Sessions");
    // A leading dot is dropped, so ".json" and "json" ask for the same filter.
    EXPECT_EQ(request.filters[0].extensions, (std::vector<std::string>{"json", "zip"}));

    // The save form takes neither flag; no arguments at all is a plain dialog.
    auto save = parse_file_request(args(R"({"multiple":true,"directory":true})"), true);
    // The flags are valid booleans but have no meaning when saving, so they are ignored instead of
    // refused.
    ASSERT_TRUE(save.ok());
    EXPECT_FALSE(save.value().multiple);
    EXPECT_FALSE(save.value().directory);
    // null stands for a call without arguments; an empty array, in contrast, is refused in the
    // first row below.
    EXPECT_TRUE(parse_file_request(args("null"), false).ok());

    struct Case {
        const char* args;
        bool save;
        const char* refusal;
    } refused[] = {
        {R"([])", false, "plugin:dialog|open expects an argument object"},
        {R"({"defaultPath":3})", true, "plugin:dialog|save takes texts for `title` and `defaultPath`"},
        {R"({"multiple":"yes"})", false, "plugin:dialog|open takes true or false for `directory` and `multiple`"},
        {R"({"filters":[{"name":"PDF"}]})", true,
         "plugin:dialog|save takes for `filters` a list of {name, extensions: [texts]}"},
        {R"({"filters":[{"name":"PDF","extensions":[1]}]})", false,
         "plugin:dialog|open takes for `filters` a list of {name, extensions: [texts]}"},
    };
    // The flag also picks the command named in the refusal, so the two faulty filters rows expect
    // "save" and "open" in otherwise equal texts.
    for (const auto& c : refused)
        EXPECT_EQ(refusal_text(parse_file_request(args(c.args), c.save)), c.refusal) << c.args;
}

}  // namespace
}  // namespace tarvo::host
