/*
 * Carries events from the host towards the page and gives a page call at most one answer. Copies
 * of an AppHandle share one registry and one immutable sink, so an event takes the same route
 * whichever copy emits it. A Call holds its responder next to a settled flag, and both go along
 * when the call is moved.
 */
#include "platform/host/app_handle.hpp"

namespace tarvo::host {

std::string json_string(std::string_view text) {
    std::string out;
    json::write_escaped(out, text);
    return out;
}

AppHandle::AppHandle(std::shared_ptr<StateRegistry> states, EventSink sink)
    : states_(std::move(states)), sink_(std::make_shared<const EventSink>(std::move(sink))) {}

void AppHandle::emit(std::string_view event, std::string payload_json) const {
    if (*sink_) (*sink_)(Emission{std::nullopt, std::string(event), std::move(payload_json)});
}

void AppHandle::emit_to(std::string_view window_label, std::string_view event, std::string payload_json) const {
    if (*sink_) (*sink_)(Emission{std::string(window_label), std::string(event), std::move(payload_json)});
}

Call::Call(std::string name, Body body, AppHandle app, Responder responder, std::string window_label)
    : name(std::move(name)),
      body(std::move(body)),
      app(std::move(app)),
      window_label(std::move(window_label)),
      responder_(std::move(responder)) {}

Call::Call(Call&& other) noexcept
    : name(std::move(other.name)),
      body(std::move(other.body)),
      app(other.app),
      window_label(std::move(other.window_label)),
      responder_(std::move(other.responder_)),
      settled_(other.settled_) {
    // A moved-from std::function is left in an unspecified state, so the flag, not the responder,
    // has to keep the old call silent.
    other.settled_ = true;
}

void Call::resolve(std::string json_text) {
    if (settled_) return;
    // Set before the responder runs, so an attempt to settle again from inside it is ignored.
    settled_ = true;
    if (responder_) responder_(true, std::move(json_text));
}

void Call::reject(std::string json_value_text) {
    if (settled_) return;
    settled_ = true;
    if (responder_) responder_(false, std::move(json_value_text));
}

}  // namespace tarvo::host
