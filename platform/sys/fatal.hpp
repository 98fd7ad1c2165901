// The program's fatal-error path. `panic` runs the installed panic hook once and
// then unwinds with a `Panic` exception; locks of managed states that it
// passes are poisoned. Thread entry points started with `spawn_thread` end the
// thread quietly after a panic; any other exception escaping them is reported
// through the same hook first.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <thread>
#include <utility>

namespace tarvo {

// The caller's place in the source, as a default argument names the place of
// the outermost call. std::source_location needs a builtin that clang before
// 15 lacks; there the older builtins, which g++ 12 lacks in part, stand in.
struct SourceLocation {
    const char* file = "";
    unsigned line = 0;
    unsigned column = 0;
#if defined(__cpp_lib_source_location)
    static constexpr SourceLocation current(std::source_location here = std::source_location::current()) {
        return {here.file_name(), static_cast<unsigned>(here.line()), static_cast<unsigned>(here.column())};
    }
#else
    static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                            unsigned column = __builtin_COLUMN()) {
        return {file, line, column};
    }
#endif
};

struct PanicInfo {
    std::optional<std::string> message;  // none when the payload is not text
    std::string file;
    unsigned line = 0;
    unsigned column = 0;
};

// Thrown by `panic` after the hook has run; carries no further reporting duty.
class Panic : public std::exception {
public:
    explicit Panic(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Replaces the hook and returns the one that was installed before (the default
// hook prints "thread panicked at {file}:{line}:{column}:\n{message}").
PanicHook set_panic_hook(PanicHook hook);

// Runs the hook for `info` (never throws).
void run_panic_hook(const PanicInfo& info) noexcept;

[[noreturn]] void panic(std::string message, SourceLocation loc = SourceLocation::current());

// Reports an exception that escaped a thread's entry point (anything but
// `Panic`, whose hook already ran).
void report_escaped_exception(std::exception_ptr e) noexcept;

// Makes std::terminate run the panic hook before the process aborts, so an
// exception escaping the main thread (or a thread not started with
// `spawn_thread`) is reported like a panic. A `Panic` was reported already.
void route_terminate_to_panic_hook();

// Runs `fn` to its end as a thread's entry point is: a panic ends it quietly
// (its hook has run), any other exception is reported through the hook. For
// threads that go on with other work after one piece of it failed.
template <class Fn>
void run_reported(Fn&& fn) noexcept {
    try {
        fn();
    } catch (const Panic&) {
    } catch (...) {
        report_escaped_exception(std::current_exception());
    }
}

// Starts a thread whose entry point is guarded as described above.
template <class Fn>
std::thread spawn_thread(Fn fn) {
    return std::thread([fn = std::move(fn)]() mutable { run_reported(fn); });
}

// A value behind one mutex. A panic that unwinds while the lock is held
// poisons it; the next holder panics.
template <class T>
class Managed {
public:
    template <class... Args>
    explicit Managed(Args&&... args) : value_(std::forward<Args>(args)...) {}
    Managed(const Managed&) = delete;
    Managed& operator=(const Managed&) = delete;

    class Guard {
    public:
        Guard(Guard&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), uncaught_(o.uncaught_) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() { release(); }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }
        void release() {
            if (!owner_) return;
            if (std::uncaught_exceptions() > uncaught_) owner_->poisoned_ = true;
            owner_->mutex_.unlock();
            owner_ = nullptr;
        }

    private:
        friend class Managed;
        explicit Guard(Managed* owner) : owner_(owner), uncaught_(std::uncaught_exceptions()) {}
        Managed* owner_;
        int uncaught_;
    };

    Guard lock(SourceLocation loc = SourceLocation::current()) {
        mutex_.lock();
        if (poisoned_) {
            mutex_.unlock();
            panic("lock poisoned: an earlier panic happened while it was held", loc);
        }
        return Guard(this);
    }

    // The lock, or none when it is poisoned (for the few callers that recover).
    std::optional<Guard> lock_unless_poisoned() {
        mutex_.lock();
        if (poisoned_) {
            mutex_.unlock();
            return std::nullopt;
        }
        return Guard(this);
    }

    bool is_poisoned() {
        std::lock_guard<std::mutex> g(mutex_);
        return poisoned_;
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    T value_;
};

}  // namespace tarvo
