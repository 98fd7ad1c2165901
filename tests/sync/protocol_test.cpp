/*
 * Checks the requests sent to the upload server and how their replies and failures are turned into
 * results. The fixture runs a local HTTPS server and points the uploader at it; tests set replies,
 * call the request functions, and compare either what the server recorded or the returned value or
 * error text. One group covers bodies, headers and decoding, another covers closed connections,
 * time limits and refused certificates. Settings are changed before new_uploader() is called, so
 * each uploader is made under the settings its test needs.
 */
#include "src/sync/protocol.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/session_fixture.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/upload_server.hpp"

namespace tarvo::sync {
namespace {

namespace fs = std::filesystem;
using test::Reply;
using test::SeenRequest;

// For valid JSON only: the parse result is unwrapped without a check.
json::Value document(const std::string& text) {
    return json::parse(text).value();
}

class Protocol : public ::testing::Test {
protected:
    Protocol() { test::point_upload_at(home.env(), server.url(), server.certificates().ca_cert); }

    // Every request answered by `reply`.
    void answer_all(Reply reply) {
        // The reply is captured by copy because the server calls the script after this function
        // has returned.
        server.script([reply](const SeenRequest&) { return reply; });
    }

    // Must stay ahead of server, which is built from home.root().
    test::TempHome home;
    test::UploadServer server{home.root()};
};

TEST_F(Protocol, RequestsGoOutWithTheirMethodPathHeadersAndBody) {
    // One uploader makes seven calls in a row, and the server's record is later compared by
    // position, so the order here must match the table of expected requests.
    Uploader up = new_uploader();
    ASSERT_TRUE(check_server_health(up));
    ASSERT_TRUE(request_token(up, "LIC-1").ok());
    ASSERT_TRUE(request_refresh(up, "refresh-9").ok());
    // Values gathered in any order go out in key order.
    const json::Value session = document(R"({"start_time":"2026-03-01T18:00:00+00:00","name":"Gig",
                                              "end_time":"2026-03-01T19:00:00+00:00"})");
    auto created = create_server_session(up, "tok", session, "Hall", std::nullopt);
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(created.value().session_id, "srv-1");
    // The length is given because the text contains a zero byte, where a plain C string would end:
    // 4 + 1 + 1 + 1 = 7 bytes. It shows that the upload keeps binary content intact.
    test::write_file(home.root() / "report.pdf", std::string("%PDF\0\x01\xff", 7));
    ASSERT_TRUE(upload_file(up, "tok", "srv-1", pdf_upload, home.root() / "report.pdf").ok());
    ASSERT_TRUE(finalize_server_session(up, "tok", "srv-1", std::string(64, 'a'), "machine", "6.1.2", session).ok());
    ASSERT_TRUE(query_server_session_status(up, "tok", "srv-1").ok());

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 7u);
    struct Expected {
        const char* method;
        const char* path;
        const char* authorization;
        const char* body;
    };
    // The session's end_time is missing from the create body and appears in the finalize body, so
    // each request picks its own fields from the same document. The tokens requests carry no
    // Authorization header.
    const Expected expected[] = {
        {"GET", "/api/health", "", ""},
        {"POST", "/api/auth/token", "", R"({"license_key":"LIC-1"})"},
        {"POST", "/api/auth/refresh", "", R"({"refresh_token":"refresh-9"})"},
        {"POST", "/api/sessions", "Bearer tok",
         R"({"name":"Gig","room_name":null,"start_time":"2026-03-01T18:00:00+00:00","venue_name":"Hall"})"},
        {"POST", "/api/sessions/srv-1/pdf", "Bearer tok", ""},
        {"POST", "/api/sessions/srv-1/finalize", "Bearer tok",
         R"({"app_version":"6.1.2","end_time":"2026-03-01T19:00:00+00:00","hmac":")"
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
         R"(","machine_id":"machine"})"},
        {"GET", "/api/sessions/srv-1/status", "Bearer tok", ""},
    };
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(seen[i].method, expected[i].method);
        EXPECT_EQ(seen[i].path, expected[i].path);
        EXPECT_EQ(seen[i].authorization, expected[i].authorization);
        EXPECT_EQ(seen[i].body, expected[i].body);
        // Requests with no expected body are skipped; the upload is among them, and its multipart
        // content type is checked separately below.
        if (std::string(expected[i].body).size() > 0) {
            EXPECT_EQ(seen[i].content_type, "application/json");
        }
    }
    // Index 4 is the upload. The boundary after the prefix is not compared.
    EXPECT_EQ(seen[4].content_type.rfind("multipart/form-data; boundary=", 0), 0u);
    ASSERT_EQ(seen[4].files.size(), 1u);
    EXPECT_EQ(seen[4].files[0].field, "pdf");
    // The name comes from pdf_upload and not from the path, since the file on disk is called
    // report.pdf.
    EXPECT_EQ(seen[4].files[0].filename, "session_report.pdf");
    EXPECT_EQ(seen[4].files[0].content_type, "application/pdf");
    EXPECT_EQ(seen[4].files[0].content, std::string("%PDF\0\x01\xff", 7));
}

