#include "platform/host/detail/callback_guard.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/sys/fatal.hpp"

namespace tarvo::host {

void end_after_escaped_exception(std::exception_ptr e) noexcept {
    report_escaped_exception(e);  // says nothing for a panic: its hook already ran
    std::fflush(nullptr);
    std::_Exit(101);
}

}  // namespace tarvo::host
