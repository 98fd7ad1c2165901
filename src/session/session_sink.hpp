// The session manager as the capture stream's sink: the stream hands its
// validity, samples and analysed seconds to a queue made when the stream
// starts, and one session thread takes them out in order and records them:
// rows, overflow events, clips (their files created there) and the page's
// updates. The capture thread never takes the session's lock, never waits
// and never touches the disk; when the session thread falls behind, the
// seconds that find no room are not recorded, and told.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/host/app_handle.hpp"
#include "platform/sys/fatal.hpp"
#include "src/audio/capture_sink.hpp"
#include "src/session/capture_queue.hpp"
#include "src/session/manager.hpp"

namespace tarvo::session {

class SessionSink final : public audio::CaptureSink,
                          public CaptureDrain,
                          public std::enable_shared_from_this<SessionSink> {
public:
    // Seconds of samples the queue holds for a session thread held up (a
    // clip's file being created on a slow disk, a command holding the lock).
    static constexpr std::uint64_t queued_seconds = 8;

    SessionSink(std::shared_ptr<Managed<SessionManager>> manager, std::optional<host::AppHandle> app);
    // Records what was handed over, then ends the session thread.
    ~SessionSink() override;

    void stream_format(std::uint32_t sample_rate, std::uint16_t channels) override;
    void stream_validity(bool valid, const char* reason, std::chrono::system_clock::time_point at) override;
    void samples(std::span<const float> interleaved) override;
    void frame(const records::AnalysisResult& frame) override;

    // Waits (up to `limit`) until everything handed over before the call is
    // recorded; false when the limit passed first.
    bool wait_recorded(std::chrono::milliseconds limit) override;

private:
    void run();
    // Records one message; answers whether the thread should go on.
    void record(const CaptureMessage& message);
    void record_validity(bool valid, const char* reason, std::chrono::system_clock::time_point at);

    std::shared_ptr<Managed<SessionManager>> manager_;
    std::optional<host::AppHandle> app_;
    std::unique_ptr<CaptureQueue> queue_;  // made by stream_format
    std::uint16_t channels_ = 1;
    std::thread thread_;

    std::mutex progress_mutex_;
    std::condition_variable progress_;
    std::uint64_t recorded_ = 0;  // messages recorded
    bool stopping_ = false;

    // The session thread's own.
    std::shared_ptr<ClipRecorder> clips_;  // of the recording running, as of the last second
    bool clip_loss_told_ = false;
};

// The sink for `manager`, whose events go to `app`; none for none.
std::shared_ptr<audio::CaptureSink> session_sink(std::shared_ptr<Managed<SessionManager>> manager,
                                                 std::optional<host::AppHandle> app = std::nullopt);

}  // namespace tarvo::session
