// A small HTTPS client over libcurl for the upload: one connection cache per
// client, certificate and host-name checks always on, https only (no plain
// HTTP, no redirects), every request bounded by a time-out. A request that
// changes the server's state (anything but GET) goes out on a fresh
// connection and is sent at most once; reads may reuse a kept connection.
// File parts are streamed from disk, never held in memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys/result.hpp"

namespace tarvo::net {

struct ClientSettings {
    // Whole request, from its start until the reply's body is in.
    std::chrono::milliseconds timeout{60'000};
    // Certificate authorities to trust in place of the system's public list.
    std::optional<std::filesystem::path> ca_file;
    // The most of a reply's body that is taken in: a request whose reply is
    // longer ends there, so a server cannot fill the memory.
    std::size_t reply_limit = 1 << 20;
};

// One file sent as the only part of a multipart/form-data body.
struct FilePart {
    std::string field;
    std::string file_name;
    std::string content_type;
    std::filesystem::path path;
};

struct Request {
    std::string method;  // "GET" or "POST"
    std::string url;
    std::vector<std::string> headers;                  // "Name: value"
    std::optional<std::string> json_body;              // sent as application/json
    std::optional<FilePart> file;                      // sent as multipart/form-data
    std::optional<std::chrono::milliseconds> timeout;  // in place of the client's
};

struct Reply {
    long status = 0;
    std::string body;
};

class HttpClient {
public:
    explicit HttpClient(ClientSettings settings = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The reply whatever its status; the error is a one-line description of
    // a transport failure (connection, TLS, time-out, a connection lost under
    // a request that changes state: never resent, a reply longer than the
    // limit), or "read {}: {}" when a file part could not be read.
    Result<Reply> send(const Request& request);

private:
    struct Handle;
    ClientSettings settings_;
    std::unique_ptr<Handle> handle_;
};

// The standard phrase of an informational or success status ("OK" for 200);
// empty for any other.
std::string reason_phrase(long status);

}  // namespace tarvo::net
