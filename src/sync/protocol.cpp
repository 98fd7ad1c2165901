/*
 * Builds the requests to the upload server, sends them through the Uploader's client and turns the
 * replies into records or errors. Requests that expect a JSON record go through exchange, which
 * sends and decodes, and then wrapped, which adds the name of the operation to the error; the
 * health check and the file upload use the client directly. The calls build on one another: a
 * token request yields the access token for the bearer header, and create_server_session yields
 * the id that the later session requests put into their paths. Tokens and ids chosen by the server
 * are checked before they are used.
 */
#include "src/sync/protocol.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/sys/utf8.hpp"
#include "src/sync/endpoint.hpp"

namespace tarvo::sync {

namespace {

// Replaces the client's general timeout for the health check, so an unreachable server is noticed
// quickly.
constexpr std::chrono::milliseconds health_timeout{3000};
// Every reply of the upload is a small JSON object or a short error page: a
// longer one is a server gone wrong, and is not taken into memory.
constexpr std::size_t reply_body_limit = 64 * 1024;
// What the client says of a 2xx reply whose body is not the expected record.
constexpr const char* decode_failure = "error decoding response body";

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

// The error inside exchange. It keeps transport failures apart from refused replies, because
// wrapped words the two differently; a 2xx reply that cannot be used has neither the flag nor a
// status.
struct RequestError {
    std::string text;
    bool transport = false;  // no reply arrived
    long status = 0;         // of a reply refused with a status other than 2xx
};

std::string http_error(const net::Reply& reply, std::string_view secret) {
    return "HTTP " + std::to_string(reply.status) + ": " + reply_text(reply.body, secret);
}

// Sends the request and decodes a 2xx reply as T. `secret` is what the
// request carried; it never reaches an error text.
template <class T>
Result<T, RequestError> exchange(Uploader& uploader, const net::Request& request, std::string_view secret,
                                 long* status = nullptr) {
    auto sent = uploader.client->send(request);
    if (!sent.ok()) return fail(RequestError{sent.error().message, true});
    const net::Reply& reply = sent.value();
    // Stored before the status is judged, so the caller learns it for a refused reply too.
    if (status) *status = reply.status;
    if (!is_success(reply.status)) return fail(RequestError{http_error(reply, secret), false, reply.status});
    auto decoded = json::from_json_text<T>(reply.body);
    // The text is fixed and quotes nothing of the body, which in a token reply could hold new
    // tokens.
    if (!decoded.ok()) return fail(RequestError{std::string("JSON parse: ") + decode_failure});
    return std::move(decoded).value();
}

// Turns a RequestError into the public Error, with the HTTP status as its kind, or 0 when no
// status was refused. For example, a 503 with the body "busy" under the prefix "finalize: "
// becomes "finalize: HTTP 503: busy" with kind 503. With bare_transport set, a transport failure
// keeps the client's text without the prefix.
template <class T>
Result<T> wrapped(Result<T, RequestError> result, const std::string& prefix, bool bare_transport) {
    if (result.ok()) return std::move(result).value();
    const RequestError& error = result.error();
    if (error.transport && bare_transport) return fail(error.text);
    return fail(Error{prefix + error.text, error.status});
}

// What an error text shows of an id at most.
constexpr std::size_t shown_id_limit = 64;

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

Failure<RequestError> unsafe_token() {
    return fail(RequestError{"the server's token is not of a safe form"});
}

// The URL of "/api/sessions/{id}/{tail}"; an id of another form is never sent.
Result<std::string> session_url(const Uploader& uploader, std::string_view id, std::string_view tail) {
    // The check comes before any URL is built, so a refused id makes the caller return without
    // sending anything.
    if (!is_safe_session_id(id)) return fail(unsafe_session_id_error(id));
    return uploader.base_url + "/api/sessions/" + escape_path_segment(id) + "/" + std::string(tail);
}

std::string bearer(const std::string& token) {
    return "Authorization: Bearer " + token;
}

// Adds no authorization: the token requests carry their secret in the body, and
// create_server_session appends the bearer line itself. The path must begin with a slash, since
// base_url ends without one.
net::Request json_post(const Uploader& uploader, const std::string& path, std::string body) {
    net::Request r;
    r.method = "POST";
    r.url = uploader.base_url + path;
    r.json_body = std::move(body);
    return r;
}

void optional_text(json::Writer& w, const std::optional<std::string>& text) {
    if (text)
        w.string(*text);
    else
        w.null();
}

}  // namespace

// "." and ".." consist of allowed characters but are refused separately: as path segments they
// would be resolved to a different path, and escape_path_segment leaves dots as they are.
bool is_safe_session_id(std::string_view id) {
    if (id.empty() || id.size() > session_id_limit || id == "." || id == "..") return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_' || c == '.'; });
}

// Accepts the bytes 0x21 to 0x7e, so spaces, tabs and line breaks fail. Bytes from 0x80 up fail
// whether char is signed (negative, so below the space) or unsigned (above 0x7f). An empty token
// is refused as well.
bool is_header_safe(std::string_view token) {
    return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

Error unsafe_session_id_error(std::string_view id) {
    std::string shown = "\"";
    std::string quoted;
    // The limit counts bytes of the id before escaping, so the shown text can be longer than 64.
    // Quotes and backslashes are escaped before one_line_text runs; the other way round, the
    // backslashes of its own escapes would be doubled.
    for (char c : id.substr(0, shown_id_limit)) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    shown += one_line_text(quoted);
    shown += id.size() > shown_id_limit ? "...\"" : "\"";
    return Error{"the server's session id " + shown +
                     " is not of a safe form (letters, digits, '-', '_' and '.', at most " +
                     std::to_string(session_id_limit) + " characters)",
                 unsafe_session_id};
}

std::string escape_path_segment(std::string_view segment) {
    std::string out;
    for (char c : segment) {
        if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            // Room for the percent sign, two digits and the terminating zero. The cast keeps a
            // byte such as 0xC3 from being sign-extended where char is signed, so it gives "%C3";
            // a space gives "%20".
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            out += hex;
        }
    }
    return out;
}

Uploader new_uploader() {
    UploadEndpoint endpoint = upload_endpoint();
    net::ClientSettings settings;
    settings.timeout = endpoint.request_timeout;
    settings.ca_file = endpoint.ca_file;
    // Set on the client, so the limit holds for the replies to all requests of this Uploader.
    settings.reply_limit = reply_body_limit;
    return Uploader{endpoint.base_url, std::make_shared<net::HttpClient>(settings)};
}

bool check_server_health(Uploader& uploader) {
    net::Request r;
    r.method = "GET";
    r.url = uploader.base_url + "/api/health";
    r.timeout = health_timeout;
    auto sent = uploader.client->send(r);
    // A transport failure and a refusing status both give false; the caller cannot tell them
    // apart.
    return sent.ok() && is_success(sent.value().status);
}

Status upload_file(Uploader& uploader, const std::string& access_token, const std::string& server_session_id,
                   const UploadKind& kind, const std::filesystem::path& file) {
    // Unlike the other session requests, this one adds no operation name to its errors, neither
    // here nor below.
    auto url = session_url(uploader, server_session_id, kind.kind);
    if (!url.ok()) return fail(url.error());
    net::Request r;
    r.method = "POST";
    r.url = std::move(url).value();
    r.headers.push_back(bearer(access_token));
    r.file = net::FilePart{kind.kind, kind.file_name, kind.content_type, file};
    // Sent without exchange because a 2xx status alone means success: the body of such a reply is
    // not decoded. A refused reply still goes through http_error, which blanks out the access
    // token.
    auto sent = uploader.client->send(r);
    if (!sent.ok()) return fail(sent.error());
    if (!is_success(sent.value().status))
        return fail(Error{http_error(sent.value(), access_token), sent.value().status});
    return {};
}

Result<TokenResponse> request_token(Uploader& uploader, const std::string& credential) {
    json::Writer w;
    w.begin_object();
    w.key("license_key");
    w.string(credential);
    w.end_object();
    long status = 0;
    auto reply =
        exchange<TokenResponse>(uploader, json_post(uploader, "/api/auth/token", w.take()), credential, &status);
    // A reply that decoded well becomes an error if either token is unusable, so callers never
    // receive half a pair. The error is not a transport failure and therefore gets the
    // "auth/token: " prefix.
    if (reply.ok() && !(is_header_safe(reply.value().access_token) && is_header_safe(reply.value().refresh_token)))
        reply = unsafe_token();
    auto result = wrapped(std::move(reply), "auth/token: ", true);
    // The record's fields do not include the status, so decoding leaves it at 0 and it is filled
    // in here.
    if (result.ok()) result.value().status = status;
    return result;
}

Result<RefreshResponse> request_refresh(Uploader& uploader, const std::string& refresh_token) {
    json::Writer w;
    w.begin_object();
    w.key("refresh_token");
    w.string(refresh_token);
    w.end_object();
    auto reply = exchange<RefreshResponse>(uploader, json_post(uploader, "/api/auth/refresh", w.take()), refresh_token);
    // This reply has no new refresh token, so a caller goes on using the one it has stored.
    if (reply.ok() && !is_header_safe(reply.value().access_token)) reply = unsafe_token();
    return wrapped(std::move(reply), "auth/refresh: ", true);
}

std::string create_session_body(const json::Value& session, const std::optional<std::string>& venue_name,
                                const std::optional<std::string>& room_name) {
    // An absent name and an empty one both become "unnamed". Absent venue and room names are
    // written as null, while an absent start time is an empty text: with nothing given, the body
    // is {"name":"unnamed","room_name":null,"start_time":"","venue_name":null}.
    std::optional<std::string> name = json::text_member(session, "name");
    json::Writer w;
    w.begin_object();
    w.key("name");
    w.string(name && !name->empty() ? *name : "unnamed");
    w.key("room_name");
    optional_text(w, room_name);
    w.key("start_time");
    w.string(json::text_member(session, "start_time").value_or(""));
    w.key("venue_name");
    optional_text(w, venue_name);
    w.end_object();
    return w.take();
}

std::string finalize_body(const std::string& app_version, const json::Value& session, const std::string& hmac,
                          const std::string& machine_id) {
    // The writer emits keys in the order of these calls, so a new key has to be inserted at its
    // alphabetical place to keep the body sorted.
    json::Writer w;
    w.begin_object();
    w.key("app_version");
    w.string(app_version);
    w.key("end_time");
    w.string(json::text_member(session, "end_time").value_or(""));
    w.key("hmac");
    w.string(hmac);
    w.key("machine_id");
    w.string(machine_id);
    w.end_object();
    return w.take();
}

Result<CreateSessionResponse> create_server_session(Uploader& uploader, const std::string& access_token,
                                                    const json::Value& session,
                                                    const std::optional<std::string>& venue_name,
                                                    const std::optional<std::string>& room_name) {
    net::Request r = json_post(uploader, "/api/sessions", create_session_body(session, venue_name, room_name));
    r.headers.push_back(bearer(access_token));
    auto created = wrapped(exchange<CreateSessionResponse>(uploader, r, access_token), "create session: ", false);
    // The id is checked before it is handed out, so a caller cannot store or log an unusable one
    // as a success.
    if (created.ok() && !is_safe_session_id(created.value().session_id))
        return fail(with_context("create session: ", unsafe_session_id_error(created.value().session_id)));
    return created;
}

Result<FinalizeResponse> finalize_server_session(Uploader& uploader, const std::string& access_token,
                                                 const std::string& server_session_id, const std::string& hmac,
                                                 const std::string& machine_id, const std::string& app_version,
                                                 const json::Value& session) {
    auto url = session_url(uploader, server_session_id, "finalize");
    if (!url.ok()) return fail(with_context("finalize: ", url.error()));
    net::Request r;
    r.method = "POST";
    r.url = std::move(url).value();
    r.json_body = finalize_body(app_version, session, hmac, machine_id);
    r.headers.push_back(bearer(access_token));
    // The false keeps the "finalize: " prefix on transport failures too; the status query below
    // passes true and returns them bare.
    return wrapped(exchange<FinalizeResponse>(uploader, r, access_token), "finalize: ", false);
}

Result<StatusResponse> query_server_session_status(Uploader& uploader, const std::string& access_token,
                                                   const std::string& server_session_id) {
    auto url = session_url(uploader, server_session_id, "status");
    if (!url.ok()) return fail(with_context("session/status: ", url.error()));
    net::Request r;
    r.method = "GET";
    r.url = std::move(url).value();
    r.headers.push_back(bearer(access_token));
    return wrapped(exchange<StatusResponse>(uploader, r, access_token), "session/status: ", true);
}

std::string reply_text(std::string_view body, std::string_view secret) {
    // The order of the steps matters. Blanking comes before the cut, since a secret that straddled
    // the limit would otherwise leave its first part visible, and before control bytes are
    // replaced, since a secret containing one would no longer match.
    std::string text = to_valid_utf8(body);
    // An empty secret would match at every position, and the loop would insert markers without
    // end.
    if (!secret.empty()) {
        constexpr std::string_view hidden = "[hidden]";
        // The search resumes behind the inserted marker. Starting again at the same place would
        // never finish for a secret that occurs in the marker itself, such as "hid".
        for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + hidden.size())) {
            text.replace(at, secret.size(), hidden);
        }
    }
    for (char& c : text) {
        if (is_control_byte(c)) c = ' ';
    }
    if (text.size() <= reply_text_limit) return text;
    // text[cut] is the first byte dropped, and it exists because the text is longer than the
    // limit. If a three-byte character occupies bytes 299 to 301, byte 300 is a continuation byte,
    // so the cut moves back to 299 and the whole character goes. The dots come on top of the
    // limit, giving at most 303 bytes.
    std::size_t cut = reply_text_limit;
    // Back to the start of a character: continuation bytes are 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
}

}  // namespace tarvo::sync
