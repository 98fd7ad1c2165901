#include "src/main/command_adapter.hpp"

namespace tarvo::commands {

void add_capture_commands(CommandTable&) {}

}  // namespace tarvo::commands
