/*
 * Runs session uploads against a local test server and checks the requests that reached it, the
 * log text and the queue left behind. A test makes a session folder, enters it in the queue,
 * scripts the replies that should differ from the server's default ones, and calls sync_session or
 * startup_sync with standard error captured. The fixture points the environment at its own home
 * and server, so queue, token cache and session numbers start anew with each test. They carry over
 * between the cases of one table, though, which is why several tests take a count of the requests
 * before the call. The last test runs background uploads side by side and waits for them to
 * finish.
 */
#include "src/sync/uploader.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/sys/utf8.hpp"
#include "src/sync/auth.hpp"
#include "src/sync/package.hpp"
#include "src/sync/queue.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/session_fixture.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/upload_server.hpp"

namespace tarvo::sync {
namespace {

namespace fs = std::filesystem;
using test::Reply;
using test::SeenRequest;

constexpr const char* credential = "LIC-SECRET-77";

// The added line feed ties the text to the end of a line, so a longer line that merely contains it
// does not count. What stands before it on the line is not checked.
bool has(const std::string& log, const std::string& line) {
    return log.find(line + "\n") != std::string::npos;
}

class Upload : public ::testing::Test {
protected:
    // Both members are already built when this body runs, so the server's address and certificate
    // can go into the environment before a test makes its first call.
    Upload() { test::point_upload_at(home.env(), server.url(), server.certificates().ca_cert); }

    fs::path session(const std::string& name, const test::SessionFolderSpec& spec = {}) {
        return test::make_session_folder(home.root() / "sessions" / name, spec);
    }
    // Reads the queue file anew on each call. An empty result is how the tests recognise a
    // finished upload, since completing removes the entry; tests that expect a status dereference
    // the result.
    std::optional<QueueEntry> entry(const fs::path& folder) const {
        for (const auto& e : load_sync_queue()) {
            if (e.session_folder == folder.string()) return e;
        }
        return std::nullopt;
    }
    template <class Fn>
    std::string logged(Fn fn) {
        // Captures cannot be nested, so fn must not capture standard error itself.
        testing::internal::CaptureStderr();
        fn();
        return testing::internal::GetCapturedStderr();
    }
    std::string sync(const fs::path& folder) {
        return logged([&] { sync_session(folder, credential, "machine-1"); });
    }
    // The requests that touch the server sessions, without the health checks
    // and token requests around them.
    std::vector<std::string> session_requests() const {
        // Covers the whole life of the server. A test with several cases has to note the size
        // beforehand and look at what was added.
        std::vector<std::string> out;
        for (const auto& line : server.request_lines()) {
            if (line.find("/api/sessions") != std::string::npos) out.push_back(line);
        }
        return out;
    }

    test::TempHome home;
    // Must stay declared after home: members are built in this order, and the server takes its
    // folder from home.root(). It is also destroyed first, while home still exists.
    test::UploadServer server{home.root() / "server"};
};

TEST_F(Upload, SavedSessionIsUploadedFinalizedAndLeavesTheQueue) {
    const fs::path folder = session("gig");
    ASSERT_TRUE(zip_session_wavs(folder, folder / "session.zip").ok());
    enqueue_session(folder);
    // With a signature stored in the entry, the upload must send this one and not compute its own.
    // The check for "legacy" further down looks for the log text of that other path.
    const std::string signature = compute_session_hmac(folder, credential).value();
    set_queue_hmac(folder, signature);

    const std::string log = sync(folder);

    // The whole list is compared, so the order counts too: health check, token, server session,
    // the files, and finalize last.
    EXPECT_EQ(server.request_lines(),
              (std::vector<std::string>{"GET /api/health", "POST /api/auth/token", "POST /api/sessions",
                                        "POST /api/sessions/srv-1/metadata", "POST /api/sessions/srv-1/pdf",
                                        "POST /api/sessions/srv-1/wav", "POST /api/sessions/srv-1/csv",
                                        "POST /api/sessions/srv-1/finalize"}));
    const auto seen = server.requests();
    // Index 2 is the create request, after the health check and the token. The body is compared as
    // text, so its key order is fixed as well.
    EXPECT_EQ(seen[2].body, R"({"name":"Friday gig","room_name":"Main","start_time":"2026-03-01T18:00:00+00:00",)"
                            R"("venue_name":"Hall"})");
    struct Part {
        const char* field;
        const char* filename;
        const char* type;
    };
    const Part parts[] = {{"metadata", "session_data.json", "application/json"},
                          {"pdf", "session_report.pdf", "application/pdf"},
                          {"wav", "session.zip", "application/zip"},
                          {"csv", "session_data.csv", "text/csv"}};
    // The parts stand in sending order and the first file is request 3, so part i is request 3 +
    // i; the csv comes at 6 and finalize at 7.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(seen[3 + i].files.size(), 1u);
        const auto& file = seen[3 + i].files[0];
        EXPECT_EQ(file.field, parts[i].field);
        EXPECT_EQ(file.filename, parts[i].filename);
        EXPECT_EQ(file.content_type, parts[i].type);
        // The file name sent is also the name in the session folder, so it serves to find the
        // expected content.
        EXPECT_EQ(file.content, test::read_file(folder / parts[i].filename));
        EXPECT_EQ(seen[3 + i].authorization, "Bearer access-1");
    }
    EXPECT_EQ(seen[7].body, R"({"app_version":"6.1.2","end_time":"2026-03-01T19:00:00+00:00","hmac":")" + signature +
                                R"(","machine_id":"machine-1"})");
    EXPECT_FALSE(entry(folder));
    EXPECT_TRUE(has(log, "[sync] Session synced: " + folder.string()));
    EXPECT_EQ(log.find("legacy"), std::string::npos);
    // Neither the credential nor the access token may turn up in the log.
    EXPECT_EQ(log.find(credential), std::string::npos);
    EXPECT_EQ(log.find("access-1"), std::string::npos);
}

