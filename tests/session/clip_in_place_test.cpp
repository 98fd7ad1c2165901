#include "src/session/clip_in_place.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "src/session/clip_finisher.hpp"
#include "src/session/wav.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_home.hpp"

namespace tarvo::session {
namespace {

namespace fs = std::filesystem;

// Over two and a half blocks of stereo samples: a sine with a peak of 0.25,
// one sample that is no number and one infinite one.
void write_raw_clip(const fs::path& path) {
    WavWriter writer(std::move(create_file_exclusively(path)).value(), 48000, 2);
    ASSERT_EQ(writer.start(), 0);
    for (int i = 0; i < 700000; ++i) {
        float x = 0.25f * static_cast<float>(std::sin(i * 0.001));
        if (i == 1000) x = std::numeric_limits<float>::quiet_NaN();
        if (i == 500000) x = -std::numeric_limits<float>::infinity();
        ASSERT_EQ(writer.write_sample(x), 0);
    }
    ASSERT_EQ(writer.finalize(), 0);
}

struct CutShort : std::runtime_error {
    CutShort() : std::runtime_error("cut short") {}
};

class ClipInPlace : public ::testing::Test {
protected:
    ClipInPlace() {
        // What the stop's finishing makes of the clip: a copy beside it.
        write_raw_clip(raw);
        fs::copy_file(raw, home.root() / "copy.wav");
        auto copied =
            normalize_raw_file(home.root() / "copy.wav", home.root() / "expected.wav", create_file_exclusively);
        EXPECT_TRUE(copied.ok()) << copied.error().message;
        expected = test::read_file(home.root() / "expected.wav");
    }
    void expect_finished(const Result<records::WavFileInfo>& done) {
        ASSERT_TRUE(done.ok()) << done.error().message;
        EXPECT_EQ(done.value().filename, "overflow_2026-03-01_19-10-00.wav");
        EXPECT_EQ(done.value().sample_count, 700000u);
        EXPECT_EQ(done.value().channels, 2u);
        EXPECT_TRUE(test::read_file(final_path) == expected) << "not the file the stop makes";
        EXPECT_FALSE(fs::exists(raw));
        EXPECT_FALSE(fs::exists(clip_undo_path(raw)));
    }

    test::TempHome home;
    fs::path raw = home.root() / "raw-overflow_2026-03-01_19-10-00.wav";
    fs::path final_path = home.root() / "overflow_2026-03-01_19-10-00.wav";
    std::string expected;
};

TEST_F(ClipInPlace, MakesTheFileTheStopMakesInTheClipsOwnFile) {
    expect_finished(normalize_raw_file_in_place(raw, final_path));
}

// Cut short before a block is rewritten (a crash, a power cut), with that
// block torn in the raw file or not: the next run restores the block and goes
// on with the same gain, and the clip comes out as if never interrupted.
TEST_F(ClipInPlace, ARunCutShortAnywhereIsTakenUpAgain) {
    struct Case {
        const char* name;
        int block;  // the block at which the run is cut short
        bool torn;  // and half of that block already rewritten, with other bytes
    };
    const Case cases[] = {{"first block", 0, false}, {"middle block torn", 1, true}, {"last block torn", 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!fs::exists(raw)) {
            fs::remove(final_path);
            write_raw_clip(raw);
        }
        int blocks = 0;
        std::uint64_t cut_at = 0;
        EXPECT_THROW(normalize_raw_file_in_place(raw, final_path,
                                                 [&](std::uint64_t offset) {
                                                     if (blocks++ < c.block) return;
                                                     cut_at = offset;
                                                     throw CutShort();
                                                 }),
                     CutShort);
        ASSERT_TRUE(fs::exists(clip_undo_path(raw)));
        if (c.torn) {
            std::fstream file(raw, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(static_cast<std::streamoff>(cut_at));
            const std::string other(256 * 1024, '\x7f');
            file.write(other.data(), static_cast<std::streamsize>(other.size()));
        }
        EXPECT_FALSE(fs::exists(final_path));
        expect_finished(normalize_raw_file_in_place(raw, final_path));
    }
}

}  // namespace
}  // namespace tarvo::session
