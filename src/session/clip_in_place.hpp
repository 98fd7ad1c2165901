// Finishing a raw clip where it lies, for the completion of an interrupted
// recording: the disk that stopped it may have no room for a second copy of
// a clip (an hour of it is over a gigabyte), which the stop's finishing
// writes beside the raw file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "platform/sys/result.hpp"
#include "src/records/session_data.hpp"

namespace tarvo::session {

// The file beside a raw clip that holds, while the clip is being normalised,
// the gain and the original bytes of the block being rewritten.
std::filesystem::path clip_undo_path(const std::filesystem::path& raw_path);

// Peak-normalises a raw clip whose header states its lengths, block by block
// in its own file, then renames it to `final_path`: the same file the stop's
// finishing writes, in no more room than one block beside it. Each block's
// original bytes are kept in clip_undo_path until the block is rewritten and
// on the disk, so a run cut short anywhere is taken up again by the next
// call with the same gain, and never scales a sample twice. The undo file
// goes once the clip has its final name. The answer names the final file;
// its start time is left empty. `before_rewrite` runs with each block's
// offset once its undo file is written (a test's place to cut the run short).
Result<records::WavFileInfo> normalize_raw_file_in_place(
    const std::filesystem::path& raw_path, const std::filesystem::path& final_path,
    const std::function<void(std::uint64_t offset)>& before_rewrite = {});

}  // namespace tarvo::session
