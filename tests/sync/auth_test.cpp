/*
 * Checks how upload tokens are fetched, cached, refreshed and kept out of messages, using a local
 * upload server and a temporary home folder. The fixture points the uploader at that server; a
 * test stores a cache or scripts replies, then usually calls through run(), which returns the
 * answer together with what was written to stderr. Results are compared in the returned token, the
 * requests the server saw and auth.json on disk. A usable cache answers without a request, an
 * expired one is refreshed, and a refused refresh leads to an exchange of the credential.
 */
#include "src/sync/auth.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/sys/rfc3339.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/upload_server.hpp"

namespace tarvo::sync {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;
using test::Reply;
using test::SeenRequest;

std::string at(system_clock::time_point t) {
    return format_rfc3339_utc(t);
}

// A token counts as expired when 300 seconds or less remain: 300 gives true, 301 gives false. Text
// that does not parse as a time also counts as expired. The clock is read once and passed in, so
// the boundary cases do not depend on how long the test takes.
TEST(TokenExpiry, MarginOfThreeHundredSecondsAndAnyOffset) {
    const auto now = system_clock::now();
    struct Case {
        const char* name;
        std::string expires_at;
        bool expired;
    };
    const Case cases[] = {
        {"300 s ahead", at(now + seconds(300)), true},
        {"301 s ahead", at(now + seconds(301)), false},
        {"not RFC 3339", "", true},
        {"garbage", "tomorrow", true},
        {"far ahead, other offset", "2200-01-01T10:00:00+05:30", false},
        // 2 h ahead written with the offset -02:00 is the same instant as now + 2 h.
        {"offset names the instant",
         [&] {
             // The clock time written is now + 1 h - 2 h, and the offset -02:00 makes it name now
             // + 1 h. At 12:00 UTC the text reads 11:00-02:00, which is 13:00 UTC; a reader that
             // ignored the offset would take it for expired. Cutting six characters relies on the
             // formatter ending in a numeric offset such as +00:00.
             const auto local = now + seconds(3600);
             std::string t = at(local - seconds(7200));
             return t.substr(0, t.size() - 6) + "-02:00";
         }(),
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_token_expired(AuthTokens{"a", "r", c.expires_at}, now), c.expired) << c.name;
    }
}

class Tokens : public ::testing::Test {
protected:
    Tokens() { test::point_upload_at(home.env(), server.url(), server.certificates().ca_cert); }

    // Must match the place save_auth_tokens() writes to, because tests check the file's mode,
    // layout and absence through this path.
    fs::path file() const { return home.home() / ".config" / "tarvo" / "auth.json"; }
    void store(const AuthTokens& t) { save_auth_tokens(t); }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.path);
        return out;
    }

    // The call's answer and everything it logged.
    struct Outcome {
        Result<std::string> token = std::string();
        std::string log;
    };
    // The uploader is made before capturing starts, so output from its creation stays out of the
    // log, which several tests compare as a whole. GoogleTest allows one stderr capture at a time,
    // so calls to run() must not be nested.
    template <class Call>
    Outcome run(Call call) {
        Uploader up = new_uploader();
        testing::internal::CaptureStderr();
        Result<std::string> token = call(up);
        return Outcome{std::move(token), testing::internal::GetCapturedStderr()};
    }

    // Declared before server because server is built from home.root(); destruction runs in
    // reverse, so the server goes first.
    test::TempHome home;
    test::UploadServer server{home.root()};
};

