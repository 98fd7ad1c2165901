/*
 * Holds the steps run_program takes around the window's event loop. claim_home comes first and
 * decides whether this start goes on at all; the context is then built on a thread with its own
 * stack size. Once the host is set up, start_session_recovery works on a background thread,
 * completes interrupted sessions, and hands those still lacking a report to its callback, from
 * which run_program starts the upload retry. The pieces share the managed states through the
 * host's registry and hold their locks for short blocks. on_window_event uses the same session
 * state to stop a close that would lose work.
 */
#include "src/main/startup.hpp"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/sys/fatal.hpp"
#include "platform/sys/log.hpp"
#include "platform/sys/paths.hpp"
#include "platform/sys/rfc3339.hpp"
#include "platform/sys/whole_file.hpp"
#include "src/commands/config_store.hpp"
#include "src/commands/states.hpp"
#include "src/records/report_file.hpp"
#include "src/records/session_folder.hpp"
#include "src/session/recording.hpp"
#include "src/session/recovery.hpp"
#include "src/sync/queue.hpp"

namespace tarvo::main {
namespace {

// Set explicitly because a new thread's default stack size depends on the system's limits; the
// panic message in build_context_on_large_stack repeats the figure and must change with it.
constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

// The states are registered before the host runs, so a missing one is a programming error and
// panics instead of being passed on as null.
template <class T>
std::shared_ptr<T> required_state(const host::StateRegistry& states, const char* name) {
    auto state = states.get<T>();
    if (!state) panic(std::string("state not managed: ") + name);
    return state;
}

// Carries the input to the context thread and the result back. It refers to the caller's builder
// and lives on the caller's stack, so the caller must join the thread before it returns.
struct ContextJob {
    const ContextBuilder& build;
    app::PageFileRecord page_files;
    std::optional<app::AppContext> context;
};

void* build_context_thread(void* arg) {
    pthread_setname_np(pthread_self(), "gen-context");
    auto* job = static_cast<ContextJob*>(arg);
    try {
        // No exception may leave a thread's start function. A failure is therefore told by leaving
        // context empty, which the joining thread checks; a Panic is not reported again here.
        job->context = job->build(std::move(job->page_files));
    } catch (const Panic&) {
    } catch (...) {
        report_escaped_exception(std::current_exception());
    }
    return nullptr;
}

}  // namespace

UnheldHomeText unheld_home_text(const InstanceLock::ClaimError& error) {
    using Step = InstanceLock::ClaimError::Step;
    const std::string why =
        "Without its lock file a second start on this home would run beside this one and record and upload the same "
        "sessions twice, so this start ends without touching anything.";
    // claim_home passes a default-made error when there is no settings folder, and the empty path
    // is what marks that case.
    if (error.path.empty()) {
        return {"No settings folder is known: neither XDG_CONFIG_HOME nor HOME names one",
                why + "\n\nSet HOME to your home folder, then start Tarvo again."};
    }
    const std::string where = quoted_path(error.path);
    const std::string cause = os_error_text(error.error_number);
    const bool refused = error.error_number == EACCES || error.error_number == EPERM;
    if (error.step == Step::settings_folder) {
        return {"The settings folder " + where + " cannot be made: " + cause,
                why + "\n\nMake sure " + quoted_path(error.path.parent_path()) +
                    " is a folder you can write to (XDG_CONFIG_HOME names it when it is set), then start Tarvo again."};
    }
    const std::string headline =
        "The lock file " + where + (error.step == Step::open ? " cannot be opened: " : " cannot be locked: ") + cause;
    std::string todo;
    // The order of these cases matters: a link is told apart first, then missing rights at either
    // step, and only what remains of the lock step is put down to the file system.
    if (error.step == Step::open && error.error_number == ELOOP) {
        todo = "It is a symbolic link, which is never followed: remove it (rm " + where + ") and start Tarvo again.";
    } else if (refused) {
        todo =
            "It or its folder belongs to another user, as a start with sudo leaves it: give them back to you (sudo "
            "chown -R \"$USER\" " +
            quoted_path(error.path.parent_path()) + ") and start Tarvo again.";
    } else if (error.step == Step::lock) {
        todo =
            "Its file system cannot lock files: keep the settings folder on a local disk (XDG_CONFIG_HOME names "
            "it), then start Tarvo again.";
    } else {
        todo = "Make sure it is a file you can read and write, then start Tarvo again.";
    }
    return {headline, why + "\n\n" + todo};
}

// Returns one of three outcomes: a held lock and no exit code, so the start goes on; exit code 0
// after handing over to the running program; or exit code 1, with a text for the user when the
// home could not be claimed.
HomeClaim claim_home(InstanceLock::Timing timing) {
    const auto unheld = [](const InstanceLock::ClaimError& error) {
        const UnheldHomeText text = unheld_home_text(error);
        std::string details = text.details;
        // The dialog keeps the paragraphs, but the log gets one line: each line break becomes a
        // space and runs of spaces shrink to one, so "anything.\n\nSet HOME" is logged as
        // "anything. Set HOME".
        std::replace(details.begin(), details.end(), '\n', ' ');
        details.erase(std::unique(details.begin(), details.end(), [](char a, char b) { return a == ' ' && b == ' '; }),
                      details.end());
        log::err("Tarvo cannot start: " + text.headline + ". " + details);
        return HomeClaim{std::nullopt, 1, text};
    };
    auto settings = config_dir();
    if (!settings) return unheld({});
    std::error_code ec;
    // Resolving links lets two spellings of the same folder lead to the same lock. The weak form
    // is used because the folder may not exist before the first start.
    std::filesystem::path home = std::filesystem::weakly_canonical(*settings / "tarvo", ec);
    if (ec) home = *settings / "tarvo";
    // Without a runtime folder the home is still held; only a later start
    // cannot hand its window over.
    std::optional<std::filesystem::path> runtime;
    if (auto dir = runtime_dir(); dir.ok()) {
        runtime = std::move(dir).value();
    } else {
        log::err("Warning: A later start on this home cannot bring this window to the front: " + dir.error().message);
    }
    auto claimed = InstanceLock::claim(home, runtime, timing);
    if (!claimed.ok()) return unheld(claimed.error());
    switch (claimed.value().role()) {
        case InstanceLock::Role::first:
            // The lock moves into the result, and the caller must keep that alive as long as it
            // uses the home; run_program holds it until it returns.
            return HomeClaim{std::move(claimed).value(), std::nullopt, std::nullopt};
        case InstanceLock::Role::handed_over:
            log::err("Tarvo is already running on this home: its window is brought to the front");
            return HomeClaim{std::nullopt, 0, std::nullopt};
        case InstanceLock::Role::silent:
            break;
    }
    log::err("Tarvo is already running on this home but does not answer; this start ends");
    return HomeClaim{std::nullopt, 1, std::nullopt};
}

session::SessionManager configured_session_manager(const records::AppConfig& config) {
    session::SessionManager manager = session::new_session_manager();
    manager.set_time_periods(config.session_config);
    manager.set_blinking_offsets(config.danger_limit_a, config.danger_limit_c);
    return manager;
}

void start_sync_on_setup(const host::AppHandle& app, const UploadRetryStarter& start_retry,
                         const commands::MachineIdProvider& machine_id) {
    auto config = required_state<commands::AppConfigState>(app.states(), "AppConfigState");
    std::optional<std::string> credential;
    std::string identifier;
    {
        // The credential is copied under the lock and the retry starts after the block, so that
        // starting it does not hold up commands that need the configuration. A machine id that
        // cannot be read leaves the identifier empty and does not stop the retry.
        auto guard = config->lock();
        credential = guard->license_key;
        auto read = machine_id();
        if (read.ok()) identifier = std::move(read).value();
    }
    if (credential && start_retry) start_retry(std::move(*credential), std::move(identifier));
}

// Gathers candidate folders from the upload queue and the output folders, lets recovery complete
// them, then sorts out which still need a report. Returns the folders without an error, which the
// caller keeps out of the upload retry.
std::vector<std::string> recover_sessions_at_start(const host::AppHandle& app) {
    session::RecoverySettings settings;
    std::vector<std::filesystem::path> output_folders;
    {
        // The settings are copied in this block so that the lock is free again before the slow
        // work on the disk begins.
        auto config = required_state<commands::AppConfigState>(app.states(), "AppConfigState");
        auto cfg = config->lock();
        settings.time_ranges = cfg->session_config.time_ranges;
        settings.octave_offsets_a = cfg->octave_band_offsets_a;
        settings.octave_offsets_c = cfg->octave_band_offsets_c;
        settings.blinking_offset_a = cfg->danger_limit_a;
        settings.blinking_offset_c = cfg->danger_limit_c;
        if (cfg->output_path) output_folders.emplace_back(*cfg->output_path);
    }
    if (auto default_output = commands::default_output_dir(); default_output.ok()) {
        output_folders.push_back(std::move(default_output).value());
    }
    // Every recording enters the queue when it starts and stays there until
    // it is uploaded: the pending entries are the sessions that may need it.
    const std::vector<sync::QueueEntry> queue = sync::load_sync_queue();
    std::vector<std::filesystem::path> folders;
    for (const sync::QueueEntry& entry : sync::keep_pending_entries(queue)) {
        folders.emplace_back(entry.session_folder);
        // An entry whose time cannot be parsed is still recovered, just without a queued time.
        if (auto queued = parse_rfc3339(entry.queued_at); queued.ok())
            settings.queued_at.emplace(entry.session_folder, queued.value());
    }
    // A queue that was damaged or lost no longer names them: the folders
    // recorded into still hold them. A folder the queue names otherwise (its
    // upload failed) is left as it is.
    std::vector<std::filesystem::path> unqueued;
    for (std::filesystem::path& folder : session::unfinished_session_folders(output_folders)) {
        const std::string text = path_text(folder);
        // The search covers the whole queue and not just the pending entries, so a folder whose
        // upload failed is found here and skipped.
        if (std::none_of(queue.begin(), queue.end(), [&](const auto& e) { return e.session_folder == text; })) {
            // The copy has to come first, because the next line moves the path away.
            unqueued.push_back(folder);
            folders.push_back(std::move(folder));
        }
    }
    std::vector<session::RecoveredSession> completed = session::recover_interrupted_sessions(folders, settings);
    for (const std::filesystem::path& folder : unqueued) {
        const std::string text = folder.string();
        // Only a folder that recovery reports as completed is queued; one that failed or was not
        // touched stays out of the upload queue.
        if (std::any_of(completed.begin(), completed.end(),
                        [&](const auto& c) { return c.session_folder == text && c.completed; })) {
            sync::enqueue_session(folder);
            log::err("The session in " + quoted_path(folder) + " was missing from the upload queue: queued");
        }
    }

    std::vector<session::RecoveredSession> found;
    for (const std::filesystem::path& folder : folders) {
        const std::string text = folder.string();
        // The same folder can be in the list twice, for instance through two queue entries; it is
        // reported once.
        if (std::any_of(found.begin(), found.end(), [&](const auto& f) { return f.session_folder == text; })) continue;
        auto done =
            std::find_if(completed.begin(), completed.end(), [&](const auto& c) { return c.session_folder == text; });
        // What recovery returned is taken over as it is, including an error. The checks below are
        // for folders it gave no result for.
        if (done != completed.end()) {
            found.push_back(*done);
            continue;
        }
        std::error_code ec;
        // Both files must exist for the recording to count as stopped; otherwise there is nothing
        // to make a report from and the folder is passed over.
        const bool stopped = std::filesystem::exists(folder / records::session_data_file_name, ec) &&
                             std::filesystem::exists(folder / records::data_file_name, ec);
        if (!stopped) continue;
        // A report cut short (a disk that filled while it was written) is
        // made again like a missing one, before anything packages it.
        const std::filesystem::path report = folder / records::report_file_name;
        if (!std::filesystem::exists(report, ec)) {
            log::err("The report of the session in " + quoted_path(folder) + " was never saved");
            found.push_back({text, false, std::nullopt});
        } else if (!records::is_whole_pdf_file(report)) {
            log::err("The report " + quoted_path(report) + " is not a whole PDF document: it is made again");
            found.push_back({text, false, std::nullopt});
        }
    }
    // With nothing found the page gets no event, and the caller's callback still runs with an
    // empty list.
    if (found.empty()) return {};

    std::vector<std::string> to_report;
    for (const auto& f : found) {
        // A session with an error is still shown to the page through found, but is not held back
        // for a report.
        if (!f.error) to_report.push_back(f.session_folder);
    }
    {
        auto sessions = required_state<commands::SessionManagerState>(app.states(), "SessionManagerState");
        // Stored before the event goes out, so that a page that asks the session manager on
        // hearing it finds the sessions there.
        sessions->lock()->add_recovered_sessions(found);
    }
    app.emit("session-recovered", "null");
    return to_report;
}

void start_session_recovery(const host::AppHandle& app, std::function<void(std::vector<std::string>)> then) {
    // The thread is detached, so nothing waits for it and the window can open meanwhile. It
    // captures its own copies of the handle and the callback, and the callback runs on this thread
    // after recovery has finished.
    spawn_thread([app, then = std::move(then)] {
        std::vector<std::string> to_report = recover_sessions_at_start(app);
        if (then) then(std::move(to_report));
    }).detach();
}

void on_window_event(const host::Window& window, host::WindowEvent& event) {
    if (event.kind != host::WindowEventKind::CloseRequested) return;
    auto sessions = required_state<commands::SessionManagerState>(window.app_handle().states(), "SessionManagerState");
    bool recording = false;
    bool unsaved = false;
    {
        auto guard = sessions->lock_unless_poisoned();
        if (!guard) return;  // a panic left the session behind: nothing left to protect
        // Both flags are read under one lock, so they describe the same moment; the lock is
        // released before the page is told.
        recording = (*guard)->recording();
        unsaved = (*guard)->report_unsaved();
    }
    if (!recording && !unsaved) return;
    event.prevent_close();
    // The payload says whether a report is unsaved: "true" also when a recording is running as
    // well, "false" when the recording is the only reason the close was stopped.
    window.emit("close-requested", unsaved ? "true" : "false");
}

app::AppContext build_context_on_large_stack(app::PageFileRecord page_files, const ContextBuilder& build) {
    ContextJob job{build, std::move(page_files), std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_t thread;
    // If the stack size is refused, no thread is created and the panic below follows, rather than
    // building on a smaller stack.
    bool started = pthread_attr_setstacksize(&attr, context_stack_size) == 0 &&
                   pthread_create(&thread, &attr, build_context_thread, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!started) panic("unable to create thread with 8MiB stack");
    // The join keeps job alive while the thread uses it, and makes the context the thread wrote
    // visible here.
    pthread_join(thread, nullptr);
    if (!job.context) {
        log::err("the generated context panicked during its creation");
        std::fflush(nullptr);
        // The same exit status that main returns for a panic, so both ways of failing look alike
        // from outside.
        std::exit(101);
    }
    return std::move(*job.context);
}

}  // namespace tarvo::main
