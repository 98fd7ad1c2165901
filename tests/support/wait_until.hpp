// Waits for a condition that another thread brings about, polling inside a
// generous deadline; false once the deadline has passed.
#pragma once

#include <chrono>
#include <thread>

namespace tarvo::test {

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace tarvo::test
