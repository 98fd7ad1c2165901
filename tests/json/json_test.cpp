/*
 * Checks the JSON number formatting, reader and writer against fixed texts. Text goes through
 * parse, which yields either a value or an error with its line and column, and values go back out
 * through Writer or to_string. Several tests walk a table of cases and print the text of the
 * failing row. Some run both ways, since what is written has to read back as the same value.
 */
#include "platform/json/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace tarvo::json {
namespace {

Value parsed(std::string_view text) {
    auto r = parse(text);
    // ADD_FAILURE records the failure without returning; the ASSERT_ macros return nothing and so
    // do not compile in a function that returns a Value.
    if (!r.ok()) ADD_FAILURE() << r.error().full();
    return std::move(r).value();
}

TEST(JsonNumbers, FormatsShortestWithFractionOrExponent) {
    // The json form keeps a fraction or an exponent, so that the number reads back as floating
    // point: 102 is written 102.0. The display form drops an empty fraction and spells the
    // exponent out, so 1.5e-7 becomes 0.00000015; a null display skips that check.
    struct Case {
        double value;
        const char* json;
        const char* display;
    } cases[] = {
        {102.0, "102.0", "102"},
        {0.1, "0.1", "0.1"},
        {1.0 / 3.0, "0.3333333333333333", "0.3333333333333333"},
        {1e16, "1e16", "10000000000000000"},
        {1234567890123456.0, "1234567890123456.0", "1234567890123456"},
        {1e20, "1e20", "100000000000000000000"},
        {1.5e-7, "1.5e-7", "0.00000015"},
        {0.0001, "0.0001", "0.0001"},
        {-2.5, "-2.5", "-2.5"},
        {0.0, "0.0", "0"},
        {-0.0, "-0.0", "-0"},
        {5e-324, "5e-324", nullptr},
        {1.7976931348623157e308, "1.7976931348623157e308", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_double(c.value), c.json) << c.json;
        if (c.display) {
            EXPECT_EQ(display_double(c.value), c.display) << c.json;
        }
        // Every written double reads back to the same bits.
        EXPECT_EQ(parsed(format_double(c.value)).as_double(), c.value) << c.json;
    }
}

TEST(JsonNumbers, WriterRoundTripsRandomDoublesAndNullsNonFinite) {
    // A fixed seed gives the same bit patterns on every run. It must not be zero, because shifts
    // and xors of zero stay zero.
    std::uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 20000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        double d;
        std::memcpy(&d, &x, sizeof d);
        // Patterns with all exponent bits set are infinities or NaN, which JSON cannot write as
        // numbers; the Writer below turns them into null.
        if (!std::isfinite(d)) continue;
        ASSERT_EQ(parsed(format_double(d)).as_double(), d) << format_double(d);
    }
    Writer w;
    w.begin_array();
    w.number(std::numeric_limits<double>::quiet_NaN());
    w.number(-std::numeric_limits<double>::infinity());
    w.end_array();
    EXPECT_EQ(w.text(), "[null,null]");
}

TEST(JsonReader, TellsIntegersFromFloatsAndDescribesValues) {
    // 18446744073709551615 is the largest unsigned 64-bit integer; one more is still accepted but
    // becomes a double. A fraction or an exponent makes a number floating point even when its
    // value is whole, as in 9e2.
    struct Case {
        const char* text;
        const char* description;
    } cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"900", "integer `900`"},
        {"-1", "integer `-1`"},
        {"-0", "integer `-0`"},  // keeps its sign, so no count takes it
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"18446744073709551616", "floating point `1.8446744073709552e19`"},
        {"900.0", "floating point `900.0`"},
        {"9e2", "floating point `900.0`"},
        {"\"a\\\"b\"", "string \"a\"b\""},
        {"[1]", "sequence"},
        {"{\"a\":1}", "map"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(parsed(c.text)), c.description) << c.text;
    // Negative zero stays itself wherever it goes on.
    const Value zero = parsed("-0");
    // Checked by sign bit, because -0.0 == 0.0 would hide a lost sign.
    EXPECT_TRUE(std::signbit(zero.as_double()));
    Writer w;
    w.value(zero);
    EXPECT_EQ(w.text(), "-0");
}