// Tokens read back from auth.json pass the checks of the reply they came in:
// one that would forge a header line or is not of a token's form drops the
// cache with a clear text, and the upload goes on with a new exchange of the
// credential. An expiry that is no time counts as passed, and the line that
// says so shows it on that one line.
TEST_F(Upload, UnsafeCachedTokensAreDroppedForANewExchange) {
    // Far enough ahead that the tokens do not count as expired, so in the first three cases it is
    // their form that gets them dropped.
    const std::string later = "2099-01-01T00:00:00Z";
    struct Case {
        const char* name;
        std::string access, refresh, expires;
        const char* dropped;  // which, when the cache is dropped
        std::string told;
    };
    const std::string drop = "[sync] The cached tokens in \"" + auth_tokens_path().string() + "\" were dropped: their ";
    // In the last case both tokens are well formed, and the expiry carries a line feed followed by
    // text shaped like a log line. The expected text holds the four characters \x0a in place of
    // that line feed. An expiry that cannot be read leads to a refresh, not to a drop.
    const Case cases[] = {
        {"forged header line", "ACCinj\r\nX-Injected: 1", "refresh-ok", later, "access token",
         drop + "access token is not of a safe form"},
        {"space", "ACC with space", "refresh-ok", later, "access token", drop + "access token is not of a safe form"},
        {"refresh token with a line feed", "ACC", "REF\nX-Injected: 1", later, "refresh token",
         drop + "refresh token is not of a safe form"},
        {"expiry forging a log line", "ACC", "refresh-ok", later + "\n[sync] Session synced: /forged)", nullptr,
         "[sync] Cached token expired (was " + later + "\\x0a[sync] Session synced: /forged)), attempting refresh"},
    };
    int exchanges = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(auth_tokens_path().parent_path());
        // Overwrites the tokens that the case before left in the cache.
        test::write_file(auth_tokens_path(), json::to_json(AuthTokens{c.access, c.refresh, c.expires}, true));
        const fs::path folder = session(std::string("gig-") + c.name);
        enqueue_session(folder);
        const std::size_t before = server.requests().size();

        const std::string log = sync(folder);

        const auto seen = server.requests();
        std::vector<std::string> token_paths, authorizations;
        // Starts at the mark taken before the upload, so the requests of earlier cases stay out.
        for (auto r = seen.begin() + static_cast<std::ptrdiff_t>(before); r != seen.end(); ++r) {
            if (r->path.starts_with("/api/auth/")) token_paths.push_back(r->path);
            if (!r->authorization.empty()) authorizations.push_back(r->authorization);
        }
        // The server numbers the tokens it hands out for a credential, so the first three cases
        // expect access-1, access-2 and access-3. The last one refreshes, leaves the counter alone
        // and expects the refreshed token.
        const std::string bearer =
            c.dropped ? "Bearer access-" + std::to_string(++exchanges) : std::string("Bearer access-refreshed");
        EXPECT_EQ(token_paths, std::vector<std::string>{c.dropped ? "/api/auth/token" : "/api/auth/refresh"});
        // Six headers also mean that neither the health check nor the token request carried one.
        ASSERT_EQ(authorizations.size(), 6u) << "create, four files, finalize";
        for (const auto& a : authorizations) EXPECT_EQ(a, bearer);
        EXPECT_TRUE(has(log, c.told)) << log;
        EXPECT_TRUE(has(log, "[sync] Session synced: " + folder.string())) << log;
        // The same words do appear within the line about the expiry. The leading line feed in the
        // search makes it look for them at the start of a line, where they would pass for a
        // message of their own.
        EXPECT_EQ(log.find("\n[sync] Session synced: /forged"), std::string::npos) << log;
        EXPECT_FALSE(entry(folder));
        // The cache must now hold the token that was used, not the one that was written above.
        EXPECT_EQ("Bearer " + load_auth_tokens()->access_token, bearer);
    }
}

TEST_F(Upload, UnreachableServerLeavesTheEntryPending) {
    const fs::path folder = session("gig");
    enqueue_session(folder);
    // The script answers every request, the health check included: a server that replies with 503
    // is treated like one that cannot be reached.
    server.script([](const SeenRequest&) { return Reply{503, "maintenance"}; });
    const std::string log = sync(folder);
    // Compares the whole log, so this one line must be all that is printed.
    EXPECT_EQ(log, "[sync] Server unreachable \u2014 session queued for later: " + folder.string() + "\n");
    EXPECT_EQ(entry(folder)->status, QueueStatus::pending);
}

