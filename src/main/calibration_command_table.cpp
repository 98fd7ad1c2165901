#include "src/main/command_adapter.hpp"

namespace tarvo::commands {

void add_calibration_commands(CommandTable&) {}

}  // namespace tarvo::commands
