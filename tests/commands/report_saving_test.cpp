/*
 * Runs the saving of a PDF report against a temporary home and a local upload server, first
 * through save_pdf_report itself and at the end through the command dispatcher. The fixture's
 * save() sets the credential, runs the command, waits for the upload tasks and keeps what went to
 * stderr. The tests then compare four traces of one save: the session folder, the sync queue, the
 * server's requests and the log. Whether a session was enqueued before the save matters, since
 * that decides if its upload finds a stored signature.
 */
#include "src/commands/pdf/report_saving.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "src/sync/package.hpp"
#include "src/sync/queue.hpp"
#include "src/sync/uploader.hpp"
#include "tests/support/command_call.hpp"
#include "tests/support/file_size_limit.hpp"
#include "tests/support/pdf_document.hpp"
#include "tests/support/session_fixture.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/upload_server.hpp"

namespace tarvo::commands {
namespace {

namespace fs = std::filesystem;

// A whole document, with bytes that are no text, written unchanged.
const std::string pdf_text = test::pdf_with_xref_table(std::string("\0\xff\n", 3)) + "\n";
const std::vector<std::uint8_t> pdf(pdf_text.begin(), pdf_text.end());

// The mask covers the write bits of owner, group and others, so 0 means nobody may write. The
// struct starts zeroed, so a path that cannot be read gives 0 as well; check that the file exists
// before reading 0 as protected.
mode_t write_bits(const fs::path& p) {
    struct stat s {};
    ::stat(p.c_str(), &s);
    return s.st_mode & 0222;
}

// A provider that always fails, which makes saving sign with an empty machine identifier; the
// expected signature is therefore computed with "".
MachineIdProvider no_machine_id() {
    return [] { return Result<std::string>(fail("Failed to get machine ID: none here")); };
}

class ReportSaving : public ::testing::Test {
protected:
    ReportSaving() { test::point_upload_at(home.env(), server.url(), server.certificates().ca_cert); }
    // This body runs before the members are destroyed, so upload tasks get up to a minute to end
    // while the server and the home folder still exist.
    ~ReportSaving() override { EXPECT_TRUE(sync::wait_for_upload_tasks(std::chrono::seconds(60))); }

    // By default the folder starts without a report, so a session_report.pdf found later came from
    // the save under test.
    fs::path session(const std::string& name, const test::SessionFolderSpec& spec = {.report = std::nullopt}) {
        return test::make_session_folder(home.root() / "sessions" / name, spec);
    }
    // No value means no credential, while an empty string is one. The lock is released at the end
    // of the assignment, before the command receives the state.
    AppConfigState& config_with(std::optional<std::string> credential) {
        config.lock()->license_key = std::move(credential);
        return config;
    }
    // Answers the report's path on success and the error message on failure; pass ok where a test
    // must tell the two apart.
    std::string save(const fs::path& folder, std::optional<std::string> credential, bool* ok = nullptr) {
        testing::internal::CaptureStderr();
        auto answer = save_pdf_report(folder.string(), pdf, config_with(std::move(credential)), no_machine_id());
        // Waiting while stderr is still captured puts the upload tasks' own lines into log too.
        EXPECT_TRUE(sync::wait_for_upload_tasks(std::chrono::seconds(60)));
        log = testing::internal::GetCapturedStderr();
        if (ok) *ok = answer.ok();
        return answer.ok() ? answer.value() : answer.error().message;
    }

