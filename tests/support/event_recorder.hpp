// Collects the events a test program emits, from any thread, and lets the
// test wait for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/app_handle.hpp"

namespace tarvo::test {

class EventRecorder {
public:
    // Owns what it collects with the recorder: an event a session thread
    // sends after the test's fixture is gone lands in state that still lives.
    host::EventSink sink() {
        return [state = state_](host::Emission e) {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->emissions.push_back(std::move(e));
            state->changed.notify_all();
        };
    }

    // Payloads of every emission of `event`, in order.
    std::vector<std::string> payloads(const std::string& event) const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        std::vector<std::string> out;
        for (const auto& e : state_->emissions)
            if (e.event == event) out.push_back(e.payload_json);
        return out;
    }

    std::size_t count(const std::string& event) const { return payloads(event).size(); }

    // The names of every emission, in order.
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        std::vector<std::string> out;
        for (const auto& e : state_->emissions) out.push_back(e.event);
        return out;
    }

    // Waits until `event` was emitted at least `n` times; false on time-out.
    bool wait_for(const std::string& event, std::size_t n,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        std::unique_lock<std::mutex> lock(state_->mutex);
        return state_->changed.wait_for(lock, limit, [&] {
            std::size_t seen = 0;
            for (const auto& e : state_->emissions) seen += e.event == event;
            return seen >= n;
        });
    }

    void clear() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->emissions.clear();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<host::Emission> emissions;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tarvo::test