TEST_F(Upload, RefusedTokenIsExchangedOnceAndTheUploadRepeated) {
    const fs::path folder = session("gig", {.clips = {}});
    enqueue_session(folder);
    int finalizes = 0;
    server.script([&](const SeenRequest& r) -> std::optional<Reply> {
        // Refuses the last request of the first pass, when the files have already gone up. The
        // counter lets the second finalize through.
        if (r.path.ends_with("/finalize") && ++finalizes == 1) return Reply{401, "token expired"};
        return std::nullopt;
    });

    const std::string log = sync(folder);

    // No second server session; every file again (no package: no clips); finalize last.
    EXPECT_EQ(
        session_requests(),
        (std::vector<std::string>{
            "POST /api/sessions", "POST /api/sessions/srv-1/metadata", "POST /api/sessions/srv-1/pdf",
            "POST /api/sessions/srv-1/csv", "POST /api/sessions/srv-1/finalize", "POST /api/sessions/srv-1/metadata",
            "POST /api/sessions/srv-1/pdf", "POST /api/sessions/srv-1/csv", "POST /api/sessions/srv-1/finalize"}));
    EXPECT_EQ(server.requests().back().authorization, "Bearer access-2");
    // The id from the first pass is used again, which is why the expected list has a single "POST
    // /api/sessions".
    EXPECT_TRUE(has(log, "[sync] Reusing existing server session srv-1"));
    // The entry was queued without a signature, so the upload had to compute one on the way.
    EXPECT_TRUE(has(log, "[sync] No stored HMAC for " + folder.string() + ", recomputing (legacy entry)"));
    EXPECT_TRUE(has(log, "[sync] Session synced: " + folder.string()));
    EXPECT_FALSE(entry(folder));
    EXPECT_EQ(load_auth_tokens()->access_token, "access-2");
    // The signature computed on the way equals the one the report saving would store.
    EXPECT_NE(server.requests().back().body.find(compute_session_hmac(folder, credential).value()), std::string::npos);
}

TEST_F(Upload, SecondRefusalEndsTheUploadFailed) {
    const fs::path folder = session("gig");
    enqueue_session(folder);
    server.script([](const SeenRequest& r) -> std::optional<Reply> {
        // Refuses each metadata request, the repeated one too. One retry is allowed, so the list
        // ends after the second attempt.
        if (r.path.ends_with("/metadata")) return Reply{401, ""};
        return std::nullopt;
    });
    const std::string log = sync(folder);
    EXPECT_EQ(session_requests(), (std::vector<std::string>{"POST /api/sessions", "POST /api/sessions/srv-1/metadata",
                                                            "POST /api/sessions/srv-1/metadata"}));
    // The reply has no body, so nothing follows the status and the line ends after "401: ".
    EXPECT_TRUE(has(log, "[sync] Sync failed for " + folder.string() + ": upload metadata: HTTP 401: "));
    EXPECT_EQ(entry(folder)->status, QueueStatus::failed);
    // The server session had been created before the refusal, and its id stays with the entry even
    // though the upload failed.
    EXPECT_EQ(entry(folder)->server_session_id, "srv-1");
}

