// The request to the page to draw a finished session's report.
#pragma once

#include "platform/host/app_handle.hpp"
#include "platform/sys/result.hpp"
#include "src/records/session_data.hpp"

namespace tarvo::commands {

inline constexpr const char* event_generate_pdf = "generate-pdf";

// Emits "generate-pdf" with the session folder as text (bytes that are not
// UTF-8 become U+FFFD).
Status emit_generate_pdf(const records::Session& session, const host::AppHandle& app);

}  // namespace tarvo::commands
