// The page's named commands: exact name matching, parameters decoded from the
// call's argument object or supplied by the core, the body run to completion,
// and the call settled with its JSON result or error text.
#pragma once

#include "platform/host/app_handle.hpp"

namespace tarvo::main {

// False when the name matches no command (the call is left untouched).
bool invoke_handler(host::Call& call);

// "Hello, {}! Welcome to Sonvara!"
std::string greet(const std::string& name);

}  // namespace tarvo::main
