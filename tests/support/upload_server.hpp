// The upload server for tests: a real HTTPS server on 127.0.0.1 (cpp-httplib)
// with a certificate made for the run, recording every request. By default
// it behaves like a working server; a test scripts any request's reply
// (status, body, delay), or has the server drop the connection instead of
// replying. Construct it, then point the upload at it with `point_upload_at`.
#pragma once

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_home.hpp"
#include "tests/support/test_certificates.hpp"
#include "tests/support/wait_until.hpp"

namespace tarvo::test {

struct SeenFile {
    std::string field;
    std::string filename;
    std::string content_type;
    std::string content;
};

struct SeenRequest {
    std::string method;
    std::string path;
    std::string authorization;  // the whole header value, empty when none
    std::string content_type;
    std::string body;  // JSON bodies; empty for forms
    std::vector<SeenFile> files;
};

struct Reply {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
    // Close the connection without any reply once the request has been read
    // (a server that acted on it and then went away).
    bool drop = false;
    // Sent chunked: the body, then spaces until this many bytes went out or
    // the client stopped taking them (a server that sends without end).
    std::size_t chunked_size = 0;

    static Reply dropped() {
        Reply r;
        r.drop = true;
        return r;
    }
};

class UploadServer {
public:
    // Answers a request, or none for the default behaviour.
    using Script = std::function<std::optional<Reply>(const SeenRequest&)>;

    explicit UploadServer(const std::filesystem::path& folder, const char* server_names = "IP:127.0.0.1,DNS:localhost")
        : certs_(make_test_certificates(created(folder), server_names)),
          server_(certs_.server_cert.c_str(), certs_.server_key.c_str()) {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
        server_.Get(".*", handler);
        server_.Post(".*", handler);
        server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            return cut_off(req) ? httplib::Server::HandlerResponse::Handled
                                : httplib::Server::HandlerResponse::Unhandled;
        });
        // Writing the reply to a dropped connection must not end the test.
        std::signal(SIGPIPE, SIG_IGN);
        // Bound and listening here: connections wait in the backlog until the
        // thread accepts them.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // A stop before the accept loop runs would be missed and the loop
        // would never end.
        if (!test::wait_until([this] { return server_.is_running(); }))
            throw std::runtime_error("the test server's accept loop did not start");
    }
    ~UploadServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        server_.stop();
        thread_.join();
    }

    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    const CertificateFiles& certificates() const { return certs_; }

    void script(Script s) {
        std::lock_guard lock(mutex_);
        script_ = std::move(s);
    }

    // The next request for `path` is cut off: its connection is closed once
    // its headers are in, while its body is on the way and before any of it
    // is read. It is seen without its body.
    void cut_off_next(std::string path) {
        std::lock_guard lock(mutex_);
        cut_path_ = std::move(path);
    }

    // From now on the server keeps each connection for one reply, as servers
    // that close kept-alive connections after idle time or a number of
    // requests do, without saying so in the reply: a request that comes on a
    // connection after its reply finds it closed, and is never read or acted
    // on (nor counted among the requests seen).
    void close_connections_after_reply() {
        std::lock_guard lock(mutex_);
        one_reply_per_connection_ = true;
    }
    // Requests that came on a connection the server had closed.
    int refused_on_closed_connections() const {
        std::lock_guard lock(mutex_);
        return refused_on_closed_;
    }

    std::vector<SeenRequest> requests() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // "POST /api/sessions", ... in arrival order.
    std::vector<std::string> request_lines() const {
        std::vector<std::string> lines;
        for (const auto& r : requests()) lines.push_back(r.method + " " + r.path);
        return lines;
    }
    std::set<std::string> finalized() const {
        std::lock_guard lock(mutex_);
        return finalized_;
    }
    // Bytes of chunked replies that went out.
    std::size_t chunked_bytes_sent() const {
        std::lock_guard lock(mutex_);
        return chunked_sent_;
    }
    int sessions_created() const {
        std::lock_guard lock(mutex_);
        return created_;
    }

    // True once `done` holds for the requests seen; false after `timeout`.
    bool wait_until(const std::function<bool(const std::vector<SeenRequest>&)>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return done(seen_); });
    }

