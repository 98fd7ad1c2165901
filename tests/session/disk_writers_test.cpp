// The writer threads between the recording and the disk: the data file's
// and a clip's. A stalled disk never holds up whoever hands bytes over; what
// does not fit the bounded queue is lost and said, never waited for.
#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "src/session/data_file.hpp"
#include "src/session/queued_sink.hpp"
#include "tests/session/full_disk_sink.hpp"
#include "tests/session/stalling_sink.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/wait_until.hpp"

namespace tarvo::session {
namespace {

namespace fs = std::filesystem;

// Creates the file and wraps it in a sink that shares `disk` with the test, which can then stall
// and release the writes after it has given the sink away.
std::unique_ptr<WavSink> stalling_file(const fs::path& path, std::shared_ptr<test::StalledDisk> disk) {
    auto file = create_file_exclusively(path);
    EXPECT_TRUE(file.ok());
    return std::make_unique<test::StallingSink>(std::move(file).value(), std::move(disk));
}

// What the writer thread told, in order.
struct Told {
    std::mutex mutex;
    std::vector<std::string> messages;
    // Gives back a copy made under the lock, since the writer thread may add a message while the
    // test looks at the list.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return messages;
    }
};

TEST(DataFileWriter, RowsThatFindTheQueueFullAreLostAndToldNeverWaitedFor) {
    test::TempHome home;
    const fs::path path = home.root() / "session_data.csv";
    auto disk = std::make_shared<test::StalledDisk>();
    const std::string head = "venue,\nroom,\nheader\n";
    LineFile file(stalling_file(path, disk));
    // The head goes in before the disk is stalled and before the writer takes the file over, so
    // the stall below meets rows only.
    ASSERT_TRUE(file.append(head).ok());
    Told told;
    DataFileSeams seams;
    seams.tell = [&told](const std::string& message) {
        std::lock_guard lock(told.mutex);
        told.messages.push_back(message);
    };
    DataFileWriter writer(path, head, std::move(file), seams);
    auto row = [](std::size_t n) { return "row," + std::to_string(n) + "\n"; };

    disk->stall();
    // The first row has to be off the queue and stuck in its write before more are handed over.
    // Only then is the number of rows that still fit exactly queue_rows.
    writer.write_row(row(0), "t0");
    ASSERT_TRUE(test::wait_until([&] { return disk->waiting() == 1; })) << "the first row meets the stalled disk";
    // Row 0 is in the stalled write, rows 1 to queue_rows fill the queue, and the remaining three
    // find it full: queue_rows + 4 handed over, queue_rows + 1 kept, 3 lost.
    const std::size_t handed = DataFileWriter::queue_rows + 4;
    for (std::size_t n = 1; n < handed; ++n) writer.write_row(row(n), "t" + std::to_string(n));
    // Nothing has been told yet: the loss is reported by the writer thread, and that thread is
    // still held in its write.
    EXPECT_TRUE(told.taken().empty());
    disk->go_on();
    // Has to come after go_on(), because the rows still in the queue are written before the
    // outcome is final.
    const DataFileOutcome outcome = writer.close();

    EXPECT_EQ(outcome.rows_kept, DataFileWriter::queue_rows + 1);
    EXPECT_EQ(outcome.rows_lost, 3u);
    EXPECT_EQ(outcome.rows_lost_at_end, 3u) << "the newest rows found the queue full";
    // Rows are numbered from 0, so the last of the queue_rows + 1 rows kept is the one stamped "t"
    // + queue_rows.
    EXPECT_EQ(outcome.last_kept_timestamp,
              std::optional<std::string>("t" + std::to_string(DataFileWriter::queue_rows)));
    std::string expected = head;
    for (std::size_t n = 0; n <= DataFileWriter::queue_rows; ++n) expected += row(n);
    EXPECT_EQ(test::read_file(path), expected);
    const auto messages = told.taken();
    // Three rows were lost, yet there is one message: the loss is told once, not for each row.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Failed to write CSV row: the disk did not keep up"), std::string::npos) << messages[0];
    // A disk too slow wants no space freed: the seconds come back once it keeps up.
    EXPECT_TRUE(
        messages[0].ends_with(". Its seconds are not being recorded while that disk is this slow; the "
                              "recording goes on writing by itself once the disk keeps up."))
        << messages[0];
}

TEST(QueuedSink, AStalledDiskNeverHoldsUpAnAppendAndAFullQueueRefusesTheRest) {
    test::TempHome home;
    const fs::path path = home.root() / "clip.raw";
    auto disk = std::make_shared<test::StalledDisk>();
    // Grows only by the blocks that append() accepted, and is what the file must hold in the end.
    std::string written;
    {
        QueuedSink sink(stalling_file(path, disk), std::make_shared<ClipDiskQueue>(4 * ClipDiskQueue::block_size));
        disk->stall();
        std::size_t taken = 0;
        int error = 0;
        // Each block is filled with a letter of its own, so that blocks written out of order would
        // show in the comparison. The loop ends at the first refusal, well before "z", as at most
        // five blocks fit.
        for (char c = 'a'; c <= 'z' && !error; ++c) {
            const std::string bytes(ClipDiskQueue::block_size, c);
            std::size_t n = 0;
            error = sink.append(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size(), n);
            if (!error) written += bytes;
            taken += n;
        }
        EXPECT_EQ(error, ENOBUFS);
        // The count of the refused append is added to `taken` as well, so equality also shows that
        // a refused block is not taken in part.
        EXPECT_EQ(taken, written.size());
        EXPECT_GE(written.size(), 4 * ClipDiskQueue::block_size);
        // Four blocks fit the queue. A fifth gets in only if the thread had already moved one from
        // the queue into its stalled write, which depends on timing; hence a range and not one
        // number.
        EXPECT_LE(written.size(), 5 * ClipDiskQueue::block_size) << "one block taken off by the stalled write";
        std::size_t n = 0;
        // Even a single byte is refused from now on. Bytes accepted after a lost block would leave
        // a gap in the middle of the clip.
        EXPECT_EQ(sink.append(reinterpret_cast<const std::byte*>("x"), 1, n), ENOBUFS) << "nothing after a loss";
        disk->go_on();
        std::uint64_t appended = 0;
        // The disk is released first, so that the queued blocks can reach the file. The error of
        // the refused append is still reported, next to the number of bytes that were stored.
        ASSERT_TRUE(sink.settle(appended, error));
        EXPECT_EQ(error, ENOBUFS);
        EXPECT_EQ(appended, written.size());
    }
    const std::string file = test::read_file(path);
    EXPECT_EQ(file.size(), written.size());
    EXPECT_TRUE(file == written) << "the bytes taken, in order";
}

TEST(QueuedSink, AWriteThatFailsOnTheThreadIsAnsweredByALaterCallAndLeavesWholeAppends) {
    test::TempHome home;
    const fs::path path = home.root() / "clip.raw";
    auto file = create_file_exclusively(path);
    ASSERT_TRUE(file.ok());
    // Two appends and part of the third.
    QueuedSink sink(std::make_unique<test::FullDiskSink>(std::move(file).value(), 250),
                    std::make_shared<ClipDiskQueue>(1 << 20));
    // With 100 bytes an append and a budget of 250, two appends fit whole and the third stores 50
    // bytes before ENOSPC.
    const std::string bytes(100, 'b');
    auto append = [&] {
        std::size_t n = 0;
        return sink.append(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size(), n);
    };
    int error = 0;
    // The write fails on the thread, after the append that caused it may already have returned 0.
    // So appends go on until one of them brings the error back; how many that takes depends on
    // timing.
    ASSERT_TRUE(test::wait_until([&] { return (error = append()) != 0; }));
    EXPECT_EQ(error, ENOSPC);
    EXPECT_EQ(append(), ENOSPC) << "and by every call after it";
    std::uint64_t appended = 0;
    ASSERT_TRUE(sink.settle(appended, error));
    EXPECT_EQ(error, ENOSPC);
    // The 50 bytes of the third append do not count: only whole appends remain, 2 x 100.
    EXPECT_EQ(appended, 200u);
    EXPECT_EQ(test::read_file(path), std::string(200, 'b')) << "the torn third append is cut off";
    // Settled: the clip is finished through it, straight to the file.
    const auto header = wav_header(1000, 1, 0);
    // Rewriting bytes inside the file costs the full disk nothing, as its write_at() does not
    // touch the budget. That is why a header can still be put in place after ENOSPC.
    EXPECT_EQ(sink.write_at(0, header.data(), 8), 0);
}

}  // namespace
}  // namespace tarvo::session
