// Collects the events a test program emits, from any thread, and lets the
// test wait for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/app_handle.hpp"

namespace tarvo::test {

class EventRecorder {
public:
    host::EventSink sink() {
        return [this](host::Emission e) {
            std::lock_guard<std::mutex> lock(mutex_);
            emissions_.push_back(std::move(e));
            changed_.notify_all();
        };
    }

    // Payloads of every emission of `event`, in order.
    std::vector<std::string> payloads(const std::string& event) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (const auto& e : emissions_)
            if (e.event == event) out.push_back(e.payload_json);
        return out;
    }

    std::size_t count(const std::string& event) const { return payloads(event).size(); }

    // Waits until `event` was emitted at least `n` times; false on time-out.
    bool wait_for(const std::string& event, std::size_t n,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            std::size_t seen = 0;
            for (const auto& e : emissions_) seen += e.event == event;
            return seen >= n;
        });
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        emissions_.clear();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<host::Emission> emissions_;
};

}  // namespace tarvo::test