TEST(JsonReader, RefusesMalformedInputWithPosition) {
    // Columns count bytes from 1 and name the byte at which the reader gave up: in {"a":1,} that
    // is the closing brace, the eighth. When the text ends too early, the position is that of the
    // last byte read, so an empty text gives column 0.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\":1} x", "trailing characters at line 1 column 9"},
        {"[1,\n 2", "EOF while parsing a list at line 2 column 2"},
        {"{\n  \"a\" 1}", "expected `:` at line 2 column 7"},
        {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\xff\"", "invalid UTF-8 at line 1 column 2"},
        {"\"\xed\xa0\x80\"", "invalid UTF-8 at line 1 column 2"},  // at the lead byte
        {"\"\xe2\x82", "EOF while parsing a string at line 1 column 3"},
        {"01", "invalid number at line 1 column 2"},
        {"1e400", "number out of range at line 1 column 5"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().full(), c.error) << c.text;
    }
}

TEST(JsonReader, NumbersBeyondTheDoubleRangeAreJudgedByValue) {
    // Too small reads as zero (with its sign), too large is refused, however
    // the digits and the exponent share the magnitude.
    struct Case {
        // The zeros shift the magnitude: with 400 of them after the point the 1 stands for 1e-401,
        // so e500 gives 1e99, while e50 gives 1e-351, too small for a double and read as zero.
        std::string text;
        std::optional<double> value;  // none: refused as out of range
    } cases[] = {
        {"1" + std::string(310, '0') + "e-1", std::nullopt},  // 1e309
        {"1" + std::string(400, '0'), std::nullopt},
        {"0." + std::string(400, '0') + "1e500", 1e99},
        {"1e400", std::nullopt},
        {"-1e400", std::nullopt},
        {"1e99999999999999999999", std::nullopt},
        {"0." + std::string(324, '0') + "1", 0.0},
        {"1e-999", 0.0},
        {"-1e-999", -0.0},
        {"1e-99999999999999999999", 0.0},
        {"0." + std::string(400, '0') + "1e50", 0.0},  // 1e-351
        {"1" + std::string(400, '0') + "e-800", 0.0},
        {"0." + std::string(400, '0') + "1e402", 10.0},
        {"1" + std::string(400, '0') + "e-399", 10.0},
        {"1e-320", 1e-320},
        {"0e999999", 0.0},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        if (!c.value) {
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_EQ(r.error().message, "number out of range") << c.text;
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().full();
        const Value& v = r.value();
        ASSERT_TRUE(v.is_float()) << c.text;
        EXPECT_EQ(v.as_double(), *c.value) << c.text;
        EXPECT_EQ(std::signbit(v.as_double()), std::signbit(*c.value)) << c.text;
    }
}

TEST(JsonReader, LimitsNestingDepth) {
    // 128 open brackets are the most the reader takes; one more is refused even though the
    // brackets match.
    EXPECT_TRUE(parse(std::string(128, '[') + std::string(128, ']')).ok());
    auto deep = parse(std::string(129, '[') + std::string(129, ']'));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error().message, "recursion limit exceeded");
}

TEST(JsonReader, KeepsMembersInDocumentOrderWithDuplicates) {
    Value v = parsed("{\"b\":1,\"a\":2,\"b\":3}");
    const Object& o = v.as_object();
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(o[0].key, "b");
    EXPECT_EQ(o[1].key, "a");
    EXPECT_EQ(v.find("b")->as_integer().magnitude, 3u);  // the last one counts
}

TEST(JsonReader, DecodesEscapesAndSurrogatePairs) {
    // The pair joins as 0x10000 + (0xd83d - 0xd800) * 0x400 + (0xde00 - 0xdc00) = 0x1f600, which
    // takes four bytes in UTF-8.
    EXPECT_EQ(parsed("\"\\u00e9\\ud83d\\ude00\\n\\/\"").as_string(), "\xc3\xa9\xf0\x9f\x98\x80\n/");
}

TEST(JsonWriter, EscapesAsSpecifiedAndKeepsOtherCharacters) {
    Writer w;
    // The length counts decoded bytes, 14 with two for the last character. The slash and the UTF-8
    // bytes come out unchanged, while control characters without a short escape take the
    // four-digit hex form.
    w.string(std::string("q\"b\\\b\t\n\f\r\x01\x1f/\xc3\xa9", 14));
    EXPECT_EQ(w.text(), "\"q\\\"b\\\\\\b\\t\\n\\f\\r\\u0001\\u001f/\xc3\xa9\"");
}

TEST(JsonWriter, PrettyFormUsesTwoSpacesAndBareEmptyContainers) {
    Value v = parsed("{\"a\":[1,{\"b\":null}],\"e\":[],\"o\":{}}");
    EXPECT_EQ(to_string(v, true),
              "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    }\n  ],\n  \"e\": [],\n  \"o\": {}\n}");
    EXPECT_EQ(to_string(v), "{\"a\":[1,{\"b\":null}],\"e\":[],\"o\":{}}");
}

}  // namespace
}  // namespace tarvo::json
