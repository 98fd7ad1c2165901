// The page's side of the window, without GTK: reads the page's messages,
// routes its calls, answers them in the page generation that made them,
// delivers events to subscribed handlers, decides which addresses belong to
// the program's own origin and what a page-file request is answered with. The
// window backend derives from it and fills in the few hooks that need the
// toolkit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/host/app_handle.hpp"
#include "platform/host/detail/event_listeners.hpp"
#include "platform/host/host_config.hpp"

namespace tarvo::host {

// The program's own origin; every page file is served below it.
inline constexpr std::string_view app_origin = "tarvo://localhost";

// True for the origin itself and every address below it.
bool is_app_uri(std::string_view uri);
// Where the page may navigate: its own origin and the empty documents of frames.
bool may_navigate(std::string_view uri);

// A page file as sent, with the content-security policy that goes with it.
struct ServedFile {
    PageFile file;
    std::optional<std::string> policy;
};

class PageChannel : public std::enable_shared_from_this<PageChannel> {
public:
    // Runs work on the main loop later; must be callable from any thread and
    // must not block.
    using Poster = std::function<void(std::function<void()>)>;

    struct Handlers {
        std::shared_ptr<StateRegistry> states;
        InvokeHandler invoke;
        WindowEventHandler window_event;
    };

    // Constructed on the main thread; work from other threads reaches the
    // channel through `post` and is dropped once the channel is gone.
    PageChannel(const HostConfig& config, Handlers handlers, Poster post);
    virtual ~PageChannel() = default;
    PageChannel(const PageChannel&) = delete;
    PageChannel& operator=(const PageChannel&) = delete;

    // The handle given to the program; events emitted through it from any
    // thread are delivered on the main thread.
    const AppHandle& app();
    const std::string& label() const { return label_; }

    // One message text of the page's relay, from the page now showing
    // `page_uri`: settles the call (now or later), or logs a message that
    // names no call.
    void receive(std::string_view text, std::string_view page_uri);
    // A new page was committed: answers and subscriptions of the old one lapse.
    void page_committed();
    // The page's web process ended: its answers and subscriptions lapse at
    // once, so that no event goes to a page that is no longer there.
    void page_ended() { page_committed(); }
    // Tells the program's window-event handler.
    void fire(WindowEvent& event);
    // Asks to close the window with that label, through the close guard.
    void request_close(const std::string& label);
    // The answer to a request of the page origin: nothing for an address
    // outside it or a path no page file answers.
    std::optional<ServedFile> serve(std::string_view uri, std::string_view path) const;

protected:
    // Backend hooks, all called on the main thread.
    // Runs a script in the page's top frame.
    virtual void evaluate(const std::string& script) = 0;
    virtual bool window_open() const = 0;
    // Takes the window down; called from the main loop, never from inside a
    // web view callback.
    virtual void destroy_window() = 0;
    // A read-only query of the window plugin ("title", "inner_size") as its
    // JSON answer; nothing for one the backend does not offer.
    virtual std::optional<std::string> window_query(std::string_view command) const = 0;
    // The plugin commands done with the desktop's own facilities; false for a
    // key the backend does not offer.
    virtual bool native_plugin(Call& call) = 0;

private:
    using Task = std::function<void(PageChannel&)>;

    // Runs `task` on the main thread: at once when already there, else from
    // the main loop (never blocking the caller).
    static void on_main_thread(const std::weak_ptr<PageChannel>& weak, std::thread::id main, const Poster& post,
                               Task task);
    // Runs `task` from the main loop, after the current callback.
    static void later(const std::weak_ptr<PageChannel>& weak, const Poster& post, Task task);
    void deliver(const Emission& e);
    Responder responder(std::uint64_t call_id);

    std::string label_;
    PermissionCheck permissions_;
    PageLookup page_files_;
    std::optional<std::string> content_security_policy_;
    Handlers handlers_;
    Poster post_;
    std::thread::id main_thread_ = std::this_thread::get_id();
    std::optional<AppHandle> app_;
    EventListeners listeners_;
    // Counts committed page loads: answers meant for an earlier page are dropped.
    std::uint64_t page_generation_ = 0;
};

}  // namespace tarvo::host
