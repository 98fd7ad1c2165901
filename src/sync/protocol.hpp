// What crosses the wire to the upload server: the Uploader of one upload
// task, the seven requests, their bodies and reply records, and their error
// texts. Replies that reach an error text are cut short, kept on one line and
// never show the secret that their request carried.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"
#include "platform/json/record.hpp"
#include "platform/net/http_client.hpp"
#include "platform/sys/result.hpp"
#include "src/records/session_folder.hpp"

namespace tarvo::sync {

// One per upload task, never shared between tasks.
struct Uploader {
    std::string base_url;
    std::shared_ptr<net::HttpClient> client;
};

struct TokenResponse {
    std::string access_token;
    std::string refresh_token;
    long status = 0;  // of the reply; not part of its body
};
struct RefreshResponse {
    std::string access_token;
};
struct CreateSessionResponse {
    std::string session_id;
};
struct FinalizeResponse {
    bool tampered = false;
};
struct StatusResponse {
    bool synced = false;
};

// The upload kinds with the file each sends.
struct UploadKind {
    const char* kind;
    const char* file_name;  // in the session folder, and the part's file name
    const char* content_type;
};
inline constexpr UploadKind metadata_upload{"metadata", records::session_data_file_name, "application/json"};
inline constexpr UploadKind pdf_upload{"pdf", records::report_file_name, "application/pdf"};
inline constexpr UploadKind wav_upload{"wav", records::archive_file_name, "application/zip"};
inline constexpr UploadKind csv_upload{"csv", records::data_file_name, "text/csv"};

// A session id that the server chose is kept, logged or put into a request
// path only in this form: 1 to 128 ASCII letters, digits, '-', '_' and '.',
// neither "." nor "..". An id of any other form is never sent or stored.
inline constexpr std::size_t session_id_limit = 128;
bool is_safe_session_id(std::string_view id);
// The error kind of a session id of another form: the upload of that session
// fails for good (no HTTP status is 1).
inline constexpr long unsafe_session_id = 1;
// The error for such an id; it shows the id quoted, cut short, and on one
// line (its control and line-break characters escaped).
Error unsafe_session_id_error(std::string_view id);
// A path segment percent-encoded: every byte but ASCII letters, digits, '-',
// '.', '_' and '~'.
std::string escape_path_segment(std::string_view segment);

// The status of a refused access token: the error kind after which an upload
// exchanges the credential again and repeats once.
inline constexpr long http_unauthorized = 401;

// The built-in server (see endpoint.hpp), 60 s per request.
Uploader new_uploader();

// GET /api/health with a 3 s time-out: true on a 2xx status only.
bool check_server_health(Uploader& uploader);

// POST /api/sessions/{id}/{kind}: the file as the one part of a form,
// streamed from disk. "read {}: {}" when the file cannot be read, the
// client's description on a transport failure, "HTTP {}: {}" on a non-2xx.
// Of the errors of the requests below, those of a non-2xx reply have its
// status as their kind, those of an unsafe session id `unsafe_session_id`
// (nothing is sent), the other errors kind 0.
Status upload_file(Uploader& uploader, const std::string& access_token, const std::string& server_session_id,
                   const UploadKind& kind, const std::filesystem::path& file);

// Whether a token can go into a header line as it is: visible ASCII only, so
// that it can neither end the line nor add another.
bool is_header_safe(std::string_view token);

// POST /api/auth/token; errors bare or "auth/token: {}". Tokens that could
// not go into a header line as they are (anything but visible ASCII) are
// refused, here and by the refresh.
Result<TokenResponse> request_token(Uploader& uploader, const std::string& credential);
// POST /api/auth/refresh; errors bare or "auth/refresh: {}".
Result<RefreshResponse> request_refresh(Uploader& uploader, const std::string& refresh_token);
// POST /api/sessions with the body built from session_data.json's `session`
// member and its venue and room names; errors "create session: {}", also for
// a reply whose session id is not of the safe form.
Result<CreateSessionResponse> create_server_session(Uploader& uploader, const std::string& access_token,
                                                    const json::Value& session,
                                                    const std::optional<std::string>& venue_name,
                                                    const std::optional<std::string>& room_name);
// POST /api/sessions/{id}/finalize; errors "finalize: {}".
Result<FinalizeResponse> finalize_server_session(Uploader& uploader, const std::string& access_token,
                                                 const std::string& server_session_id, const std::string& hmac,
                                                 const std::string& machine_id, const std::string& app_version,
                                                 const json::Value& session);
// GET /api/sessions/{id}/status; errors bare or "session/status: {}".
Result<StatusResponse> query_server_session_status(Uploader& uploader, const std::string& access_token,
                                                   const std::string& server_session_id);

// The compact bodies, keys in ascending order.
std::string create_session_body(const json::Value& session, const std::optional<std::string>& venue_name,
                                const std::optional<std::string>& room_name);
std::string finalize_body(const std::string& app_version, const json::Value& session, const std::string& hmac,
                          const std::string& machine_id);

// A reply body as it may appear in an error text: valid UTF-8 on one line,
// at most `reply_text_limit` bytes (then "..."), with `secret` blanked out.
inline constexpr std::size_t reply_text_limit = 300;
std::string reply_text(std::string_view body, std::string_view secret);

}  // namespace tarvo::sync

namespace tarvo::json {

template <>
struct RecordTraits<sync::TokenResponse> {
    static constexpr std::string_view name = "TokenResponse";
    static constexpr auto fields = std::make_tuple(field("access_token", &sync::TokenResponse::access_token),
                                                   field("refresh_token", &sync::TokenResponse::refresh_token));
};
template <>
struct RecordTraits<sync::RefreshResponse> {
    static constexpr std::string_view name = "RefreshResponse";
    static constexpr auto fields = std::make_tuple(field("access_token", &sync::RefreshResponse::access_token));
};
template <>
struct RecordTraits<sync::CreateSessionResponse> {
    static constexpr std::string_view name = "CreateSessionResponse";
    static constexpr auto fields = std::make_tuple(field("session_id", &sync::CreateSessionResponse::session_id));
};
template <>
struct RecordTraits<sync::FinalizeResponse> {
    static constexpr std::string_view name = "FinalizeResponse";
    static constexpr auto fields = std::make_tuple(field("tampered", &sync::FinalizeResponse::tampered));
};
template <>
struct RecordTraits<sync::StatusResponse> {
    static constexpr std::string_view name = "StatusResponse";
    static constexpr auto fields = std::make_tuple(field("synced", &sync::StatusResponse::synced));
};

}  // namespace tarvo::json
