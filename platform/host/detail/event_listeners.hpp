// The page's event subscriptions, kept by the host so that only events someone
// listens to cross into the page. Used on the main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::host {

// Event names hold letters, digits, "-", "/", ":" and "_", at least one.
bool valid_event_name(std::string_view name);

class EventListeners {
public:
    struct Delivery {
        std::uint64_t handler_id;
        std::uint64_t event_id;
    };

    // Subscribes page handler `handler_id` to `event`; with a window label
    // only emissions addressed to that window or to everyone reach it.
    // Returns the new subscription's event id (never reused).
    std::uint64_t listen(std::string event, std::optional<std::string> window_label, std::uint64_t handler_id);
    void unlisten(std::string_view event, std::uint64_t event_id);
    // Drops every subscription (the page was reloaded).
    void clear() { entries_.clear(); }

    // Who receives an emission of `event`: addressed to everyone when
    // `target_label` is empty, else to that window.
    std::vector<Delivery> recipients(std::string_view event, const std::optional<std::string>& target_label) const;

private:
    struct Entry {
        std::string event;
        std::optional<std::string> window_label;
        std::uint64_t handler_id;
        std::uint64_t event_id;
    };
    std::vector<Entry> entries_;
    std::uint64_t next_event_id_ = 1;
};

}  // namespace tarvo::host
