// The upload server of the whole-program test: the tests' HTTPS server (a
// certificate authority and server certificate made for the run) as a process
// of its own. Prints "<url> <ca file>" once it listens, then serves until its
// standard input closes. Besides the upload requests it answers the test:
//   GET  /test/state       {"requests":["POST /api/sessions",...],"created":N,"finalized":[...]}
//   POST /test/stall/<end> replies to requests whose path ends with <end> wait
//                          until the stall is lifted (POST /test/stall/ lifts it)
//   POST /test/drop/<end>  the next request whose path ends with <end> is read
//                          and its connection closed without a reply
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/json/json.hpp"
#include "tests/support/upload_server.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: upload_test_server <folder>\n";
        return 2;
    }
    using namespace tarvo::test;
    UploadServer server{std::filesystem::path(argv[1])};
    std::mutex mutex;
    std::string stalled;  // path ending whose replies wait; empty: none
    std::string dropped;  // path ending of the next request dropped; empty: none
    auto stall_of = [&] {
        std::lock_guard lock(mutex);
        return stalled;
    };
    auto ends_with = [](const std::string& path, const std::string& end) {
        return !end.empty() && path.size() >= end.size() &&
               path.compare(path.size() - end.size(), end.size(), end) == 0;
    };

    server.script([&](const SeenRequest& r) -> std::optional<Reply> {
        const std::string stall_route = "/test/stall/";
        if (r.path.rfind(stall_route, 0) == 0) {
            std::lock_guard lock(mutex);
            stalled = r.path.substr(stall_route.size() - 1);
            if (stalled == "/") stalled.clear();
            return Reply{200, "{}"};
        }
        const std::string drop_route = "/test/drop/";
        if (r.path.rfind(drop_route, 0) == 0) {
            std::lock_guard lock(mutex);
            dropped = r.path.substr(drop_route.size() - 1);
            return Reply{200, "{}"};
        }
        {
            std::lock_guard lock(mutex);
            if (ends_with(r.path, dropped)) {
                dropped.clear();
                return Reply::dropped();
            }
        }
        if (r.path == "/test/state") {
            tarvo::json::Writer w;
            w.begin_object();
            w.key("requests");
            w.begin_array();
            for (const auto& line : server.request_lines()) {
                if (line.find(" /test/") == std::string::npos) w.string(line);
            }
            w.end_array();
            w.key("created");
            w.number(static_cast<std::uint64_t>(server.sessions_created()));
            w.key("finalized");
            w.begin_array();
            for (const auto& id : server.finalized()) w.string(id);
            w.end_array();
            w.end_object();
            return Reply{200, w.take()};
        }
        const std::string end = stall_of();
        if (ends_with(r.path, end)) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            while (stall_of() == end && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return Reply{503, "stalled"};
        }
        return std::nullopt;
    });

    std::cout << server.url() << " " << server.certificates().ca_cert.string() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
