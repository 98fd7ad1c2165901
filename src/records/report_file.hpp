// Whether a session's report is a whole PDF document: what a report cut short
// by a full disk or a crash is not. Such a report is never packaged or
// uploaded; it is made again.
#pragma once

#include <filesystem>
#include <string_view>

namespace tarvo::records {

// A whole document begins with its "%PDF-" header and ends with its "%%EOF"
// marker (white space may follow it). The marker is the last thing a PDF
// writer writes, so a document cut short anywhere lacks it.
bool is_whole_pdf(std::string_view bytes);

// The same for the regular file at `path`; false when it is missing, is no
// regular file or cannot be read. Reads only its head and its tail.
bool is_whole_pdf_file(const std::filesystem::path& path);

}  // namespace tarvo::records
