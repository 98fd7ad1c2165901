// The overflow audio clips of one recording: the pre-roll ring, the clip
// being written, its post-roll countdown and the clips already finished.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/sys/result.hpp"
#include "src/session/types.hpp"

namespace tarvo::session {

// What the clips of a recording came to once every clip is finished.
struct ClipOutcome {
    std::vector<WavFileInfo> wav_files;  // finished clips in the order of their start
    std::vector<Error> errors;           // clips that could not be finished
};

class ClipRecorder {
public:
    // The ring is allocated here, once, for 5 s of audio.
    ClipRecorder(std::filesystem::path session_folder, std::uint32_t sample_rate,
                 std::uint16_t channels);
    ~ClipRecorder();
    ClipRecorder(const ClipRecorder&) = delete;
    ClipRecorder& operator=(const ClipRecorder&) = delete;

    // One captured sample (channels interleaved, in arrival order). Runs on the
    // audio callback thread under the session manager's lock: it never
    // allocates, never waits for a clip to be finished and costs no system
    // call in the common case.
    Status write_sample(float sample);

    // The clip-edge step of one processed frame: a rising edge opens a clip
    // (or cancels a running post-roll), a falling edge starts the post-roll.
    void on_frame(bool overflowing, bool was_overflowing, const std::string& frame_timestamp);

    // Ends the recording's clips: an open clip is finished at once (its
    // post-roll cut short), then waits until every clip handed over for
    // finishing is done. Called without the session manager's lock held.
    ClipOutcome close();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tarvo::session
