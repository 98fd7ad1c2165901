/*
 * Checks the hex, SHA-256, HMAC-SHA-256 and comparison helpers against tables of fixed inputs and
 * answers. Digests pass through to_hex before they are compared, so an error there would also show
 * up in the hash tests.
 */
#include "platform/sys/digest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo {
namespace {

using namespace std::string_literals;

TEST(Digest, HexIsLowerCaseTwoDigitsPerByte) {
    const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa0, 0xff, 0x5c};
    EXPECT_EQ(to_hex(bytes), "000fa0ff5c");
    // A char of 0xfe is negative where char is signed, so it must be widened as an unsigned byte
    // to give two digits.
    EXPECT_EQ(to_hex("\x01\xfe"s), "01fe");
    EXPECT_EQ(to_hex(std::string()), "");
}

TEST(Digest, Sha256KnownVectors) {
    struct Case {
        std::string input;
        const char* hex;
    };
    // The lengths exercise padding, which needs at least 9 bytes in 64-byte blocks. The 56-byte
    // text spills into a second block (56 + 9 = 65), and a million bytes fill exactly 15625
    // blocks, leaving the padding a block of its own.
    const std::vector<Case> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_hex(sha256(c.input)), c.hex) << c.input.substr(0, 20);
}

TEST(Digest, HmacSha256KnownVectors) {
    struct Case {
        std::string key;
        std::string data;
        const char* hex;
    };
    // Keys shorter than the 64-byte block are filled up with zeros, so the empty key acts as 64
    // zero bytes.
    const std::vector<Case> cases = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        // A key longer than the block is hashed first.
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_hex(hmac_sha256(c.key, c.data)), c.hex) << c.data;
}

TEST(Digest, ConstantTimeEqualComparesWholeTexts) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    // A loop over the shorter length alone would call \"abc\" and \"ab\" equal, so the sizes must
    // count too. The s suffix keeps all three bytes of the texts with a NUL.
    const std::vector<Case> cases = {
        {"", "", true},       {"abc", "abc", true}, {"abc", "abd", false},
        {"abc", "ab", false}, {"", "a", false},     {"a\0b"s, "a\0c"s, false},  // bytes after a NUL still count
    };
    for (const auto& c : cases) EXPECT_EQ(constant_time_equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace tarvo