// Only a request refused with status 401 counts as a refused token, wherever
// in the upload it comes; a text that merely holds "HTTP 401" (a server's
// reply under another status, a folder's name) fails the upload at once.
TEST_F(Upload, OnlyAStatus401IsTakenForARefusedToken) {
    // An empty refused_path means that the server refuses nothing, and an empty error means that
    // the upload must succeed after its retry.
    struct Case {
        const char* name;
        const char* folder;
        std::function<void(const fs::path&)> prepare;
        const char* refused_path;  // ends of the path refused once
        Reply refusal;
        std::string error;  // after "{folder}: "; empty when synced after one retry
    };
    const Case cases[] = {
        {"a reply quoting HTTP 401 under status 500", "quoted", [](const fs::path&) {}, "/metadata",
         Reply{500, "upstream said HTTP 401: token expired"},
         "upload metadata: HTTP 500: upstream said HTTP 401: token expired"},
        {"a folder named HTTP 401 without its report", "HTTP 401 night",
         [](const fs::path& f) { fs::remove(f / "session_report.pdf"); }, "", Reply{},
         "session_report.pdf is missing or not a whole PDF document"},
        {"a 401 refusing the new session", "create", [](const fs::path&) {}, "/api/sessions", Reply{401, "expired"},
         ""},
        {"a 401 refusing a file", "file", [](const fs::path&) {}, "/csv", Reply{401, "expired"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = session(c.folder);
        c.prepare(folder);
        enqueue_session(folder);
        // The script stays installed after this pass of the loop, until the next one replaces it.
        // Sharing ownership of the counter keeps it alive that long, where a reference to a loop
        // variable would not.
        auto refused = std::make_shared<int>(0);
        server.script([&c, refused](const SeenRequest& r) -> std::optional<Reply> {
            // The first test is needed because ends_with("") is true for any path, so the case
            // without a refusal would refuse its first request.
            if (*c.refused_path && r.path.ends_with(c.refused_path) && ++*refused == 1) return c.refusal;
            return std::nullopt;
        });
        const auto lines_before = server.request_lines().size();
        const std::string log = sync(folder);
        const auto lines = server.request_lines();
        // Counts from the mark, so the token requests of earlier cases are left out.
        const auto token_requests = std::count(lines.begin() + static_cast<std::ptrdiff_t>(lines_before), lines.end(),
                                               std::string("POST /api/auth/token"));
        const bool retried = log.find("exchanging the credential again for one retry") != std::string::npos;
        if (c.error.empty()) {
            EXPECT_TRUE(retried) << log;
            // Relies on the order of the cases: an earlier one has left a token in the cache, so
            // the exchange after the refusal is the only one. Starting without a cached token, a
            // retried upload would need two.
            EXPECT_EQ(token_requests, 1) << "one fresh token: the cached one was refused";
            EXPECT_TRUE(has(log, "[sync] Session synced: " + folder.string())) << log;
            EXPECT_FALSE(entry(folder));
        } else {
            EXPECT_FALSE(retried) << log;
            // At most one and not exactly one: a case may find a token in the cache or fail before
            // it needs any.
            EXPECT_LE(token_requests, 1) << "no token but the first one";
            EXPECT_NE(log.find("[sync] Sync failed for " + folder.string() + ": " + c.error), std::string::npos) << log;
            EXPECT_EQ(entry(folder)->status, QueueStatus::failed);
        }
    }
}

TEST_F(Upload, FailuresEndFailedWithTheirText) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        test::UploadServer::Script script;
        std::string error;  // after "{folder}: "
        bool request_sent;  // any session request
    };
    // The cases without a request fail on the session folder's own content; the other two get as
    // far as the server and fail on its reply.
    const Case cases[] = {
        {"no session member",
         [](const fs::path& f) { test::write_file(f / "session_data.json", R"({"venue_name":"x"})"); }, nullptr,
         "missing 'session' key in JSON", false},
        {"unparsable session data", [](const fs::path& f) { test::write_file(f / "session_data.json", "{"); }, nullptr,
         "parse session_data.json: EOF while parsing an object at line 1 column 1", false},
        {"create refused", [](const fs::path&) {},
         [](const SeenRequest& r) -> std::optional<Reply> {
             // The line feed in the reply must not split the log line: "db\ndown" is expected
             // there as "db down".
             if (r.path == "/api/sessions") return Reply{500, "db\ndown"};
             return std::nullopt;
         },
         "create session: HTTP 500: db down", true},
        // Never sent: a report cut short is made again at the next start.
        {"report missing", [](const fs::path& f) { fs::remove(f / "session_report.pdf"); }, nullptr,
         "session_report.pdf is missing or not a whole PDF document", false},
        {"report cut short",
         [](const fs::path& f) {
             // A whole PDF ends with the marker %%EOF, so losing the last four bytes leaves it
             // broken while the rest of the report is intact.
             const std::string whole = test::read_file(f / "session_report.pdf");
             test::write_file(f / "session_report.pdf", whole.substr(0, whole.size() - 4));
         },
         nullptr, "session_report.pdf is missing or not a whole PDF document", false},
        {"tampered reply not decodable", [](const fs::path&) {},
         [](const SeenRequest& r) -> std::optional<Reply> {
             // The status is 200 and the body is valid JSON, but it lacks the "tampered" member,
             // so the upload must not count it as a success.
             if (r.path.ends_with("/finalize")) return Reply{200, "{}"};
             return std::nullopt;
         },
         "finalize: JSON parse: error decoding response body", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = session(c.name);
        c.prepare(folder);
        enqueue_session(folder);
        // A null script brings the default replies back, so the script of the case before no
        // longer applies.
        server.script(c.script);
        const auto before = session_requests().size();
        const std::string log = sync(folder);
        EXPECT_NE(log.find("[sync] Sync failed for " + folder.string() + ": " + c.error), std::string::npos) << log;
        EXPECT_EQ(entry(folder)->status, QueueStatus::failed);
        // Compares with the count taken before this case, because the list holds the requests of
        // earlier cases too.
        EXPECT_EQ(session_requests().size() > before, c.request_sent);
    }
}

// A connection that dies before the reply, after the server had the request
// (and may have acted on it), fails the upload: the request is never sent a
// second time, so there is no second server session and no file sent twice.
TEST_F(Upload, RequestWhoseConnectionDiesIsNotSentAgain) {
    // arm prepares the server instead of being a script itself, since the two failures are set up
    // in different ways: one replaces a reply, the other cuts a request off.
    struct Case {
        const char* name;
        std::function<void(test::UploadServer&)> arm;
        std::vector<std::string> requests;  // to the server sessions
        std::string error;                  // after "{folder}: "
        std::optional<std::string> server_session;
    };
    // The second case still expects srv-1, although it is the second create request: the script
    // answered the first one, so the server's own numbering had not begun.
    const Case cases[] = {
        {"create acted on, then no reply",
         [](test::UploadServer& s) {
             s.script([](const SeenRequest& r) -> std::optional<Reply> {
                 if (r.path == "/api/sessions") return Reply::dropped();
                 return std::nullopt;
             });
         },
         {"POST /api/sessions"},
         "create session: ",
         std::nullopt},
        {"package cut off mid-body",
         [](test::UploadServer& s) { s.cut_off_next("/api/sessions/srv-1/wav"); },
         {"POST /api/sessions", "POST /api/sessions/srv-1/metadata", "POST /api/sessions/srv-1/pdf",
          "POST /api/sessions/srv-1/wav"},
         "upload wav zip: ",
         "srv-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = session(c.name);
        enqueue_session(folder);
        // Clears the script first, or the dropped create reply would still be in force in the
        // second case, which sets no script.
        server.script(nullptr);
        c.arm(server);
        const auto before = session_requests().size();

        const std::string log = sync(folder);

        const auto all = session_requests();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.requests);
        EXPECT_NE(log.find("[sync] Sync failed for " + folder.string() + ": " + c.error +
                           "Connection lost before the server replied; the request was not sent again\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(entry(folder)->status, QueueStatus::failed);
        // In the first case the id never reached the client, so none can be stored. In the second
        // it came with the create reply and must be kept.
        EXPECT_EQ(entry(folder)->server_session_id, c.server_session);
        EXPECT_TRUE(server.finalized().empty());
    }
}

// A server that closes each kept-alive connection after its reply costs no
// upload: every request that changes the server's state goes out on a live
// connection, and each reaches the server once.
TEST_F(Upload, ServerThatClosesKeptConnectionsStillGetsTheSessionOnce) {
    const fs::path folder = session("gig");
    enqueue_session(folder);
    server.close_connections_after_reply();

    const std::string log = sync(folder);

    EXPECT_TRUE(has(log, "[sync] Session synced: " + folder.string())) << log;
    EXPECT_FALSE(entry(folder));
    // This is the same list as for a server that keeps its connections open, with each request in
    // it once.
    EXPECT_EQ(server.request_lines(),
              (std::vector<std::string>{"GET /api/health", "POST /api/auth/token", "POST /api/sessions",
                                        "POST /api/sessions/srv-1/metadata", "POST /api/sessions/srv-1/pdf",
                                        "POST /api/sessions/srv-1/wav", "POST /api/sessions/srv-1/csv",
                                        "POST /api/sessions/srv-1/finalize"}));
    EXPECT_EQ(server.sessions_created(), 1);
    EXPECT_EQ(server.finalized(), std::set<std::string>{"srv-1"});
    // The request list alone would not show an attempt on a connection that was already closed, so
    // that count is checked separately.
    EXPECT_EQ(server.refused_on_closed_connections(), 0);
}

// A session id of the server's that is not of the safe form fails the entry
// with a clear text, whether it comes in the reply that creates the server
// session or was stored by an earlier program: it is never kept, never put
// into a path, and never forges a log line.
TEST_F(Upload, ForgedSessionIdFailsTheEntryAndGoesNowhere) {
    // Four ways to go wrong: a line feed, a path that climbs to another address, characters that
    // start a query and a fragment, and the line separator U+2028 given as its UTF-8 bytes.
    const std::string forged_ids[] = {"srv\n[sync] Session synced: /forged", "x/../../auth/token", "id?q=1#f",
                                      "srv\xe2\x80\xa8[sync] Session synced: /forged"};
    // True when the log is made of whole lines that each begin with "[sync] " and hold neither a
    // control byte nor one of the line breaks U+0085, U+2028 and U+2029. Text after the last line
    // feed makes the final comparison false; an empty log passes.
    auto clean_lines = [](const std::string& log) {
        std::size_t at = 0;
        for (std::size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = log.substr(at, end - at);
            if (!line.starts_with("[sync] ") || std::any_of(line.begin(), line.end(), is_control_byte)) return false;
            for (const char* line_break : {"\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"}) {
                if (line.find(line_break) != std::string::npos) return false;
            }
        }
        return at == log.size();
    };
    const std::string unsafe = " is not of a safe form (letters, digits, '-', '_' and '.', at most 128 characters)\n";
    int n = 0;
    for (const auto& id : forged_ids) {
        SCOPED_TRACE(id);
        // The expected message comes from the function that words it, so these checks are about
        // where it appears. Its fixed part is compared with a literal further down.
        const std::string shown = unsafe_session_id_error(id).message;
        server.script([&id](const SeenRequest& r) -> std::optional<Reply> {
            if (r.path == "/api/sessions") return Reply{200, json::to_json(CreateSessionResponse{id})};
            return std::nullopt;
        });

        // Created with it: the report's upload fails, nothing is stored.
        const fs::path created = session("created-" + std::to_string(++n));
        enqueue_session(created);
        auto before = server.request_lines().size();
        std::string log = sync(created);
        EXPECT_TRUE(has(log, "[sync] Sync failed for " + created.string() + ": create session: " + shown)) << log;
        EXPECT_TRUE(clean_lines(log)) << log;
        EXPECT_EQ(entry(created)->status, QueueStatus::failed);
        EXPECT_EQ(entry(created)->server_session_id, std::nullopt);
        auto lines = server.request_lines();
        // The create request is the last one, so no file was sent under the returned id.
        EXPECT_EQ(lines.back(), "POST /api/sessions");
        // n has already been raised, so it is 1 in the first pass: three requests there, because a
        // token has to be fetched, and two in later passes, which find it in the cache.
        EXPECT_EQ(lines.size() - before, 2u + (n == 1)) << "health, the first token, create";

        // Stored by an earlier program: the retry at the start fails it for
        // good; the upload after a report save fails too. No request names it.
        server.script(nullptr);
        const fs::path stored = session("stored-" + std::to_string(n));
        const fs::path saved = session("saved-" + std::to_string(n));
        // Both entries get the id directly in the queue, as if a create reply had brought it.
        for (const auto& folder : {stored, saved}) {
            enqueue_session(folder);
            set_queue_server_session_id(folder, id);
        }
        before = server.request_lines().size();
        // The third argument names folders that the retry leaves alone. The retry therefore deals
        // with stored, and saved is still pending when sync() takes it up.
        log = logged([&] { startup_sync(credential, "m", {saved.string()}); });
        log += sync(saved);
        EXPECT_TRUE(has(log, "[sync] Retry failed for " + stored.string() + ": " + shown)) << log;
        EXPECT_TRUE(has(log, "[sync] Sync failed for " + saved.string() + ": " + shown)) << log;
        EXPECT_NE(log.find(unsafe), std::string::npos);
        EXPECT_TRUE(clean_lines(log)) << log;
        // Other failures of the retry at the start leave the entry pending, as with the broken
        // session further down. This one marks it failed, so later starts pass it over.
        EXPECT_EQ(entry(stored)->status, QueueStatus::failed);
        EXPECT_EQ(entry(saved)->status, QueueStatus::failed);
        lines = server.request_lines();
        for (auto line = lines.begin() + static_cast<std::ptrdiff_t>(before); line != lines.end(); ++line) {
            // A health check and a token request are allowed, since they do not contain the id.
            // Anything else would mean that it had been used.
            EXPECT_TRUE(*line == "GET /api/health" || *line == "POST /api/auth/token") << *line;
        }
        // Failed entries are not tried again.
        EXPECT_EQ(logged([&] { startup_sync(credential, "m"); }), "");
    }
    EXPECT_TRUE(server.finalized().empty());
}

// A reply longer than any the upload can need (a server that sends without
// end) ends its request at once with a clear text: neither the wait for the
// time-out nor the memory grows with it.
TEST_F(Upload, EndlessReplyEndsItsRequest) {
    // 256 << 20 is 268435456 bytes, or 256 MiB, which is 4096 times the limit of 65536 bytes named
    // in the message.
    constexpr std::size_t endless = 256u << 20;
    const std::string too_long =
        "The server's reply is longer than 65536 bytes, more than any reply of the upload needs; the request was "
        "ended";
    struct Case {
        const char* path;
        std::string body;
        std::string failure;
    };
    // The token case has to come first: once a token is in the cache no exchange takes place, and
    // its script would not be reached. It also fails before the create step, so its text has no
    // "create session: " in front.
    const Case cases[] = {
        {"/api/auth/token", R"({"access_token":"access-x","refresh_token":"refresh-x"})", too_long},
        {"/api/sessions", R"({"session_id":"srv-x"})", "create session: " + too_long},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        server.script([&c](const SeenRequest& r) -> std::optional<Reply> {
            if (r.path != c.path) return std::nullopt;
            // The body holds the members that such a reply needs, so its length is what has to end
            // the request.
            Reply reply{200, c.body};
            reply.chunked_size = endless;
            return reply;
        });
        const fs::path folder = session("gig-" + std::to_string(++n));
        enqueue_session(folder);
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);

        const std::string log = sync(folder);

        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        EXPECT_TRUE(has(log, "[sync] Sync failed for " + folder.string() + ": " + c.failure)) << log;
        ASSERT_TRUE(entry(folder));
        EXPECT_EQ(entry(folder)->status, QueueStatus::failed);
        // ru_maxrss is the peak so far in kB and never falls, so the difference is what this
        // upload added to it. The bound of 32 MiB lies far below the 256 MiB that holding the
        // reply would take.
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024) << "kB more at the peak";
        // The bound is 64 MiB and not the limit itself, because the server can push data into the
        // socket buffers before it notices that the client has gone.
        EXPECT_LT(server.chunked_bytes_sent(), endless / 4);
    }
}

// A session that cannot be sent as it is (here its report was cut and given
// back the end of a whole one, and without its data file no start can make
// it again) is refused before any request, at the start and after a save.
TEST_F(Upload, UnsendableSessionIsRefusedBeforeAnyRequest) {
    const fs::path folder = session("patched");
    const std::string whole = test::read_file(folder / "session_report.pdf");
    // The first 200 bytes followed by the end marker: a check of the ending alone would take this
    // for a whole report.
    test::write_file(folder / "session_report.pdf", whole.substr(0, 200) + "%%EOF");
    fs::remove(folder / "session_data.csv");
    enqueue_session(folder);
    const std::string refused = folder.string() + ": session_report.pdf is missing or not a whole PDF document\n";

    // The first failed retry leaves the entry pending, so the second start tries again and must
    // print the same single line.
    for (int start = 0; start < 2; ++start) {
        const std::string log = logged([] { startup_sync(credential, "m"); });
        EXPECT_EQ(log, "[sync] Retry failed for " + refused);
        EXPECT_EQ(entry(folder)->status, QueueStatus::pending);
    }
    // The same refusal after a save marks the entry failed, where the retry at the start left it
    // pending.
    EXPECT_EQ(sync(folder), "[sync] Sync failed for " + refused);
    EXPECT_EQ(entry(folder)->status, QueueStatus::failed);
    // Not even a health check was sent, so the folder is judged before the server is contacted.
    EXPECT_EQ(server.request_lines(), std::vector<std::string>{});
}

// One entry of a form no version wrote (an id stored as a number) is set
// aside with a clear text, the file as it was kept beside the queue; the
// valid entry beside it is retried.
TEST_F(Upload, DamagedQueueEntryIsSetAsideAndTheOthersGoOn) {
    const fs::path fine = session("fine");
    // The file is written by hand, since the queue's own functions take the id as text and could
    // not store a number. The folder therefore has to be made first.
    fs::create_directories(sync_queue_path().parent_path());
    const std::string stored = R"([{"session_folder":"/rec/damaged","server_session_id":42,"status":"pending",)"
                               R"("queued_at":"2026-03-01T18:00:00+00:00"},)"
                               "\n"
                               R"({"session_folder":")" +
                               fine.string() + R"(","status":"pending","queued_at":"2026-03-01T18:00:00+00:00"}])";
    test::write_file(sync_queue_path(), stored);
    const fs::path kept = fs::path(sync_queue_path()) += ".invalid";

    const std::string log = logged([] { startup_sync(credential, "m"); });

    // The position can be counted in the text above: the first line reaches the colon after
    // "server_session_id" at column 54, so the 42 fills columns 55 and 56, and the message names
    // the last of them.
    EXPECT_TRUE(has(log,
                    "[sync] Set aside 1 upload queue entry that could not be read (entry 1: invalid type: "
                    "integer `42`, expected a string at line 1 column 56); the other entries go on. Kept it as \"" +
                        kept.string() + "\"."))
        << log;
    EXPECT_TRUE(has(log, "[sync] Retried and synced: " + fine.string())) << log;
    EXPECT_EQ(server.finalized(), std::set<std::string>{"srv-1"});
    EXPECT_EQ(test::read_file(kept), stored);
    // The damaged entry now exists in the kept file alone, and the valid one was removed when its
    // upload finished.
    EXPECT_EQ(test::read_file(sync_queue_path()), "[]");
    // Told once: the queue left is whole.
    EXPECT_EQ(logged([] { startup_sync(credential, "m"); }), "");
}

