#include "src/commands/pdf/generate_event.hpp"

#include "platform/sys/paths.hpp"

namespace tarvo::commands {

Status emit_generate_pdf(const records::Session& session, const host::AppHandle& app) {
    // The host hands the event to its main loop; handing it over cannot fail.
    app.emit(event_generate_pdf, host::json_string(path_text(session.folder_path)));
    return {};
}

}  // namespace tarvo::commands
