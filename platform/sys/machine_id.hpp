// The host's stable identifier: the system's machine id and the host name,
// concatenated and keyed with the application key, as 64 hex characters.
// Nothing is cached; every call reads the sources again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/sys/result.hpp"

namespace tarvo {

struct MachineIdSources {
    // Tried in order; the first that holds an identifier is used.
    std::vector<std::filesystem::path> id_files{"/etc/machine-id", "/var/lib/dbus/machine-id"};
    // None: ask the system.
    std::optional<std::string> host_name;
};

// The identifier, or the source's own error text.
Result<std::string> read_machine_id(const MachineIdSources& sources = {});

// The identifier, or "Failed to get machine ID: {}" with the source's error text.
Result<std::string> machine_identifier();
Result<std::string> machine_identifier(const MachineIdSources& sources);

}  // namespace tarvo