TEST_F(Upload, TimedOutRequestFailsTheUpload) {
    // The last argument shortens the time a request may take, so that the test need not wait for
    // the usual limit.
    test::point_upload_at(home.env(), server.url(), server.certificates().ca_cert, 1000);
    const fs::path folder = session("gig");
    enqueue_session(folder);
    server.script([](const SeenRequest& r) -> std::optional<Reply> {
        // Held back for 3000 ms, well past the limit of 1000 set above.
        if (r.path.ends_with("/csv")) return Reply{200, "", std::chrono::milliseconds(3000)};
        return std::nullopt;
    });
    const std::string log = sync(folder);
    // "Timeout was reached" is libcurl's own text for this error. Whatever follows it on the line
    // is left open.
    EXPECT_NE(log.find("[sync] Sync failed for " + folder.string() + ": upload csv: Timeout was reached"),
              std::string::npos)
        << log;
    EXPECT_EQ(entry(folder)->status, QueueStatus::failed);
}

TEST_F(Upload, TamperedSessionIsWarnedAboutAndCountsAsSynced) {
    const fs::path folder = session("gig");
    enqueue_session(folder);
    set_queue_hmac(folder, std::string(64, '0'));
    server.script([](const SeenRequest& r) -> std::optional<Reply> {
        // The script gives the verdict whatever signature was sent, so this test is about how the
        // client treats the reply.
        if (r.path.ends_with("/finalize")) return Reply{200, R"({"tampered":true})"};
        return std::nullopt;
    });
    const std::string log = sync(folder);
    EXPECT_TRUE(has(log, "[sync] WARNING: session srv-1 flagged as tampered by server"));
    EXPECT_FALSE(entry(folder));
}