    // The server's folder lies under home.root(), so home has to be declared before server; it is
    // also destroyed after it.
    test::TempHome home;
    test::UploadServer server{home.root() / "server"};
    AppConfigState config;
    std::string log;
};

TEST_F(ReportSaving, WithoutCredentialOnlyTheReportIsWritten) {
    const fs::path f = session("gig");
    // Enqueuing first gives a queue file to compare byte for byte, which would show even a changed
    // entry.
    sync::enqueue_session(f);
    const std::string queue_before = test::read_file(sync::sync_queue_path());

    EXPECT_EQ(save(f, std::nullopt), (f / "session_report.pdf").string());

    EXPECT_EQ(test::read_file(f / "session_report.pdf"), pdf_text);
    EXPECT_FALSE(fs::exists(f / "session.zip"));
    EXPECT_EQ(test::read_file(sync::sync_queue_path()), queue_before);
    EXPECT_NE(write_bits(f / "session_data.json"), 0u);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(log, "");
}

TEST_F(ReportSaving, WithCredentialTheSessionIsPackagedSignedProtectedAndUploaded) {
    const fs::path f = session("gig");
    sync::enqueue_session(f);  // as the recording's start does

    // Any stored text counts as a credential, the empty one too.
    EXPECT_EQ(save(f, ""), (f / "session_report.pdf").string());

    // Must hold before the loop below, because write_bits would also give 0 for an archive that
    // was never made.
    ASSERT_TRUE(fs::exists(f / "session.zip"));
    for (const char* name : {"session_data.json", "session_data.csv", "session_report.pdf", "session.zip",
                             "overflow_2026-03-01_19-10-00.wav"}) {
        EXPECT_EQ(write_bits(f / name), 0u) << name;
    }
    // The signature stored at saving reached the finalize; no machine identifier: empty.
    const std::string signature = sync::compute_session_hmac(f, "").value();
    const auto seen = server.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().path, "/api/sessions/srv-1/finalize");
    EXPECT_NE(seen.back().body.find("\"hmac\":\"" + signature + "\",\"machine_id\":\"\""), std::string::npos);
    // The upload task logs a "legacy" line when it has to compute a missing signature itself, so
    // its absence shows that the stored one was used.
    EXPECT_EQ(log.find("legacy"), std::string::npos) << log;
    EXPECT_TRUE(sync::load_sync_queue().empty());
}

TEST_F(ReportSaving, SessionNeverEnqueuedIsSignedByItsUploadTask) {
    const fs::path f = session("gig");
    // With no enqueue_session beforehand there is no stored signature, yet the upload still
    // completes.
    save(f, "KEY");
    EXPECT_NE(log.find("[sync] No stored HMAC for " + f.string() + ", recomputing (legacy entry)"), std::string::npos)
        << log;
    EXPECT_NE(log.find("[sync] Session synced: " + f.string()), std::string::npos);
}

TEST_F(ReportSaving, ExistingArchiveIsKeptEvenWhenItCannotBeSigned) {
    const fs::path f = session("gig");
    // Plain text in place of a zip makes signing fail, while the save itself still answers with
    // the report's path.
    test::write_file(f / "session.zip", "an archive from before");
    sync::enqueue_session(f);

    bool ok = false;
    EXPECT_EQ(save(f, "KEY", &ok), (f / "session_report.pdf").string());
    EXPECT_TRUE(ok);

    EXPECT_EQ(test::read_file(f / "session.zip"), "an archive from before");
    EXPECT_NE(log.find("[sync] HMAC computation failed: Not a zip archive\n"), std::string::npos) << log;
    // Still marked, enqueued and handed to its task, which then fails on the archive.
    EXPECT_EQ(write_bits(f / "session_report.pdf"), 0u);
    EXPECT_NE(log.find("[sync] Sync failed for " + f.string() + ": Not a zip archive"), std::string::npos) << log;
    ASSERT_EQ(sync::load_sync_queue().size(), 1u);
    EXPECT_EQ(sync::load_sync_queue()[0].status, sync::QueueStatus::failed);
}

TEST_F(ReportSaving, ReportThatCannotBeWrittenStopsEverything) {
    const fs::path missing = home.root() / "sessions" / "never-created";
    // Starts as true so that the false expected below must come from save().
    bool ok = true;
    EXPECT_EQ(save(missing, "KEY", &ok), "Failed to save PDF: No such file or directory (os error 2)");
    EXPECT_FALSE(ok);
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::exists(sync::sync_queue_path()));
    EXPECT_TRUE(server.requests().empty());
}

