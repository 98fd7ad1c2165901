// The clips' WAV files: the header to the byte, the 32-bit size limit, the
// writer over a failing disk and the reader's refusals.
#include "src/session/wav.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/session/full_disk_sink.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_home.hpp"

namespace tarvo::session {
namespace {

// Checks the WAV code from two sides. The header functions are pure, so their tests compare
// returned bytes and limits with worked values. The file tests push samples through a WavWriter
// into a sink on a real path, then read that path back with read_wav_file, so writer and reader
// check each other. The order is start(), write_sample() for single samples with the channels
// interleaved, then finalize(), and the file is read only after that. Sample counts are totals
// over the channels, not frames.
std::string hex(const std::byte* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned b = std::to_integer<unsigned>(data[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Reads a little-endian value by starting at its highest byte and shifting down to the lowest. The
// cast to unsigned char keeps bytes of 0x80 and above from being sign-extended into the bits
// already gathered. The caller must make sure that four bytes exist at `offset`.
std::uint32_t u32_at(const std::string& bytes, std::size_t offset) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[offset + i]);
    return v;
}

// The layout of the format's table, field by field.
TEST(WavHeader, MatchesTheClipFormatToTheByte) {
    const std::string guid = "0300000000001000800000aa00389b71";
    struct Case {
        const char* what;
        std::uint32_t rate;
        std::uint16_t channels;
        // Without a count both length fields stay zero, which differs from a count of 0: that one
        // gives a first length of 60, the header bytes that follow the field. Ten samples take 40
        // data bytes (0x28), so the first length is 100 (0x64).
        std::optional<std::uint64_t> samples;
        std::string expected;
    } cases[] = {
        {"mono 48 kHz being written", 48000, 1, std::nullopt,
         "52494646"
         "00000000"
         "57415645"
         "666d7420"
         "28000000"
         "feff"
         "0100"
         "80bb0000"
         "00ee0200"
         "0400"
         "2000"
         "1600"
         "2000"
         "01000000" +
             guid +
             "64617461"
             "00000000"},
        {"stereo 44.1 kHz with 10 samples", 44100, 2, 10,
         "52494646"
         "64000000"
         "57415645"
         "666d7420"
         "28000000"
         "feff"
         "0200"
         "44ac0000"
         "20620500"
         "0800"
         "2000"
         "1600"
         "2000"
         "03000000" +
             guid +
             "64617461"
             "28000000"},
        {"finished without samples", 8000, 1, 0,
         "52494646"
         "3c000000"
         "57415645"
         "666d7420"
         "28000000"
         "feff"
         "0100"
         "401f0000"
         "007d0000"
         "0400"
         "2000"
         "1600"
         "2000"
         "01000000" +
             guid +
             "64617461"
             "00000000"},
        {"20 channels: mask of 18 bits", 48000, 20, std::nullopt,
         "52494646"
         "00000000"
         "57415645"
         "666d7420"
         "28000000"
         "feff"
         "1400"
         "80bb0000"
         "00983a00"
         "5000"
         "2000"
         "1600"
         "2000"
         "ffff0300" +
             guid +
             "64617461"
             "00000000"},
    };
    for (const auto& c : cases) {
        const auto h = wav_header(c.rate, c.channels, c.samples);
        EXPECT_EQ(hex(h.data(), h.size()), c.expected) << c.what;
    }
}

TEST(WavHeader, LargestClipStillFitsTheThirtyTwoBitLengths) {
    // Kept in 64 bits, like the count below, so that the sums that should exceed the limit do so
    // instead of wrapping round to a small number.
    constexpr std::uint64_t u32_max = std::numeric_limits<std::uint32_t>::max();
    for (std::uint16_t channels : {1, 2, 3, 6, 8}) {
        const std::uint64_t most = wav_max_samples(channels);
        EXPECT_EQ(most % channels, 0u) << channels << " channels: a clip ends on a whole frame";
        EXPECT_LE(60 + 4 * most, u32_max) << channels << " channels";
        EXPECT_GT(60 + 4 * (most + channels), u32_max) << channels << " channels: one frame more would not fit";
        const auto h = wav_header(48000, channels, most);
        const std::string bytes(reinterpret_cast<const char*>(h.data()), h.size());
        // Offset 4 holds the length of everything after the first 8 bytes, offset 64 the length of
        // the sample data alone; they differ by 60.
        EXPECT_EQ(u32_at(bytes, 4), 60 + 4 * most) << channels << " channels";
        EXPECT_EQ(u32_at(bytes, 64), 4 * most) << channels << " channels";
    }
    // (4294967295 - 60) / 4 is 1073741808.75, rounded down to whole samples.
    EXPECT_EQ(wav_max_samples(1), 1073741808u);
    EXPECT_EQ(wav_max_samples(0), 0u);
}

TEST(WavHeader, FormatsTheHeaderCannotDescribe) {
    // Each pair sits on both sides of a limit. At 4 bytes a sample, 16383 channels make a frame of
    // 65532 bytes and 16384 make 65536, one too many for 16 bits. With 4 channels, 268435455 Hz
    // gives 4294967280 bytes a second, and one Hz more gives exactly 2^32.
    struct Case {
        std::uint32_t rate;
        std::uint16_t channels;
        bool fits;
    } cases[] = {
        {48000, 1, true},     {48000, 0, false},     {0, 2, false},
        {48000, 16383, true}, {48000, 16384, false},  // block alignment beyond 16 bits
        {268435455, 4, true}, {268435456, 4, false},  // byte rate beyond 32 bits
    };
    for (const auto& c : cases)
        EXPECT_EQ(wav_format_fits(c.rate, c.channels), c.fits) << c.rate << " Hz, " << c.channels;
}

// `file` is built from `home`, so `home` has to be declared first. create() takes the value
// without checking for an error, so the path must not exist yet when a test calls it.
struct WavFiles : ::testing::Test {
    test::TempHome home;
    std::filesystem::path file = home.root() / "clip.wav";
    std::unique_ptr<WavSink> create() { return std::move(create_file_exclusively(file)).value(); }
};

TEST_F(WavFiles, WrittenSamplesReadBackAcrossBuffers) {
    WavWriter writer(create(), 44100, 2);
    ASSERT_EQ(writer.start(), 0);
    std::vector<float> samples;
    // 10002 samples fill four buffers of 2048 and leave 1810 over, so finalize() has to write out
    // a partly filled buffer. The values are exact in a float, and they are stored as floats, so
    // the comparison below needs no tolerance.
    for (int i = 0; i < 5001 * 2; ++i) samples.push_back(static_cast<float>(i) / 16384.0f - 0.25f);
    for (float s : samples) ASSERT_EQ(writer.write_sample(s), 0);
    ASSERT_EQ(writer.finalize(), 0);

    EXPECT_EQ(std::filesystem::file_size(file), 68 + 4 * samples.size());
    auto content = read_wav_file(file);
    ASSERT_TRUE(content.ok()) << content.error().message;
    EXPECT_EQ(content.value().sample_rate, 44100u);
    EXPECT_EQ(content.value().channels, 2u);
    EXPECT_EQ(content.value().samples, samples);
}

TEST_F(WavFiles, ExistingFileIsNeverTruncated) {
    test::write_file(file, "earlier clip");
    auto created = create_file_exclusively(file);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error(), EEXIST);
    EXPECT_EQ(test::read_file(file), "earlier clip");
}

// The disk fills in the middle of the second buffer: the header then
// describes the whole frames that reached the file, and the writer stops
// asking the disk.
TEST_F(WavFiles, FullDiskKeepsTheFileConsistent) {
    // Room for the 68-byte header, one full buffer of 2048 four-byte samples, and 100 bytes of the
    // next.
    auto sink = std::make_unique<test::FullDiskSink>(create(), 68 + 8192 + 100);
    // Taken before the move: the writer then owns the sink, but the object stays where it is, so
    // its counter can still be read while the writer lives.
    test::FullDiskSink& disk = *sink;
    WavWriter writer(std::move(sink), 48000, 2);
    ASSERT_EQ(writer.start(), 0);
    int first_failure = -1;
    for (int i = 0; i < 3000 * 2; ++i) {
        if (writer.write_sample(static_cast<float>(i)) != 0 && first_failure < 0) first_failure = i;
    }
    EXPECT_EQ(first_failure, 2 * 2048 - 1) << "the second buffer fills at sample 4095";
    EXPECT_EQ(writer.error(), ENOSPC);
    EXPECT_EQ(disk.appends, 3) << "header, first buffer, second buffer; nothing after the failure";
    // Finalizing succeeds although error() reports ENOSPC: the earlier failure is kept there, and
    // the result here tells only whether the file could be brought into order.
    ASSERT_EQ(writer.finalize(), 0);

    // 100 bytes of the second buffer arrived: 12 whole stereo frames.
    const std::uint64_t kept = 2048 + 24;
    // 100 bytes hold 25 samples; the last is half of a stereo frame and is dropped, which leaves
    // 2072 samples and a file of 8356 bytes.
    EXPECT_EQ(writer.sample_count(), kept);
    EXPECT_EQ(std::filesystem::file_size(file), 68 + 4 * kept);
    auto content = read_wav_file(file);
    ASSERT_TRUE(content.ok()) << content.error().message;
    ASSERT_EQ(content.value().samples.size(), kept);
    // Every sample was written with its own index as value, so the last one shows that the cut
    // fell in the right place.
    EXPECT_EQ(content.value().samples.back(), static_cast<float>(kept - 1));
}

TEST_F(WavFiles, ReaderRefusesWhatIsNotAClip) {
    // Announces four mono samples, 16 bytes, so the 12 bytes of the last case fall one sample
    // short. The two cases with a changed field carry no data at all, yet must be refused for that
    // field. Their replacement strings give a length of 2 because the literal would otherwise end
    // at its zero byte.
    const auto good = wav_header(48000, 1, 4);
    std::string header(reinterpret_cast<const char*>(good.data()), good.size());
    struct Case {
        const char* what;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"too short", header.substr(0, 40), "not a clip WAV file: header too short"},
        {"16-bit samples", header.substr(0, 34) + std::string("\x10\x00", 2) + header.substr(36),
         "not a clip WAV file: samples are not 32-bit float"},
        {"plain PCM format tag", header.substr(0, 20) + std::string("\x01\x00", 2) + header.substr(22),
         "not a clip WAV file: unexpected header layout"},
        {"data shorter than its length", header + std::string(12, '\0'), "unexpected end of file"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(file);
        test::write_file(file, c.bytes);
        auto content = read_wav_file(file);
        ASSERT_FALSE(content.ok()) << c.what;
        EXPECT_EQ(content.error().message, c.error) << c.what;
    }
}

}  // namespace
}  // namespace tarvo::session