TEST_F(Upload, StartupRetryWaitsForAServerThatIsDownThenUploads) {
    const fs::path folder = session("gig");
    enqueue_session(folder);
    std::string gone;
    {
        test::TempHome other;
        // The server is a temporary that is gone at the end of the statement. What remains is an
        // address where nothing answers any more.
        gone = test::UploadServer(other.root()).url();
    }
    test::point_upload_at(home.env(), gone, server.certificates().ca_cert);
    // A retry at the start says nothing when the server is down, unlike an upload after a save,
    // which logs that the session stays queued.
    EXPECT_EQ(logged([] { startup_sync(credential, "m"); }), "");
    EXPECT_EQ(entry(folder)->status, QueueStatus::pending);

    // Points the same queue at the live server, so the entry left pending by the first start is
    // the one uploaded here.
    test::point_upload_at(home.env(), server.url(), server.certificates().ca_cert);
    const std::string log = logged([] { startup_sync(credential, "m"); });
    EXPECT_TRUE(has(log, "[sync] Retrying 1 pending session(s)"));
    EXPECT_TRUE(has(log, "[sync] Retried and synced: " + folder.string()));
    EXPECT_FALSE(entry(folder));
    EXPECT_EQ(server.finalized(), std::set<std::string>{"srv-1"});
}

