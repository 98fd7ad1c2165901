// The panic log: every panic, on every thread, is written as a text report to
// the first of three files that can be appended to (panic.log in the settings
// folder under tarvo, else tarvo_panic.log in the working folder, else on the
// desktop) and to standard error, before the hook installed earlier runs.
#pragma once

#include <ctime>
#include <string>

#include "platform/sys/fatal.hpp"

namespace tarvo::main {

// Installs `write_panic_log` in place of the current hook, which it keeps and
// calls after its own work, and routes std::terminate into the hook. Call it
// first at start-up, before other threads exist.
void install_panic_log();

// The hook body. Takes no program lock and never throws.
void write_panic_log(const PanicInfo& info, const PanicHook& previous) noexcept;

// Local time as "2026-12-17 05:01:02.123 +01:00"; the fraction only when it
// is not zero, with 3, 6 or 9 digits, the fewest that show it exactly.
std::string format_panic_time(const timespec& when);

}  // namespace tarvo::main