TEST_F(Tokens, WithoutCacheTheCredentialIsExchangedAndCachedPrivately) {
    auto out = run([](Uploader& up) { return get_valid_token(up, "LIC-SECRET-77"); });
    ASSERT_TRUE(out.token.ok());
    EXPECT_EQ(out.token.value(), "access-1");
    EXPECT_EQ(paths(), std::vector<std::string>{"/api/auth/token"});
    EXPECT_EQ(out.log,
              "[sync] No cached token, exchanging license key\n"
              "[sync] Exchanging the upload credential for access tokens\n"
              "[sync] Credential exchange succeeded (200 OK)\n");

    struct stat s {};
    ASSERT_EQ(::stat(file().c_str(), &s), 0);
    // The file holds both tokens as readable text, so no group or other permission bit may be set.
    EXPECT_EQ(s.st_mode & 0777, 0600u);
    const auto cached = load_auth_tokens();
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->access_token, "access-1");
    EXPECT_EQ(cached->refresh_token, "refresh-1");
    const auto expires = parse_rfc3339(cached->expires_at);
    ASSERT_TRUE(expires.ok());
    // 82800 s is 23 h; the tolerance of 60 s absorbs the time between saving the cache and reading
    // the clock here.
    EXPECT_NEAR(std::chrono::duration<double>(expires.value() - system_clock::now()).count(), 82800.0, 60.0);
    // rfind with position 0 is a starts-with check, which fixes the key order and the two-space
    // indentation.
    EXPECT_EQ(test::read_file(file()).rfind("{\n  \"access_token\": \"access-1\",\n  \"refresh_token\"", 0), 0u);
    EXPECT_NE(test::read_file(file()).back(), '\n');
}

TEST_F(Tokens, ExchangeLineNamesTheReplysStatusWithItsStandardPhrase) {
    // Success codes other than 200 show that the logged status comes from the reply and is not a
    // fixed text.
    const std::pair<int, std::string> cases[] = {{201, "201 Created"}, {203, "203 Non-Authoritative Information"}};
    for (const auto& [status, named] : cases) {
        server.script([status](const test::SeenRequest&) -> std::optional<test::Reply> {
            return test::Reply{status, R"({"access_token":"a","refresh_token":"r"})"};
        });
        auto out = run([](Uploader& up) { return exchange_upload_key(up, "LIC"); });
        EXPECT_EQ(out.token.value(), "a");
        EXPECT_NE(out.log.find("[sync] Credential exchange succeeded (" + named + ")\n"), std::string::npos) << out.log;
    }
}

TEST_F(Tokens, ValidCacheIsUsedWithoutAnyRequest) {
    // A key the reader does not know is kept out of the next save.
    fs::create_directories(file().parent_path());
    const std::string expires = at(system_clock::now() + seconds(3600));
    test::write_file(file(),
                     R"({"access_token":"cached","refresh_token":"r","expires_at":")" + expires + R"(","note":1})");
    auto out = run([](Uploader& up) { return get_valid_token(up, "LIC"); });
    EXPECT_EQ(out.token.value(), "cached");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(out.log, "[sync] Using cached token (expires " + expires + ")\n");

    store(*load_auth_tokens());
    EXPECT_EQ(test::read_file(file()).find("note"), std::string::npos);
}

TEST_F(Tokens, ExpiredCacheIsRefreshedKeepingTheRefreshToken) {
    // An expiry that cannot be parsed leads to a refresh, not to an error, and the log quotes the
    // stored text unchanged.
    store(AuthTokens{"old", "refresh-kept", "not a time"});
    auto out = run([](Uploader& up) { return get_valid_token(up, "LIC"); });
    EXPECT_EQ(out.token.value(), "access-refreshed");
    ASSERT_EQ(paths(), std::vector<std::string>{"/api/auth/refresh"});
    EXPECT_EQ(server.requests()[0].body, R"({"refresh_token":"refresh-kept"})");
    EXPECT_EQ(out.log,
              "[sync] Cached token expired (was not a time), attempting refresh\n"
              "[sync] Token refreshed successfully\n");
    const auto cached = load_auth_tokens();
    EXPECT_EQ(cached->access_token, "access-refreshed");
    EXPECT_EQ(cached->refresh_token, "refresh-kept");
    EXPECT_FALSE(is_token_expired(*cached));
}

