// The boundary between C callbacks (GTK, WebKit) and the host's C++ code.
#pragma once

#include <exception>

namespace tarvo::host {

// Ends the process with status 101 after an exception escaped a callback: a
// panic's hook has already reported it, anything else is reported first.
[[noreturn]] void end_after_escaped_exception(std::exception_ptr e) noexcept;

// Runs `fn` at a C callback boundary: an exception must never unwind through
// GTK frames.
template <class Fn>
void guard_callback(Fn&& fn) noexcept {
    try {
        fn();
    } catch (...) {
        end_after_escaped_exception(std::current_exception());
    }
}

}  // namespace tarvo::host
