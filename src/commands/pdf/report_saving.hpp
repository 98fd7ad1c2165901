// The report the page drew, stored in its session folder; with an upload
// credential configured, the session is then packaged, signed, marked
// read-only and handed to its upload task.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sys/result.hpp"
#include "src/commands/admin_password.hpp"
#include "src/commands/states.hpp"

namespace tarvo::commands {

// Writes session_report.pdf (created or replaced; the folder is not created)
// and answers its path, or "Failed to save PDF: {}". A folder a recording
// still runs in is refused at once, with nothing written. The upload steps that
// follow log their failures and never change the answer.
Result<std::string> save_pdf_report(const std::string& session_folder, const std::vector<std::uint8_t>& pdf_bytes,
                                    AppConfigState& config, const MachineIdProvider& machine_id = system_machine_id());

// The file's bytes, or "Failed to read audio file: {}". Any path of a regular
// file; anything else is refused at once (a named pipe would wait for ever).
Result<std::vector<std::uint8_t>> read_audio_file(const std::string& file_path);

}  // namespace tarvo::commands