// A report is written whole or not at all: one that the disk could take
// only part of (here a file size limit: the write stores what fits and
// fails, as on a disk that fills midway) leaves the folder as it was, and
// the bytes of a document cut short are refused. Nothing is packaged.
TEST_F(ReportSaving, AReportIsWrittenWholeOrNotAtAll) {
    // Over 64 KiB, so a limit of 20480 bytes stops the write partway.
    const std::string large = test::pdf_with_xref_stream(std::string(64 * 1024, 'x')) + "\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> earlier;  // the report in the folder before
        std::uint64_t room;                  // bytes of one file the disk takes
        std::string error;
    };
    // The first two cases fail on the size limit. The others have 1 GiB of room, so their refusal
    // comes from the bytes alone; the last joins the first 200 and final 300 bytes, so both ends
    // look right and only the middle is gone.
    const Case cases[] = {
        {"the disk takes part of it", large, std::nullopt, 20480, "Failed to save PDF: File too large (os error 27)"},
        {"an earlier report stays", large, pdf_text, 20480, "Failed to save PDF: File too large (os error 27)"},
        {"bytes cut short", large.substr(0, 20480), std::nullopt, 1 << 30,
         "Failed to save PDF: the report is not a whole PDF document"},
        {"no document", "<html>", pdf_text, 1 << 30, "Failed to save PDF: the report is not a whole PDF document"},
        // Cut, and given back the end a whole one has.
        {"its head and an end marker", large.substr(0, 200) + "%%EOF", std::nullopt, 1 << 30,
         "Failed to save PDF: the report is not a whole PDF document"},
        {"its head and its tail", large.substr(0, 200) + large.substr(large.size() - 300), std::nullopt, 1 << 30,
         "Failed to save PDF: the report is not a whole PDF document"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path f = session(c.name);
        if (c.earlier) test::write_file(f / "session_report.pdf", *c.earlier);
        sync::enqueue_session(f);
        const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        // Needs a starting value because the real answer is assigned inside the block that holds
        // the size limit.
        Result<std::string> answer = std::string();
        {
            // The limit spans the save alone: the session's files and queue entry are written
            // before it, and the next case's after it is lifted.
            test::FileSizeLimit disk(c.room);
            answer = save_pdf_report(f.string(), bytes, config_with("KEY"), no_machine_id());
        }
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().message, c.error);
        if (c.earlier) {
            // Comparing inside EXPECT_TRUE keeps the documents' bytes out of a failure message.
            EXPECT_TRUE(test::read_file(f / "session_report.pdf") == *c.earlier) << "the earlier report changed";
        } else {
            EXPECT_FALSE(fs::exists(f / "session_report.pdf"));
        }
        // A failed write must not leave its temporary file behind either.
        for (const auto& entry : fs::directory_iterator(f)) {
            EXPECT_EQ(entry.path().filename().string().find("session_report.pdf.tmp"), std::string::npos)
                << entry.path();
        }
        EXPECT_FALSE(fs::exists(f / "session.zip"));
        EXPECT_NE(write_bits(f / "session_data.json"), 0u);
    }
    // One wait after all cases is enough to show that none of them, despite the credential, sent a
    // request.
    EXPECT_TRUE(sync::wait_for_upload_tasks(std::chrono::seconds(60)));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ReportSaving, CommandsThroughTheDispatcher) {
    auto states = std::make_shared<host::StateRegistry>();
    states->manage(std::make_shared<AppConfigState>());
    auto call = [&](const std::string& name, const std::string& args) {
        return test::call_command(
            states, [](host::Emission) {}, name, args);
    };
    const fs::path f = session("gig");
    const std::string folder_arg = R"("sessionFolder":")" + f.string() + R"(")";

    // 256 and -1 lie outside a byte, 1.5 is no integer and the last is text instead of an array.
    for (const char* bad : {"[256]", "[-1]", "[1.5]", "\"%PDF\""}) {
        auto refused = call("save_pdf_report", "{" + folder_arg + R"(,"pdfBytes":)" + bad + "}");
        EXPECT_FALSE(refused.resolved) << bad;
        // rfind from position 0 tests the prefix, leaving the detail after the colon open.
        EXPECT_EQ(refused.json.rfind("\"invalid args `pdfBytes` for command `save_pdf_report`: ", 0), 0u)
            << refused.json;
    }
    EXPECT_FALSE(fs::exists(f / "session_report.pdf"));

    std::string byte_array;
    // Bytes 37 and 80 become "[37,80"; the closing bracket is added in the call. Reading as
    // unsigned char turns \xff into 255 rather than a negative number, which would be refused.
    for (unsigned char c : pdf_text) byte_array += (byte_array.empty() ? "[" : ",") + std::to_string(c);
    auto saved = call("save_pdf_report", "{" + folder_arg + R"(,"pdfBytes":)" + byte_array + "]}");
    EXPECT_TRUE(saved.resolved);
    EXPECT_EQ(saved.json, "\"" + (f / "session_report.pdf").string() + "\"");
    EXPECT_EQ(test::read_file(f / "session_report.pdf"), pdf_text);

    test::write_file(home.root() / "empty", "");
    test::write_file(home.root() / "bytes", std::string("\0\x01\xff", 3));
    struct Case {
        fs::path path;
        bool resolved;
        std::string json;
    };
    // An empty file is a valid clip and answers an empty array, whereas a missing one is an error.
    const Case cases[] = {
        {home.root() / "bytes", true, "[0,1,255]"},
        {home.root() / "empty", true, "[]"},
        {home.root() / "missing.wav", false, "\"Failed to read audio file: No such file or directory (os error 2)\""},
        // Only regular files: a device or a folder is no clip.
        {"/dev/null", false, "\"Failed to read audio file: not a regular file\""},
        {home.root(), false, "\"Failed to read audio file: not a regular file\""},
    };
    for (const auto& c : cases) {
        auto read = call("read_audio_file", R"({"filePath":")" + c.path.string() + R"("})");
        EXPECT_EQ(read.resolved, c.resolved);
        EXPECT_EQ(read.json, c.json);
    }
}

}  // namespace
}  // namespace tarvo::commands