TEST_F(Protocol, CreateSessionBodyTakesOnlyUsableValues) {
    struct Case {
        const char* session;
        std::optional<std::string> venue;
        const char* body;
    };
    // A name that is empty or not a string becomes "unnamed", and an unusable start time becomes
    // an empty string. The venue keeps the difference between empty text and no value, which is
    // written as null.
    const Case cases[] = {
        {R"({"name":"","start_time":5})", "", R"({"name":"unnamed","room_name":null,"start_time":"","venue_name":""})"},
        {R"({"name":12,"start_time":""})", std::nullopt,
         R"({"name":"unnamed","room_name":null,"start_time":"","venue_name":null})"},
        {R"({})", "V", R"({"name":"unnamed","room_name":null,"start_time":"","venue_name":"V"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(create_session_body(document(c.session), c.venue, std::nullopt), c.body) << c.session;
    }
    // A null end time is treated like an unusable one: the key stays in the body with empty text.
    EXPECT_EQ(finalize_body("6.1.2", document(R"({"end_time":null})"), "h", ""),
              R"({"app_version":"6.1.2","end_time":"","hmac":"h","machine_id":""})");
}

TEST_F(Protocol, HealthIsTrueOnlyFor2xxWithinThreeSeconds) {
    Uploader up = new_uploader();
    // 204 comes without a body, so the status alone decides and nothing is decoded.
    for (int status : {200, 204}) {
        answer_all({status, ""});
        EXPECT_TRUE(check_server_health(up)) << status;
    }
    // A redirect counts as unhealthy, just like a client or server error.
    for (int status : {301, 404, 500}) {
        answer_all({status, ""});
        EXPECT_FALSE(check_server_health(up)) << status;
    }
    // The status would be fine, but the reply is held back 4.5 s, past the limit of three seconds.
    answer_all({200, "", std::chrono::milliseconds(4500)});
    EXPECT_FALSE(check_server_health(up));
}

// A read may go out on a kept connection; when the server has closed it,
// libcurl sends the read again on a new one (it changes nothing there).
TEST_F(Protocol, ReadOnAConnectionTheServerClosedIsSentAgain) {
    Uploader up = new_uploader();
    server.close_connections_after_reply();
    EXPECT_TRUE(check_server_health(up));
    EXPECT_TRUE(check_server_health(up));
    // The second check first goes out on the connection kept from the first one. That attempt is
    // counted here, and the repeat on a new connection brings the recorded requests to two.
    EXPECT_EQ(server.refused_on_closed_connections(), 1);
    EXPECT_EQ(server.request_lines(), (std::vector<std::string>{"GET /api/health", "GET /api/health"}));
}

TEST_F(Protocol, ErrorTextsOfEachRequest) {
    Uploader up = new_uploader();
    const json::Value session = document(R"({"name":"x"})");
    struct Case {
        const char* name;
        Reply reply;
        std::function<std::string()> call;
        std::string expected;
    };
    // These helpers read the error without checking for one, so they suit only replies that make
    // the call fail. They run inside the loop, after the case's reply has been set.
    auto token = [&] { return request_token(up, "LIC").error().message; };
    auto refresh = [&] { return request_refresh(up, "r").error().message; };
    auto create = [&] { return create_server_session(up, "t", session, {}, {}).error().message; };
    auto finalize = [&] { return finalize_server_session(up, "t", "s", "h", "m", "6.1.2", session).error().message; };
    auto status = [&] { return query_server_session_status(up, "t", "s").error().message; };
    auto pdf = [&] {
        // The file has to exist, because an unreadable one fails before any request is sent and
        // the 413 would never be seen.
        test::write_file(home.root() / "r.pdf", "x");
        return upload_file(up, "t", "s", pdf_upload, home.root() / "r.pdf").error().message;
    };
    // A refused status gives the request's name, the code and the reply's text, with the separator
    // kept even when the text is empty. The file upload gives no name. A 200 that cannot be
    // decoded gives one fixed message; types are strict, so the number 1 or the text "yes" is not
    // accepted as a boolean, and a repeated key is an error.
    const Case cases[] = {
        {"token refused", {403, "no such licence"}, token, "auth/token: HTTP 403: no such licence"},
        {"refresh refused", {401, ""}, refresh, "auth/refresh: HTTP 401: "},
        {"create 500 empty", {500, ""}, create, "create session: HTTP 500: "},
        {"create not decodable",
         {200, R"({"id":"x"})"},
         create,
         "create session: JSON parse: error decoding response body"},
        {"finalize empty body", {200, ""}, finalize, "finalize: JSON parse: error decoding response body"},
        {"finalize tampered as number",
         {200, R"({"tampered":1})"},
         finalize,
         "finalize: JSON parse: error decoding response body"},
        {"status as text",
         {200, R"({"synced":"yes"})"},
         status,
         "session/status: JSON parse: error decoding response body"},
        {"status empty object", {200, "{}"}, status, "session/status: JSON parse: error decoding response body"},
        {"status duplicate key",
         {200, R"({"synced":true,"synced":true})"},
         status,
         "session/status: JSON parse: error decoding response body"},
        {"token null",
         {200, R"({"access_token":null,"refresh_token":"r"})"},
         token,
         "auth/token: JSON parse: error decoding response body"},
        {"upload too large", {413, ""}, pdf, "HTTP 413: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer_all(c.reply);
        EXPECT_EQ(c.call(), c.expected);
    }
}

TEST_F(Protocol, RepliesDecodeFromObjectsWithExtraKeysOrArrays) {
    Uploader up = new_uploader();
    answer_all({200, R"({"synced":true,"server":"eu-1"})"});
    EXPECT_TRUE(query_server_session_status(up, "t", "s").value().synced);
    // Array elements are taken by position: the first is the access token, the second the refresh
    // token.
    answer_all({200, R"(["acc","ref"])"});
    auto tokens = request_token(up, "LIC");
    ASSERT_TRUE(tokens.ok());
    EXPECT_EQ(tokens.value().access_token, "acc");
    EXPECT_EQ(tokens.value().refresh_token, "ref");
    // The status comes from the HTTP reply, as the body holds nothing but the two tokens.
    EXPECT_EQ(tokens.value().status, 200);
    answer_all({200, R"({"tampered":false})"});
    EXPECT_FALSE(finalize_server_session(up, "t", "s", "h", "m", "6.1.2", document("{}")).value().tampered);
}

TEST_F(Protocol, TransportFailuresAreBareOrWrappedByRequest) {
    // Nothing listens on the port of a server that has gone.
    std::string gone;
    {
        test::TempHome other;
        test::UploadServer stopped(other.root());
        // The address is copied out because the server is destroyed at the end of this block,
        // which leaves the port without a listener.
        gone = stopped.url();
    }
    test::point_upload_at(home.env(), gone, server.certificates().ca_cert);
    Uploader up = new_uploader();
    EXPECT_FALSE(check_server_health(up));
    const std::string token_error = request_token(up, "LIC").error().message;
    EXPECT_EQ(token_error.rfind("Couldn't connect to server", 0), 0u) << token_error;
    // The transport's text says how long the attempt took, which differs from one attempt to the next.
    auto without_time = [](const std::string& text) {
        // Replaces the measured time with fixed words, so "after 3 ms" and "after 12 ms" compare
        // as equal.
        return std::regex_replace(text, std::regex("after [0-9]+ ms"), "after some ms");
    };
    // The same failure is reported with a prefix by the create request and without one by the
    // token and status requests.
    EXPECT_EQ(without_time(create_server_session(up, "t", document("{}"), {}, {}).error().message),
              "create session: " + without_time(token_error));
    EXPECT_EQ(query_server_session_status(up, "t", "s").error().message.rfind("Couldn't connect", 0), 0u);
}

TEST_F(Protocol, RequestTimeOutEndsTheRequest) {
    // The last argument, 1000, lies below the 3000 ms the reply is held back, so the request must
    // end before the answer arrives.
    test::point_upload_at(home.env(), server.url(), server.certificates().ca_cert, 1000);
    answer_all({200, R"({"session_id":"late"})", std::chrono::milliseconds(3000)});
    Uploader up = new_uploader();
    const std::string error = create_server_session(up, "t", document("{}"), {}, {}).error().message;
    EXPECT_EQ(error.rfind("create session: Timeout was reached", 0), 0u) << error;
}

TEST_F(Protocol, FileUploadFailsBeforeSendingWhenTheFileCannotBeRead) {
    Uploader up = new_uploader();
    const fs::path missing = home.root() / "gone" / "session_report.pdf";
    EXPECT_EQ(upload_file(up, "t", "s", pdf_upload, missing).error().message,
              "read " + missing.string() + ": No such file or directory (os error 2)");
    // The file is read before anything is sent, so a missing one leaves no trace on the server.
    EXPECT_TRUE(server.requests().empty());
}

TEST(ProtocolTls, OnlyTheTrustedAuthorityAndMatchingHostOverHttps) {
    test::TempHome home;
    test::UploadServer trusted(home.root() / "trusted", "IP:127.0.0.1");
    fs::create_directories(home.root() / "other");
    // A second authority, unrelated to the one that signed the server's certificate.
    const auto other_ca = test::make_test_certificates(home.root() / "other").ca_cert;
    test::TempHome home2;
    test::UploadServer wrong_host(home2.root(), "DNS:elsewhere.example");

    struct Case {
        const char* name;
        std::string url;
        fs::path ca;
        const char* error_start;
    };
    std::string plain = trusted.url();
    // Replaces the five characters of "https" and keeps host and port, so the scheme is the only
    // difference.
    plain.replace(0, 5, "http");
    // Each case breaks one condition. The second trusts the authority of the server it contacts,
    // so the host name alone is at fault; the third is turned down because of its scheme.
    const Case cases[] = {
        {"authority not trusted", trusted.url(), other_ca, "SSL peer certificate or SSH remote key was not OK"},
        {"certificate for another host", wrong_host.url(), wrong_host.certificates().ca_cert,
         "SSL peer certificate or SSH remote key was not OK"},
        {"plain http", plain, trusted.certificates().ca_cert, "Unsupported protocol"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::point_upload_at(home.env(), c.url, c.ca);
        Uploader up = new_uploader();
        EXPECT_FALSE(check_server_health(up));
        const std::string error = request_token(up, "LIC").error().message;
        EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
    }
    // The failures must happen before any HTTP request, so neither server may have received the
    // credential.
    EXPECT_TRUE(trusted.requests().empty());
    EXPECT_TRUE(wrong_host.requests().empty());
}

TEST(ReplyText, OneLineCutShortWithoutTheSecret) {
    // Carriage return, line feed and tab each become one space, which is why two spaces follow
    // "bad".
    EXPECT_EQ(reply_text("bad\r\nkey SECRET-1\tgiven", "SECRET-1"), "bad  key [hidden] given");
    EXPECT_EQ(reply_text("aaa", "a"), "[hidden][hidden][hidden]");
    EXPECT_EQ(reply_text("", ""), "");
    // A byte that is not valid UTF-8 is replaced by U+FFFD, whose three bytes are EF BF BD.
    EXPECT_EQ(reply_text("x\xff", ""), "x\xEF\xBF\xBD");
    // The two-byte character starts at the last byte within the limit, so a cut exactly at the
    // limit would split it. The text is cut before the character instead, and the dots are added
    // after that.
    const std::string long_body = std::string(reply_text_limit - 1, 'x') + "\xC3\xA9" + "tail";
    EXPECT_EQ(reply_text(long_body, ""), std::string(reply_text_limit - 1, 'x') + "...");
}

}  // namespace
}  // namespace tarvo::sync
