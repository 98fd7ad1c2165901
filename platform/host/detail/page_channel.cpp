/*
 * Reads page messages into calls for the router and sends answers and events back as scripts run
 * through evaluate(). Page state is meant to be touched on the main thread: work from elsewhere
 * goes through the poster with a weak pointer and finds the channel again when it runs. A page
 * generation number ties each answer to the page that asked, and committing a page raises it and
 * clears the subscriptions. Closing asks the program's handler first and takes the window down in
 * a later turn of the main loop.
 */
#include "platform/host/detail/page_channel.hpp"

#include <variant>

#include "platform/host/detail/bridge.hpp"
#include "platform/host/detail/call_router.hpp"
#include "platform/host/detail/content_policy.hpp"
#include "platform/sys/log.hpp"

namespace tarvo::host {

// The rest after the origin must begin with a slash. A bare prefix test would also accept a longer
// host name that merely starts with the same text.
bool is_app_uri(std::string_view uri) {
    return uri == app_origin || (uri.starts_with(app_origin) && uri.substr(app_origin.size()).starts_with("/"));
}

bool may_navigate(std::string_view uri) {
    return is_app_uri(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

PageChannel::PageChannel(const HostConfig& config, Handlers handlers, Poster post)
    : label_(config.window.label),
      permissions_(config.permissions),
      page_files_(config.page_files),
      content_security_policy_(config.content_security_policy),
      handlers_(std::move(handlers)),
      post_(std::move(post)) {
    if (!handlers_.states) handlers_.states = std::make_shared<StateRegistry>();
}

// Created on first use, not in the constructor, because weak_from_this() is empty until a
// shared_ptr owns the channel. The emitter holds a weak pointer since the channel itself stores
// the handle, and a shared one would form a cycle.
const AppHandle& PageChannel::app() {
    if (!app_) {
        app_.emplace(handlers_.states, [weak = weak_from_this(), main = main_thread_, post = post_](Emission e) {
            on_main_thread(weak, main, post, [e = std::move(e)](PageChannel& ch) { ch.deliver(e); });
        });
    }
    return *app_;
}

// Static, with all it needs passed in, so that another thread never reaches through a channel that
// may already be gone.
void PageChannel::on_main_thread(const std::weak_ptr<PageChannel>& weak, std::thread::id main, const Poster& post,
                                 Task task) {
    if (std::this_thread::get_id() == main) {
        if (auto ch = weak.lock()) task(*ch);
        return;
    }
    later(weak, post, std::move(task));
}

void PageChannel::later(const std::weak_ptr<PageChannel>& weak, const Poster& post, Task task) {
    post([weak, task = std::move(task)] {
        // Locked only when the posted work runs; the shared pointer then keeps the channel alive
        // until the task ends.
        if (auto ch = weak.lock()) task(*ch);
    });
}

void PageChannel::deliver(const Emission& e) {
    for (const auto& d : listeners_.recipients(e.event, e.window_label)) {
        evaluate(bridge::event_script(d.handler_id, e.event, d.event_id, e.payload_json));
    }
}

Responder PageChannel::responder(std::uint64_t call_id) {
    return [weak = weak_from_this(), main = main_thread_, post = post_, generation = page_generation_, call_id](
               bool resolved, std::string text) {
        on_main_thread(weak, main, post, [=, text = std::move(text)](PageChannel& ch) {
            // Compared when the answer arrives, not when it is sent. A call made in generation 3
            // and answered after the next commit finds generation 4, and its answer is dropped.
            if (ch.page_generation_ != generation) return;
            ch.evaluate(resolved ? bridge::resolve_script(call_id, text) : bridge::reject_script(call_id, text));
        });
    };
}

void PageChannel::receive(std::string_view text, std::string_view page_uri) {
    auto parsed = bridge::parse_message(text);
    if (!parsed.ok()) {
        const bridge::MessageError& error = parsed.error();
        // A malformed message that still carries an id rejects that call, so the page's promise
        // does not wait forever.
        if (error.id) {
            responder (*error.id)(false, json_string(error.text));
        } else {
            log::err("[host] dropped a page message: " + error.text);
        }
        return;
    }
    auto& message = parsed.value();
    Call call(std::move(message.cmd), std::move(message.body), app(), responder(message.id), label_);
    CallRoute route{permissions_,
                    is_app_uri(page_uri),
                    listeners_,
                    [this](const std::string& label) { request_close(label); },
                    [this](std::string_view command) { return window_query(command); },
                    handlers_.invoke};
    route.native_plugin = [this](Call& c) { return native_plugin(c); };
    route_call(call, route);
}

void PageChannel::page_committed() {
    // Only inequality matters, so a page that ends before the next one commits may raise the
    // number twice.
    ++page_generation_;
    listeners_.clear();
}

// The event goes by reference: the handler can mark it as prevented, and request_close reads that
// mark afterwards.
void PageChannel::fire(WindowEvent& event) {
    if (handlers_.window_event) handlers_.window_event(Window(label_, app()), event);
}

void PageChannel::request_close(const std::string& label) {
    if (label != label_ || !window_open()) return;
    WindowEvent event{WindowEventKind::CloseRequested};
    fire(event);
    if (event.close_prevented()) return;
    // Not from inside the web view's own callback: it would be torn down under it.
    later(weak_from_this(), post_, [](PageChannel& ch) {
        // Checked again because the window may have closed in the meantime: of two queued
        // requests, the first destroys it and the second does nothing.
        if (ch.window_open()) ch.destroy_window();
    });
}

std::optional<ServedFile> PageChannel::serve(std::string_view uri, std::string_view path) const {
    if (!is_app_uri(uri) || !page_files_) return std::nullopt;
    auto file = page_files_(path);
    if (!file) return std::nullopt;
    ServedFile served{std::move(*file), std::nullopt};
    if (content_security_policy_) {
        // Taken after the file has moved into `served`, so the view refers to the bytes where they
        // now lie.
        const std::string_view text(reinterpret_cast<const char*>(served.file.bytes.data()), served.file.bytes.size());
        served.policy = document_policy(*content_security_policy_, served.file.mime_type, text);
    }
    return served;
}

}  // namespace tarvo::host
