// Long-lived shared objects of the program, registered once and looked up by
// their type from command handlers, hooks and worker threads.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace tarvo::host {

class StateRegistry {
public:
    // Registers `state` under its type. A type registers once: a second call
    // keeps the first object and returns false.
    template <class T>
    bool manage(std::shared_ptr<T> state) {
        std::lock_guard<std::mutex> g(mutex_);
        return states_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
    }

    // The registered object of type T, or null when none is.
    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard<std::mutex> g(mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace tarvo::host