TEST_F(Upload, StartupRetryWorksThroughEveryPendingEntry) {
    // Synced on the server already (its folder even deleted): only marked complete.
    const fs::path synced = session("synced");
    enqueue_session(synced);
    set_queue_server_session_id(synced, "srv-done");
    fs::remove_all(synced);
    // Deleted and never created on the server: skipped, stays pending.
    const fs::path deleted = home.root() / "sessions" / "deleted";
    // A folder that does not exist can be queued as well; its absence is noticed when the retry
    // reaches the entry.
    enqueue_session(deleted);
    // Created on the server but not finished: uploaded again into it.
    const fs::path half = session("half");
    enqueue_session(half);
    set_queue_server_session_id(half, "srv-half");
    // Fails, and does not stop the next one.
    const fs::path broken = session("broken");
    // This is valid JSON but a list, so the session member cannot be found in it.
    test::write_file(broken / "session_data.json", "[]");
    enqueue_session(broken);
    const fs::path fine = session("fine");
    enqueue_session(fine);
    // Failed entries are never retried.
    const fs::path failed = session("failed");
    enqueue_session(failed);
    mark_queue_failed(failed);

    server.script([](const SeenRequest& r) -> std::optional<Reply> {
        // Answers for srv-done alone. srv-half gets the server's default reply, which does not
        // report it as synced.
        if (r.path == "/api/sessions/srv-done/status") return Reply{200, R"({"synced":true})"};
        return std::nullopt;
    });
    const std::string log = logged([] { startup_sync(credential, "m"); });

    // Five are pending: synced, deleted, half, broken and fine. The failed entry is not counted.
    EXPECT_TRUE(has(log, "[sync] Retrying 5 pending session(s)"));
    EXPECT_TRUE(has(log, "[sync] Session srv-done already synced on server, marking complete"));
    EXPECT_TRUE(has(log, "[sync] Session folder missing and not confirmed synced, skipping: " + deleted.string()));
    EXPECT_TRUE(has(log, "[sync] Session srv-half not yet complete on server, retrying"));
    EXPECT_TRUE(has(log, "[sync] Retried and synced: " + half.string()));
    EXPECT_TRUE(has(log, "[sync] Retry failed for " + broken.string() + ": missing 'session' key in JSON"));
    EXPECT_TRUE(has(log, "[sync] Retried and synced: " + fine.string()));
    // half was finished in the server session it already had, and fine got srv-1, the only one
    // created here. srv-done is absent because the client just asked for its status.
    EXPECT_EQ(server.finalized(), (std::set<std::string>{"srv-half", "srv-1"}));
    EXPECT_EQ(server.sessions_created(), 1);

    std::vector<std::pair<std::string, QueueStatus>> left;
    for (const auto& e : load_sync_queue()) left.emplace_back(e.session_folder, e.status);
    // The entries that are left keep their order in the queue. The broken one is still pending, so
    // a later start can try it again.
    EXPECT_EQ(left, (std::vector<std::pair<std::string, QueueStatus>>{{deleted.string(), QueueStatus::pending},
                                                                      {broken.string(), QueueStatus::pending},
                                                                      {failed.string(), QueueStatus::failed}}));
}

