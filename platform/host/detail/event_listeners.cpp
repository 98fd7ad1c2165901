/*
 * Keeps a flat list of page subscriptions and picks the handlers that an emission goes to. listen
 * hands out the id that unlisten later needs along with the event name, and recipients returns
 * copies of the ids in order of subscription, so the list may change while they are delivered.
 */
#include "platform/host/detail/event_listeners.hpp"

#include <algorithm>

namespace tarvo::host {

bool valid_event_name(std::string_view name) {
    // The emptiness test is needed because all_of is true for an empty range.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
               c == ':' || c == '_';
    });
}

std::uint64_t EventListeners::listen(std::string event, std::optional<std::string> window_label,
                                     std::uint64_t handler_id) {
    std::uint64_t id = next_event_id_++;
    entries_.push_back(Entry{std::move(event), std::move(window_label), handler_id, id});
    return id;
}

void EventListeners::unlisten(std::string_view event, std::uint64_t event_id) {
    std::erase_if(entries_, [&](const Entry& e) { return e.event_id == event_id && e.event == event; });
}

std::vector<EventListeners::Delivery> EventListeners::recipients(std::string_view event,
                                                                 const std::optional<std::string>& target_label) const {
    std::vector<Delivery> out;
    for (const Entry& e : entries_) {
        if (e.event != event) continue;
        // Labels are compared only when both sides have one: a subscription without a label also
        // hears what is addressed to "main".
        if (target_label && e.window_label && *e.window_label != *target_label) continue;
        out.push_back(Delivery{e.handler_id, e.event_id});
    }
    return out;
}

}  // namespace tarvo::host
