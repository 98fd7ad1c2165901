// The record layer, exercised through the configuration records.
#include <gtest/gtest.h>

#include "src/records/app_config.hpp"

namespace tarvo {
namespace {

// Turns a refused result into its message and a decoded one into a fixed marker, so a case that
// wrongly succeeds shows up as a text mismatch.
std::string error_of(const Result<records::AppConfig>& r) {
    if (!r.ok()) return r.error().message;
    return "<decoded>";
}

// A config.json with one line replaced (or removed when `replacement` is empty).
std::string config_with(const std::string& key, const std::string& replacement) {
    // The pretty form puts each top-level key on its own line behind exactly two spaces. Nested
    // keys are indented further, so the searches for a line break, two spaces and a quote pass
    // over them.
    std::string text = records::serialize_app_config(records::AppConfig{}, true);
    auto at = text.find("\n  \"" + key + "\":");
    // Multi-line values end at the next top-level key.
    auto next = text.find("\n  \"", at + 1);
    if (next == std::string::npos) next = text.rfind('\n');
    std::string line = text.substr(at, next - at);
    bool last = text.substr(next, 3) == "\n}";
    if (replacement.empty()) {
        std::string cut = text.substr(0, at) + text.substr(next);
        // Without its last member the text would end in the comma of the member before, and the
        // reader would report a trailing comma instead of the missing field. The search runs
        // backwards from the cut, so it meets that comma first.
        if (last) {
            auto comma = cut.rfind(',', at);
            cut.erase(comma, 1);
        }
        return cut;
    }
    // The old comma was cut away with the old value, since next points at the line break behind
    // it, so a new one is added except after the last member.
    return text.substr(0, at) + "\n  \"" + key + "\": " + replacement + (last ? "" : ",") + text.substr(next);
}

TEST(ConfigRecords, DefaultCompactFormIsExact) {
    EXPECT_EQ(
        records::serialize_app_config(records::AppConfig{}),
        "{\"global_integration_duration\":900,\"per_band_integration_duration\":10,\"secondary_integration_duration\":"
        "10,"
        "\"session_config\":{\"time_ranges\":[[{\"start_time\":\"00:00\",\"end_time\":\"24:00\"},{\"db_a_limit\":102.0,"
        "\"db_c_limit\":118.0,\"per_band_limits\":[100.0,100.0,100.0,100.0,100.0,100.0,100.0,100.0,100.0,100.0]}]]},"
        "\"output_path\":null,\"last_audio_device\":null,\"license_key\":null,\"octave_band_offsets_a\":[0.0,0.0,0.0,0."
        "0,"
        "0.0,0.0,0.0,0.0,0.0,0.0],\"octave_band_offsets_c\":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],\"danger_limit_"
        "a\":0.1,"
        "\"danger_limit_c\":0.1,\"venue_name\":null,\"room_name\":null,\"admin_password_hash\":null}");
    auto back = records::deserialize_app_config(records::serialize_app_config(records::AppConfig{}, true));
    ASSERT_TRUE(back.ok()) << error_of(back);
    EXPECT_EQ(back.value(), records::AppConfig{});
}

TEST(ConfigRecords, DecodeErrorsNameTheFirstFaultWithItsPosition) {
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {config_with("danger_limit_c", ""), "missing field `danger_limit_c` at line 62 column 1"},
        {config_with("danger_limit_a", ""), "missing field `danger_limit_a` at line 62 column 1"},
        {config_with("global_integration_duration", "900.0"),
         "invalid type: floating point `900.0`, expected u64 at line 2 column 38"},
        {config_with("global_integration_duration", "9e2"),
         "invalid type: floating point `900.0`, expected u64 at line 2 column 36"},
        {config_with("global_integration_duration", "-1"),
         "invalid value: integer `-1`, expected u64 at line 2 column 35"},
        {config_with("global_integration_duration", "-0"),
         "invalid value: integer `-0`, expected u64 at line 2 column 35"},
        {config_with("danger_limit_a", "1" + std::string(310, '0') + "e-1"),
         "number out of range at line 58 column 334"},
        {config_with("global_integration_duration", "18446744073709551616"),
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 2 column 53"},
        {config_with("session_config", "null"),
         "invalid type: null, expected struct SessionConfig at line 5 column 24"},
        {config_with("session_config", "{\"time_ranges\":[{}]}"),
         "invalid type: map, expected a tuple of size 2 at line 5 column 38"},
        {config_with("session_config", "{\"time_ranges\":[[{\"start_time\":\"a\",\"end_time\":\"b\"}]]}"),
         "invalid length 1, expected a tuple of size 2 at line 5 column 71"},
        {config_with("session_config", "[]"),
         "invalid length 0, expected struct SessionConfig with 1 element at line 5 column 22"},
        {config_with("session_config", "{\"time_ranges\":{}}"),
         "invalid type: map, expected a sequence at line 5 column 37"},
        {config_with("octave_band_offsets_a", "[0,0,0,0,0,0,0,0,0]"),
         "invalid length 9, expected an array of length 10 at line 34 column 46"},
        {config_with("octave_band_offsets_a", "[0,0,0,0,0,0,0,0,0,0,0]"), "trailing characters at line 34 column 49"},
        {config_with("venue_name", "3"), "invalid type: integer `3`, expected a string at line 60 column 17"},
        {config_with("room_name", "\"a\",\n  \"room_name\": \"b\""),
         "duplicate field `room_name` at line 62 column 13"},
        {"[]", "invalid length 0, expected struct AppConfig with 14 elements at line 1 column 2"},
        {"\"x\"", "invalid type: string \"x\", expected struct AppConfig at line 1 column 3"},
        {"{}", "missing field `global_integration_duration` at line 1 column 2"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(records::deserialize_app_config(c.text)), c.error) << c.text;
}

TEST(ConfigRecords, LenientWhereTheFormAllows) {
    // Optional texts may be absent, unknown keys are skipped whatever they hold,
    // an integer reads as a double, and time texts are taken unchanged.
    std::string text = config_with("room_name", "");
    // Position 1 is just behind the opening brace, so the unknown member comes first and its own
    // comma separates it from the rest.
    text.insert(1, "\n  \"extra\": {\"deep\": [1, {\"x\": null}]},");
    auto pos = text.find("\"danger_limit_a\": 0.1");
    // 21 is the length of the text searched for, from the opening quote to the end of 0.1; the
    // comma behind it stays.
    text.replace(pos, 21, "\"danger_limit_a\": 1");
    auto r = records::deserialize_app_config(text);
    ASSERT_TRUE(r.ok()) << error_of(r);
    EXPECT_FALSE(r.value().room_name);
    EXPECT_EQ(r.value().danger_limit_a, 1.0);
    // The field is a double, so the integer 1 comes back out as 1.0.
    EXPECT_NE(records::serialize_app_config(r.value()).find("\"danger_limit_a\":1.0"), std::string::npos);

    // The first half of the pair is an object and the second an array, so both record forms may be
    // mixed within one text.
    auto odd = records::deserialize_session_config(
        "{\"time_ranges\":[[{\"start_time\":\"9:5\",\"end_time\":\"ab\"},[1,2,[1,2,3,4,5,6,7,8,9,10]]]]}");
    ASSERT_TRUE(odd.ok());
    EXPECT_EQ(odd.value().time_ranges[0].first.start_time, "9:5");
    EXPECT_EQ(odd.value().time_ranges[0].second.per_band_limits[9], 10.0);
}

TEST(ConfigRecords, ArrayFormReadsLikeTheObjectForm) {
    records::AppConfig c;
    c.venue_name = "Hall";
    json::Writer w;
    // Values stand in the order of the record's fields, 14 in all. An empty optional field still
    // needs its null, because an array has no keys to tell which one was left out.
    w.begin_array();
    // The type makes the writer emit 900; as a double it would be 900.0, which a u64 field
    // refuses.
    w.number(std::uint64_t{900});
    w.number(std::uint64_t{10});
    w.number(std::uint64_t{10});
    json::write(w, c.session_config);
    for (int i = 0; i < 3; ++i) w.null();
    json::write(w, c.octave_band_offsets_a);
    json::write(w, c.octave_band_offsets_c);
    w.number(0.1);
    w.number(0.1);
    w.string("Hall");
    w.null();
    w.null();
    w.end_array();
    auto r = records::deserialize_app_config(w.text());
    ASSERT_TRUE(r.ok()) << error_of(r);
    EXPECT_EQ(r.value(), c);

    // Cuts the last null together with the closing bracket and puts the bracket back. The text is
    // one line, so the bracket's column equals the text's size.
    std::string thirteen = w.text().substr(0, w.text().rfind(",null")) + "]";
    EXPECT_EQ(error_of(records::deserialize_app_config(thirteen)),
              "invalid length 13, expected struct AppConfig with 14 elements at line 1 column " +
                  std::to_string(thirteen.size()));
    std::string fifteen = w.text().substr(0, w.text().size() - 1) + ",null]";
    EXPECT_EQ(error_of(records::deserialize_app_config(fifteen)).substr(0, 19), "trailing characters");
}

TEST(ConfigRecords, ParsedValuesVisitKeysInByteOrderWithoutPositions) {
    // Command arguments: no positions, keys in ascending order, so a wrong
    // value of a present key is met before an absent key.
    struct Case {
        // In the first row db_c_limit comes first in the text, yet db_a_limit is reported. In the
        // second the short per_band_limits is reported before the absent db_c_limit. Eleven
        // elements give a length error here, where decoding straight from text stops at the extra
        // one with trailing characters.
        const char* json;
        const char* error;
    } cases[] = {
        {"{\"db_c_limit\":\"x\",\"db_a_limit\":\"y\"}", "invalid type: string \"y\", expected f64"},
        {"{\"per_band_limits\":[1],\"db_a_limit\":1}", "invalid length 1, expected an array of length 10"},
        {"{\"per_band_limits\":[1,1,1,1,1,1,1,1,1,1,1],\"db_a_limit\":1,\"db_c_limit\":1}",
         "invalid length 11, expected fewer elements in array"},
        {"{\"db_a_limit\":1}", "missing field `db_c_limit`"},
        {"[1,2,[1,2,3,4,5,6,7,8,9,10],4]", "invalid length 4, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.json).value();
        auto r = json::from_value<records::LimitSettings>(v);
        ASSERT_FALSE(r.ok()) << c.json;
        EXPECT_EQ(r.error().message, c.error) << c.json;
    }
}

}  // namespace
}  // namespace tarvo
