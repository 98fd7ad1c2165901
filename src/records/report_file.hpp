// Whether a session's report is a whole PDF document: what a report cut short
// by a full disk or a crash is not. Such a report is never packaged or
// uploaded; it is made again.
#pragma once

#include <filesystem>
#include <string_view>

namespace tarvo::records {

// A whole document begins with its "%PDF-" header and ends with
// "startxref", the offset of its cross-reference and the "%%EOF" marker
// (white space may follow it), and that offset names a cross-reference that
// is whole: a classic table whose entries in use each point at the start of
// their object, or a cross-reference stream whose data fills its length. A
// document cut short lacks the marker; one cut and given back its first and
// last bytes has its cross-reference elsewhere than its end says.
bool is_whole_pdf(std::string_view bytes);

// The same for the regular file at `path`; false when it is missing, is no
// regular file or cannot be read. Reads its head, its tail, its
// cross-reference and the start of each object that names.
bool is_whole_pdf_file(const std::filesystem::path& path);

}  // namespace tarvo::records
