#include "platform/net/http_client.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/sys/paths.hpp"
#include "platform/sys/whole_file.hpp"

namespace tarvo::net {

namespace {

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Body {
    std::string text;
    std::size_t limit = 0;
    bool too_long = false;
};

// Refusing the data (taking less than given) ends the transfer at once.
size_t collect_body(char* data, size_t size, size_t count, void* target) {
    auto* body = static_cast<Body*>(target);
    const std::size_t given = size * count;
    if (given > body->limit - body->text.size()) {
        body->too_long = true;
        return 0;
    }
    body->text.append(data, given);
    return given;
}

// A file part read straight from its descriptor while curl sends it.
struct FileStream {
    std::filesystem::path path;
    int fd = -1;
    int read_errno = 0;
    ~FileStream() {
        if (fd >= 0) ::close(fd);
    }
};

size_t read_file_part(char* buffer, size_t size, size_t count, void* arg) {
    auto* stream = static_cast<FileStream*>(arg);
    for (;;) {
        const ssize_t got = ::read(stream->fd, buffer, size * count);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno == EINTR) continue;
        stream->read_errno = errno;
        return CURL_READFUNC_ABORT;
    }
}

int seek_file_part(void* arg, curl_off_t offset, int origin) {
    auto* stream = static_cast<FileStream*>(arg);
    return ::lseek(stream->fd, offset, origin) < 0 ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
}

// libcurl sends a request again by itself when the reused connection it went
// out on turns out dead before any reply, whether or not the server had it
// and acted on it (a session created, a file stored). Every send of a request
// passes here once it has a connection; a second send of a request that
// changes the server's state is refused.
struct Sends {
    bool changes_state = false;
    int count = 0;
};

int refuse_second_send(void* arg, char*, char*, int, int) {
    auto* sends = static_cast<Sends*>(arg);
    return ++sends->count > 1 && sends->changes_state ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

// What a connection that died under a request that went out once leaves.
bool connection_lost(CURLcode code) {
    return code == CURLE_GOT_NOTHING || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR;
}

std::string read_error(const FileStream& stream, int error_number) {
    return "read " + path_text(stream.path) + ": " + os_error_text(error_number);
}

}  // namespace

struct HttpClient::Handle {
    CURL* curl = nullptr;
    ~Handle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

HttpClient::HttpClient(ClientSettings settings) : settings_(std::move(settings)), handle_(std::make_unique<Handle>()) {
    init_curl_once();
    handle_->curl = curl_easy_init();
}

HttpClient::~HttpClient() = default;

Result<Reply> HttpClient::send(const Request& request) {
    CURL* curl = handle_->curl;
    if (!curl) return fail("the HTTP client could not be created");
    // Keeps the connection cache; forgets every option of the last request.
    curl_easy_reset(curl);

    FileStream stream;
    curl_mime* mime = nullptr;
    struct curl_slist* headers = nullptr;
    struct Cleanup {
        curl_mime*& mime;
        curl_slist*& headers;
        ~Cleanup() {
            curl_mime_free(mime);
            curl_slist_free_all(headers);
        }
    } cleanup{mime, headers};

    if (request.file) {
        stream.path = request.file->path;
        stream.fd = ::open(stream.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (stream.fd < 0) return fail(read_error(stream, errno));
        struct stat info {};
        if (::fstat(stream.fd, &info) != 0) return fail(read_error(stream, errno));
        // A folder opens but cannot be read: refuse it before anything is sent.
        if (S_ISDIR(info.st_mode)) return fail(read_error(stream, EISDIR));
        mime = curl_mime_init(curl);
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, request.file->field.c_str());
        curl_mime_filename(part, request.file->file_name.c_str());
        curl_mime_type(part, request.file->content_type.c_str());
        curl_mime_data_cb(part, static_cast<curl_off_t>(info.st_size), read_file_part, seek_file_part, nullptr,
                          &stream);
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    } else if (request.json_body) {
        headers = curl_slist_append(headers, "Content-Type: application/json");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json_body->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.json_body->c_str());
    } else if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    }
    if (request.method == "GET") curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());

    Body body{{}, settings_.reply_limit, false};
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (settings_.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.ca_file->c_str());
    const auto timeout = request.timeout.value_or(settings_.timeout);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // A server closes a kept-alive connection when it likes (after idle time,
    // after a number of requests), and a request written onto one it has just
    // closed cannot be told from one it had and acted on: it could never be
    // sent again. So a request that changes the server's state goes out on a
    // connection of its own, closed after it (kept, it would only hold one of
    // the server's workers); only reads (GET) reuse a kept one, and libcurl
    // may send those again.
    Sends sends{request.method != "GET", 0};
    if (sends.changes_state) {
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    }
    if (curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, refuse_second_send) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_PREREQDATA, &sends) != CURLE_OK) {
        return fail(std::string("this libcurl (") + curl_version_info(CURLVERSION_NOW)->version +
                    ") cannot keep a request from being sent twice; 7.80 or later is needed");
    }

    const CURLcode code = curl_easy_perform(curl);
    if (stream.read_errno != 0) return fail(read_error(stream, stream.read_errno));
    if (body.too_long) {
        return fail("The server's reply is longer than " + std::to_string(settings_.reply_limit) +
                    " bytes, more than any reply of the upload needs; the request was ended");
    }
    if (sends.changes_state && (sends.count > 1 || (sends.count == 1 && connection_lost(code)))) {
        return fail("Connection lost before the server replied; the request was not sent again");
    }
    if (code != CURLE_OK) {
        std::string text = curl_easy_strerror(code);
        if (error_buffer[0] != '\0') text += std::string(": ") + error_buffer;
        return fail(text);
    }
    Reply reply;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = std::move(body.text);
    return reply;
}

std::string reason_phrase(long status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        default:
            return "";
    }
}

}  // namespace tarvo::net
