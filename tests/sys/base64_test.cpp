#include "platform/sys/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo {
namespace {

using namespace std::string_literals;

TEST(Base64, EncodesAndDecodesStandardVectors) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff"s, "+/8="},  // the two characters beyond letters and digits
        {"\0\0\0"s, "AAAA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.bytes), c.text);
        EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
    }
}

TEST(Base64, RoundTripsEveryByteAtEveryPaddingLength) {
    for (std::size_t size : {1u, 2u, 3u, 254u, 255u, 256u, 1u << 20}) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 37 + i / 256);
        const std::string text = base64_encode(bytes);
        EXPECT_EQ(text.size(), (size + 2) / 3 * 4) << size;
        EXPECT_EQ(base64_decode(text), bytes) << size;
    }
}

TEST(Base64, RefusesAnythingButTheCanonicalForm) {
    for (const char* text : {
             "Zg",        // padding missing
             "Zg=",       // length not a multiple of four
             "Zh==",      // unused bits set
             "Zm9=",      // unused bits set
             "Zg==Zg==",  // padding inside
             "====",
             "Z===",
             "Zm9v\n",  // line break
             "Zm 9v",   // blank
             "Zm-_",    // URL-safe alphabet
             "plain text credential",
         })
        EXPECT_EQ(base64_decode(text), std::nullopt) << text;
    EXPECT_EQ(base64_decode("Zg==\0"s), std::nullopt);  // the text's whole length counts
}

}  // namespace
}  // namespace tarvo