TEST_F(Upload, StartupRetryLeavesSessionsWhoseReportIsStillToBeMade) {
    const fs::path recovered = session("recovered");
    enqueue_session(recovered);
    const fs::path fine = session("fine");
    enqueue_session(fine);
    const std::string log = logged([&] { startup_sync(credential, "m", {recovered.string()}); });
    // Two sessions are pending, but the one named in the call is taken out before counting.
    EXPECT_TRUE(has(log, "[sync] Retrying 1 pending session(s)"));
    EXPECT_TRUE(has(log, "[sync] Retried and synced: " + fine.string()));
    EXPECT_EQ(server.sessions_created(), 1);
    EXPECT_EQ(entry(recovered)->status, QueueStatus::pending);
}

TEST_F(Upload, StartupRetryWithoutTokenStops) {
    const fs::path folder = session("gig");
    enqueue_session(folder);
    server.script([](const SeenRequest& r) -> std::optional<Reply> {
        // The health check still succeeds, so the retry gets as far as the token and has to stop
        // there.
        if (r.path == "/api/auth/token") return Reply{403, "no"};
        return std::nullopt;
    });
    const std::string log = logged([] { startup_sync(credential, "m"); });
    EXPECT_TRUE(has(log, "[sync] startup_sync: failed to obtain token: auth/token: HTTP 403: no"));
    // Without a token no entry is tried, so this one keeps its pending status for the next start.
    EXPECT_TRUE(session_requests().empty());
    EXPECT_EQ(entry(folder)->status, QueueStatus::pending);
    // Nothing pending: nothing logged at all.
    mark_queue_complete(folder);
    EXPECT_EQ(logged([] { startup_sync(credential, "m"); }), "");
}

TEST_F(Upload, ConcurrentTasksAndStartupRetryLeaveAConsistentQueueAndCache) {
    // Pending from an earlier run, and several reports saved while the retry runs.
    std::vector<fs::path> earlier, saved;
    for (int i = 0; i < 3; ++i) {
        earlier.push_back(session("earlier-" + std::to_string(i)));
        enqueue_session(earlier.back());
    }
    for (int i = 0; i < 5; ++i) saved.push_back(session("saved-" + std::to_string(i)));
    // A recording started meanwhile, never saved: it must stay.
    const fs::path recording = home.root() / "sessions" / "recording";

    // Has to start before the tasks do and be read after the wait, so that lines from all of their
    // threads end up in one text.
    testing::internal::CaptureStderr();
    spawn_startup_sync(credential, "m");
    for (const auto& f : saved) spawn_session_sync(f, credential, "m");
    // Changes the queue while the tasks work on it. No folder is made for this session, so a retry
    // that comes across the entry skips it and leaves it pending.
    enqueue_session(recording);
    // Without the wait, the queue, the log and the request list would be read while uploads are
    // still changing them.
    ASSERT_TRUE(wait_for_upload_tasks(std::chrono::seconds(60)));
    const std::string log = testing::internal::GetCapturedStderr();

    std::vector<std::string> left;
    for (const auto& e : load_sync_queue()) left.push_back(e.session_folder);
    // Everything but the recording must be gone: an entry that another task's save brought back
    // would show up here.
    EXPECT_EQ(left, std::vector<std::string>{recording.string()}) << log;
    // Each session finalized on the server (the retry may have taken up a
    // saved one too, which is then uploaded twice into its own server session).
    EXPECT_GE(server.finalized().size(), 8u);
    // Each matching line adds 1. The uploads overlap and none of them finds a token in the cache
    // at the very start, so a total of 1 means that they shared a single exchange.
    int exchanges = 0;
    for (const auto& line : server.request_lines()) exchanges += line == "POST /api/auth/token";
    EXPECT_EQ(exchanges, 1);
    EXPECT_EQ(load_auth_tokens()->access_token, "access-1");
}

}  // namespace
}  // namespace tarvo::sync