private:
    static const std::filesystem::path& created(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        return folder;
    }

    // Closes the connection that `req` came on, from under the server: no
    // byte more goes either way. The socket is the one whose two ends are the
    // request's; shutting it down leaves closing it to the server.
    static void drop_connection(const httplib::Request& req) {
        auto port_of = [](const sockaddr_storage& a) {
            return a.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port) : -1;
        };
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            int fd = -1;
            try {
                fd = std::stoi(entry.path().filename().string());
            } catch (const std::exception&) {
                continue;
            }
            sockaddr_storage local{}, peer{};
            socklen_t local_size = sizeof local, peer_size = sizeof peer;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
            if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
            if (port_of(local) == req.local_port && port_of(peer) == req.remote_port) {
                ::shutdown(fd, SHUT_RDWR);
                return;
            }
        }
        throw std::runtime_error("the test server did not find the connection to drop");
    }

    // Before the body is read: cuts off the request when it is the one asked for.
    bool cut_off(const httplib::Request& req) {
        {
            std::lock_guard lock(mutex_);
            if (one_reply_per_connection_ && !served_ports_.insert(req.remote_port).second) {
                ++refused_on_closed_;
                drop_connection(req);
                return true;
            }
            if (cut_path_.empty() || req.path != cut_path_) return false;
            cut_path_.clear();
            seen_.push_back({req.method,
                             req.path,
                             req.get_header_value("Authorization"),
                             req.get_header_value("Content-Type"),
                             {},
                             {}});
        }
        changed_.notify_all();
        drop_connection(req);
        return true;
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        SeenRequest seen{req.method,
                         req.path,
                         req.get_header_value("Authorization"),
                         req.get_header_value("Content-Type"),
                         req.files.empty() ? req.body : std::string(),
                         {}};
        for (const auto& [field, file] : req.files) {
            seen.files.push_back({field, file.filename, file.content_type, file.content});
        }
        std::optional<Reply> reply;
        Script script;
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(seen);
            script = script_;
        }
        changed_.notify_all();
        if (script) reply = script(seen);
        if (!reply) reply = default_reply(seen);
        if (reply->delay.count() > 0) {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, reply->delay, [&] { return stopping_; });
        }
        if (reply->drop) return drop_connection(req);
        res.status = reply->status;
        if (reply->chunked_size > 0) return send_chunked(res, reply->body, reply->chunked_size);
        res.set_content(reply->body, "application/json");
    }

    void send_chunked(httplib::Response& res, const std::string& head, std::size_t size) {
        res.set_chunked_content_provider("application/json", [this, head, size, sent = std::size_t{0}](
                                                                 std::size_t, httplib::DataSink& sink) mutable {
            static const std::string spaces(64 * 1024, ' ');
            const std::string& chunk = sent == 0 ? head : spaces;
            const std::size_t n = std::min(chunk.size(), size - std::min(size, sent));
            {
                std::lock_guard lock(mutex_);
                if (stopping_ || n == 0) {
                    sink.done();
                    return true;
                }
                chunked_sent_ += n;
            }
            sent += n;
            return sink.write(chunk.data(), n);
        });
    }

    static bool ends_with(const std::string& s, const std::string& tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    }
    // The {id} of /api/sessions/{id}/...
    static std::string session_of(const std::string& path) {
        const std::string head = "/api/sessions/";
        return path.substr(head.size(), path.find('/', head.size()) - head.size());
    }

    Reply default_reply(const SeenRequest& r) {
        std::lock_guard lock(mutex_);
        if (r.path == "/api/health") return {200, "ok"};
        if (r.path == "/api/auth/token") {
            ++tokens_;
            return {200, "{\"access_token\":\"access-" + std::to_string(tokens_) + "\",\"refresh_token\":\"refresh-" +
                             std::to_string(tokens_) + "\"}"};
        }
        if (r.path == "/api/auth/refresh") return {200, "{\"access_token\":\"access-refreshed\"}"};
        if (r.path == "/api/sessions") return {200, "{\"session_id\":\"srv-" + std::to_string(++created_) + "\"}"};
        if (ends_with(r.path, "/finalize")) {
            finalized_.insert(session_of(r.path));
            return {200, "{\"tampered\":false}"};
        }
        if (ends_with(r.path, "/status")) {
            return {200, finalized_.count(session_of(r.path)) ? "{\"synced\":true}" : "{\"synced\":false}"};
        }
        return {200, ""};
    }

    CertificateFiles certs_;
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    Script script_;
    std::string cut_path_;
    bool one_reply_per_connection_ = false;
    std::set<int> served_ports_;  // client ports of the connections that had their request
    int refused_on_closed_ = 0;
    std::vector<SeenRequest> seen_;
    std::set<std::string> finalized_;
    int created_ = 0;
    int tokens_ = 0;
    std::size_t chunked_sent_ = 0;
};

// Points this process's uploads at `url`, trusting `ca` alone.
inline void point_upload_at(ScopedEnv& env, const std::string& url, const std::filesystem::path& ca,
                            std::optional<int> timeout_ms = std::nullopt) {
    env.set("TARVO_TEST_UPLOAD_URL", url);
    env.set("TARVO_TEST_UPLOAD_CA", ca.string());
    if (timeout_ms)
        env.set("TARVO_TEST_UPLOAD_TIMEOUT_MS", std::to_string(*timeout_ms));
    else
        env.unset("TARVO_TEST_UPLOAD_TIMEOUT_MS");
}

}  // namespace tarvo::test
