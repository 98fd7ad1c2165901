// The page's named commands: exact name matching, parameters decoded from the
// call's argument object or supplied by the core, the body run to completion,
// and the call settled with its JSON result or error text.
#pragma once

#include "platform/host/app_handle.hpp"

namespace tarvo::main {

// The program's handler of the page's calls. The parameters are built here,
// on the window's thread (a call they refuse is settled at once); the body
// runs on the command threads (a bounded pool) and settles the call from
// there, so a command that waits (a slow disk, a device that does not answer)
// never holds up the window. Bodies that name a managed state in common run
// one after another in the order the calls came; others run side by side. A
// body that panics answers "Internal error in command `{name}`: {message}";
// later calls are answered as ever (one on a state the panic poisoned gets
// that answer too). False when the name matches no command (the call is left
// untouched).
bool dispatch_command(host::Call& call);

// The same, with the body run here to completion before it returns.
bool invoke_handler(host::Call& call);

// "Hello, {}! Welcome to Sonvara!"
std::string greet(const std::string& name);

}  // namespace tarvo::main
