// Pieces of the program's start-up that run inside the host: the session
// manager built from the configuration, the setup hook, the window-close guard
// and the large-stack thread that builds the application context.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "platform/host/app_handle.hpp"
#include "platform/sys/single_instance.hpp"
#include "src/commands/admin_password.hpp"
#include "src/records/app_config.hpp"
#include "src/session/manager.hpp"

namespace tarvo::main {

// What a start that cannot hold its home tells: the headline names the file
// or folder and the cause; the details say why the start ends and what to do.
// An error without a path: no settings folder is known at all.
struct UnheldHomeText {
    std::string headline;
    std::string details;
};
UnheldHomeText unheld_home_text(const InstanceLock::ClaimError& error);

// What a start learnt of its home (the settings folder) before touching it.
struct HomeClaim {
    // Held while the program runs.
    std::optional<InstanceLock> lock;
    // Another program holds the home, or the home cannot be held: this start
    // ends at once with this status.
    std::optional<int> end_with;
    // Why the home cannot be held, for a window to show before the start ends.
    std::optional<UnheldHomeText> unheld;
};

// Claims the home in its settings folder: ends the start (status 0) once the
// program holding it has brought its window to the front, or (status 1) when
// that program does not answer. A home that cannot be held (no settings
// folder, or one where the lock file cannot be made, opened or locked) is
// never run unguarded: the start ends (status 1) and says why and what to do,
// in the terminal here and with `unheld` for a window. Without a runtime
// folder the home is held but cannot be handed over.
HomeClaim claim_home(InstanceLock::Timing timing = {});

// A new session manager holding the configured time periods (stored order,
// unchecked) and the configured blinking offsets.
session::SessionManager configured_session_manager(const records::AppConfig& config);

// Starts the background retry of pending uploads with the credential and the
// machine identifier; must not wait for it.
using UploadRetryStarter = std::function<void(std::string credential, std::string machine_id)>;

// The setup hook: reads the stored upload credential and the machine
// identifier (empty when unreadable) under the configuration lock and, when a
// credential is stored (any text), hands both to `start_retry`.
void start_sync_on_setup(const host::AppHandle& app, const UploadRetryStarter& start_retry,
                         const commands::MachineIdProvider& machine_id = commands::system_machine_id());

// Completes the sessions whose recording a crash interrupted and finds those
// stopped before their report was saved (pending upload-queue entries), and
// hands them to the page: kept for take_recovered_sessions, announced with
// "session-recovered". Answers the folders whose report the page is to make.
std::vector<std::string> recover_sessions_at_start(const host::AppHandle& app);

// Runs recover_sessions_at_start on a thread of its own, then `then` with
// its answer (the window is not held up by the clips being finished).
void start_session_recovery(const host::AppHandle& app, std::function<void(std::vector<std::string>)> then);

// The window-event handler: a close request is prevented while a recording
// runs or its results are unsaved, and the window is told so with
// "close-requested" (payload: whether results are unsaved). A poisoned session
// lock lets the window close.
void on_window_event(const host::Window& window, host::WindowEvent& event);

// What the large-stack thread runs: app::build_context, or a stand-in in tests.
using ContextBuilder = std::function<app::AppContext(app::PageFileRecord)>;

// Builds the application context on a thread of its own with an 8 MiB stack
// and waits for it. A thread that cannot start is a panic; a build that fails
// ends the process with status 101.
app::AppContext build_context_on_large_stack(app::PageFileRecord page_files,
                                             const ContextBuilder& build = app::build_context);

}  // namespace tarvo::main