TEST_F(Tokens, RefusedRefreshFallsBackToAnExchange) {
    store(AuthTokens{"old", "refresh-0", ""});
    server.script([](const SeenRequest& r) -> std::optional<Reply> {
        // The line break in this reply must become a space in the log. For other paths nullopt
        // leaves the answer to the server itself, so the exchange still yields access-1.
        if (r.path == "/api/auth/refresh") return Reply{401, "expired\nrefresh"};
        return std::nullopt;
    });
    auto out = run([](Uploader& up) { return get_valid_token(up, "LIC"); });
    EXPECT_EQ(out.token.value(), "access-1");
    EXPECT_EQ(paths(), (std::vector<std::string>{"/api/auth/refresh", "/api/auth/token"}));
    EXPECT_NE(out.log.find("[sync] Token refresh failed (auth/refresh: HTTP 401: expired refresh), "
                           "re-exchanging license key\n"),
              std::string::npos)
        << out.log;
    EXPECT_EQ(load_auth_tokens()->refresh_token, "refresh-1");
}

TEST_F(Tokens, RefreshAfterTheCacheWasRemovedWritesNothing) {
    store(AuthTokens{"old", "r", ""});
    server.script([this](const SeenRequest& r) -> std::optional<Reply> {
        // The cache disappears while the refresh is under way, after the old tokens were read and
        // before new ones could be saved. The caller still gets its token, but the file must not
        // be created again, so a removal made meanwhile stays in force.
        if (r.path == "/api/auth/refresh") fs::remove(file());
        return std::nullopt;
    });
    auto out = run([](Uploader& up) { return get_valid_token(up, "LIC"); });
    EXPECT_EQ(out.token.value(), "access-refreshed");
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Tokens, FailedExchangeLeavesTheCacheAndShowsNoSecret) {
    store(AuthTokens{"old-access", "old-refresh", ""});
    server.script([](const SeenRequest& r) -> std::optional<Reply> {
        // Both replies echo a secret: this one the refresh token, the next one the credential. The
        // checks below cover the returned error as well as the log.
        if (r.path == "/api/auth/refresh") return Reply{500, "refresh old-refresh rejected"};
        return Reply{403, "unknown key LIC-SECRET-77"};
    });
    auto out = run([](Uploader& up) { return get_valid_token(up, "LIC-SECRET-77"); });
    ASSERT_FALSE(out.token.ok());
    EXPECT_EQ(out.token.error().message, "auth/token: HTTP 403: unknown key [hidden]");
    EXPECT_EQ(load_auth_tokens()->access_token, "old-access");
    for (const char* secret : {"LIC-SECRET", "old-refresh", "old-access"}) {
        EXPECT_EQ(out.log.find(secret), std::string::npos) << secret << " in " << out.log;
    }
    // An empty credential is still sent.
    server.script(nullptr);
    auto empty = run([](Uploader& up) { return exchange_upload_key(up, ""); });
    EXPECT_TRUE(empty.token.ok());
    EXPECT_EQ(server.requests().back().body, R"({"license_key":""})");
}

TEST_F(Tokens, ConcurrentTasksShareOneExchangeAndOneCache) {
    server.script([](const SeenRequest&) -> std::optional<Reply> { return std::nullopt; });
    constexpr int tasks = 6;
    // Sized before the threads start and indexed by task, so each thread writes its own element
    // and needs no lock.
    std::vector<std::string> tokens(tasks);
    std::vector<std::thread> threads;
    // The capture is process-wide, so one surrounds all the threads; run() would start one per
    // task.
    testing::internal::CaptureStderr();
    for (int i = 0; i < tasks; ++i) {
        threads.emplace_back([&, i] {
            Uploader up = new_uploader();
            tokens[i] = get_valid_token(up, "LIC").value();
        });
    }
    for (auto& t : threads) t.join();
    testing::internal::GetCapturedStderr();
    // Six tasks start without a cache, yet one request arrives: the other five must wait for the
    // first exchange and take its token.
    EXPECT_EQ(paths(), std::vector<std::string>{"/api/auth/token"});
    for (const auto& t : tokens) EXPECT_EQ(t, "access-1");
    EXPECT_EQ(load_auth_tokens()->access_token, "access-1");
}

}  // namespace
}  // namespace tarvo::sync
