// The session manager as the capture stream's sink: the stream hands its
// validity, samples and analysed seconds to a queue made when the stream
// starts, and one session thread takes them out in order and records them:
// rows, overflow events, clips (their files created there) and the page's
// updates. The capture thread never takes the session's lock, never waits
// and never touches the disk; when the session thread falls behind, the
// seconds that find no room are not recorded, and told.
//
// A stream's session thread records what the stream before it handed over
// before anything of its own, and lives until it has taken everything out
// of its queue: the stream ends only once its sink is gone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "platform/host/app_handle.hpp"
#include "platform/sys/fatal.hpp"
#include "src/audio/capture_sink.hpp"
#include "src/session/capture_queue.hpp"
#include "src/session/manager.hpp"

namespace tarvo::session {

class SessionFeed;

class SessionSink final : public audio::CaptureSink {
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
    bool wait_recorded(std::chrono::milliseconds limit);

    // Tests: runs on the session thread before it records each message, so
    // that a test can hold it there.
    void set_before_record(std::function<void()> hook);
    // Tests, before the stream's format: where the queue's writers and the
    // session thread can be held, and how long the session thread waits for
    // a message before it looks whether it is to end.
    void set_queue_hooks(CaptureQueueHooks hooks, std::chrono::milliseconds idle_look);

private:
    std::shared_ptr<Managed<SessionManager>> manager_;
    std::optional<host::AppHandle> app_;
    std::shared_ptr<SessionFeed> feed_;  // made by stream_format
    std::function<void()> before_record_;
    CaptureQueueHooks queue_hooks_;
    // How long the session thread sleeps between looks at whether it is to end.
    std::chrono::milliseconds idle_look_{250};
    std::thread thread_;
};

// The sink for `manager`, whose events go to `app`; none for none.
std::shared_ptr<audio::CaptureSink> session_sink(std::shared_ptr<Managed<SessionManager>> manager,
                                                 std::optional<host::AppHandle> app = std::nullopt);

}  // namespace tarvo::session
