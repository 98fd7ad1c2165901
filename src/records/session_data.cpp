/*
 * Converts session records to and from JSON text, testing the folder path before encoding.
 */
#include "src/records/session_data.hpp"

namespace tarvo::records {

Result<std::string> serialize_session(const Session& session, bool pretty) {
    // Tested first because json::to_json hands back text, not an error, so a bad path must be
    // refused before it runs.
    if (!json::path_is_utf8(session.folder_path)) return fail(json::path_not_utf8_error);
    return json::to_json(session, pretty);
}

Result<std::string> serialize_unified_session_data(const UnifiedSessionData& data) {
    if (!json::path_is_utf8(data.session.folder_path)) return fail(json::path_not_utf8_error);
    return json::to_json(data, true);
}

Result<UnifiedSessionData> deserialize_unified_session_data(std::string_view text) {
    return json::from_json_text<UnifiedSessionData>(text);
}

}  // namespace tarvo::records
