/*
 * Sends panics, exceptions that escape a thread and std::terminate through one replaceable hook.
 * panic runs the hook before it throws, so report_escaped_exception passes over a Panic and the
 * failure is not reported twice. The hook is shared by all threads and guarded by a mutex.
 */
#include "platform/sys/fatal.hpp"
#include "platform/sys/log.hpp"

#include <cstdlib>
#include <typeinfo>

namespace tarvo {
namespace {

void default_hook(const PanicInfo& info) {
    log::err("thread panicked at " + info.file + ":" + std::to_string(info.line) + ":" + std::to_string(info.column) +
             ":\n" + (info.message ? *info.message : std::string("<unknown>")));
}

std::mutex& hook_mutex() {
    static std::mutex m;
    return m;
}

PanicHook& current_hook() {
    static PanicHook hook = default_hook;
    return hook;
}

[[noreturn]] void report_and_abort() noexcept {
    if (auto escaped = std::current_exception())
        report_escaped_exception(escaped);
    else
        run_panic_hook(PanicInfo{"terminate called without an active exception", "<unknown>", 0, 0});
    std::abort();
}

}  // namespace

PanicHook set_panic_hook(PanicHook hook) {
    std::lock_guard<std::mutex> g(hook_mutex());
    return std::exchange(current_hook(), std::move(hook));
}

void run_panic_hook(const PanicInfo& info) noexcept {
    PanicHook hook;
    {
        std::lock_guard<std::mutex> g(hook_mutex());
        // The hook is copied under the lock and called after its release, so a hook may itself
        // call set_panic_hook without deadlock.
        hook = current_hook();
    }
    try {
        if (hook) hook(info);
    } catch (...) {
        log::err("panic hook failed");
    }
}

void panic(std::string message, SourceLocation loc) {
    // Copies the message, since the original is moved into the exception below.
    PanicInfo info{message, loc.file, loc.line, loc.column};
    run_panic_hook(info);
    throw Panic(std::move(message));
}

void report_escaped_exception(std::exception_ptr e) noexcept {
    PanicInfo info{std::nullopt, "<unknown>", 0, 0};
    try {
        // Rethrowing is the way to learn the type behind an exception_ptr; one not derived from
        // std::exception leaves the message empty.
        std::rethrow_exception(e);
    } catch (const Panic&) {
        return;
    } catch (const std::exception& ex) {
        info.message = std::string("uncaught exception: ") + ex.what();
    } catch (...) {
    }
    run_panic_hook(info);
}

void route_terminate_to_panic_hook() {
    std::set_terminate(report_and_abort);
}

}  // namespace tarvo
