// The overflow audio clips of one recording: the pre-roll ring, the clip
// being written, its post-roll countdown and the clips already finished.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/sys/result.hpp"
#include "src/records/session_data.hpp"
#include "src/session/clip_finisher.hpp"

namespace tarvo::session {

// What the clips of a recording came to once every clip is finished.
struct ClipOutcome {
    std::vector<records::WavFileInfo> wav_files;  // finished clips in the order of their start
    // Clips left out: those that could not be opened or finished.
    std::vector<Error> errors;
    // Clips not finished whose whole raw file stays in the folder (the disk
    // still full at the stop): a completion of the folder finishes them.
    std::vector<Error> unfinished;
    // Listed clips that lost their end to a failed write.
    std::vector<Error> losses;
};

// What a recorder takes from its surroundings; tests replace them.
struct ClipSeams {
    // The local time of now as "%Y-%m-%d_%H-%M-%S", which names a clip.
    std::function<std::string()> local_time;
    // Creates a clip file (raw or final) exclusively.
    CreateClipFile create_file;
    // A clip is finished once it holds this many samples (0: as many as the
    // WAV header's 32-bit lengths can describe).
    std::uint64_t max_clip_samples = 0;
    // A clip's file is written by a thread of its own behind a bounded queue
    // (QueuedSink); false writes it on the caller's thread.
    bool write_on_own_thread = true;
    // Whether the disk of `folder` has `bytes` free: a clip tried again
    // during an overflow is only opened then.
    std::function<bool(const std::filesystem::path& folder, std::uint64_t bytes)> has_room;
};

// The real clock and files.
ClipSeams default_clip_seams();

// A recording's clip work of one processed second: whether it is over a
// limit, whether the second before was, and whether the data file's folder
// was made again (a clip being written there reaches no path any more).
struct ClipEdge {
    bool overflowing = false;
    bool was_overflowing = false;
    std::string timestamp;
    // The stamp of the first row of the data file made again, if the
    // folder was: the clip the overflow goes on in starts there.
    std::optional<std::string> folder_remade_at;
};

// Every member may be called from any thread: the session thread writes the
// samples and the seconds' edges, a stop closes the recorder.
class ClipRecorder {
public:
    // The ring is allocated here, once, for 5 s of audio. A format the clip
    // header cannot describe (no channels, a rate of 0) records no clips.
    ClipRecorder(std::filesystem::path session_folder, std::uint32_t sample_rate, std::uint16_t channels);
    ClipRecorder(std::filesystem::path session_folder, std::uint32_t sample_rate, std::uint16_t channels,
                 ClipSeams seams);
    ~ClipRecorder();
    ClipRecorder(const ClipRecorder&) = delete;
    ClipRecorder& operator=(const ClipRecorder&) = delete;

    // Captured samples (channels interleaved, in arrival order), on the
    // session thread: it never waits for a clip to be finished, costs no
    // system call in the common case and allocates nothing but the text of a
    // failed write. A clip ends (and goes to the worker) when its post-roll is
    // written, when it reaches the WAV header's size limit, or at its first
    // failed write, whose error text is then the answer.
    Status write_samples(std::span<const float> samples);
    Status write_sample(float sample) { return write_samples(std::span<const float>(&sample, 1)); }

    // The clip-edge step of one processed frame: a rising edge opens a clip
    // (or cancels a running post-roll), a falling edge starts the post-roll.
    // A clip file never replaces an existing file: a repeated local time
    // gives the name a suffix ("overflow_<time>_2.wav"). An overflow that
    // outlasts a clip cut at the size limit continues in a new clip. One
    // whose clip could not be opened or lost its end to a failed write tries
    // again every few seconds while it goes on, once the disk has room for a
    // clip's first seconds; such a try that fails again is not told anew.
    // Answers the error of a clip that could not be opened.
    Status on_frame(bool overflowing, bool was_overflowing, const std::string& frame_timestamp);

    // The edge of one second: a folder made again ends the clip written
    // there, then on_frame.
    Status on_second(const ClipEdge& edge);

    // Where the clips go.
    const std::filesystem::path& folder() const;

    // The input was lost: an open clip ends with the audio heard before
    // (its post-roll, which no audio can fill, cut short), and the pre-roll
    // is emptied, so that a clip opened once the input returns holds no
    // audio from before the interruption.
    void interrupt();

    // The session folder was made again: a clip being written there goes on
    // into a file no path leads to, so it ends now and an overflow that goes
    // on continues in a new clip at the next frame.
    void end_unreachable_clip();

    // Ends the recording's clips: an open clip is finished at once (its
    // post-roll cut short), then waits until every clip handed over for
    // finishing is done. Called without the session manager's lock held,
    // once no write_sample or on_frame can come any more; a second call
    // answers nothing.
    ClipOutcome close();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tarvo::session
