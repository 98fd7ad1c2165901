#include "src/session/session_sink.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/sys/log.hpp"
#include "platform/sys/paths.hpp"
#include "platform/sys/rfc3339.hpp"
#include "src/session/capture_queue.hpp"
#include "src/session/frame.hpp"
#include "src/session/recording.hpp"

namespace tarvo::session {

namespace {

// Hand-overs the queue has room for: a second's buffers come in tens, so this
// outlasts the samples' room many times over.
constexpr std::size_t queued_messages = 8192;

}  // namespace

// One stream's queue and the session thread's side of it. The manager knows
// it as the capture's drain; the session thread holds it until it has taken
// everything out, so a drain that is gone has nothing left to record.
class SessionFeed final : public CaptureDrain {
public:
    SessionFeed(std::shared_ptr<Managed<SessionManager>> manager, std::optional<host::AppHandle> app,
                std::uint32_t sample_rate, std::uint16_t channels, std::function<void()> before_record,
                CaptureQueueHooks queue_hooks, std::chrono::milliseconds idle_look)
        : manager_(std::move(manager)),
          app_(std::move(app)),
          channels_(std::max<std::uint16_t>(channels, 1)),
          queue_(queued_messages, static_cast<std::size_t>(SessionSink::queued_seconds * sample_rate * channels_),
                 std::move(queue_hooks)),
          before_record_(std::move(before_record)),
          idle_look_(idle_look) {}

    CaptureQueue& queue() { return queue_; }

    bool wait_recorded(std::chrono::milliseconds limit) override {
        const std::uint64_t target = queue_.handed();
        std::unique_lock lock(progress_mutex_);
        auto done = [&] { return closed_ || recorded_ >= target; };
        if (limit == std::chrono::milliseconds::max()) {
            progress_.wait(lock, done);
            return true;
        }
        return progress_.wait_for(lock, limit, done);
    }

    bool run_in_order(const std::function<void()>& work, std::chrono::milliseconds notice,
                      const std::function<void()>& slow) override {
        std::unique_lock lock(progress_mutex_);
        // A full queue makes room as the session thread records.
        while (!closed_ && !queue_.push_work(work)) {
            const std::uint64_t seen = recorded_;
            progress_.wait(lock, [&] { return closed_ || recorded_ != seen; });
        }
        if (closed_) return false;
        const std::uint64_t target = ++works_handed_;
        if (!progress_.wait_for(lock, notice, [&] { return works_done_ >= target; })) {
            lock.unlock();
            if (slow) slow();
            lock.lock();
            progress_.wait(lock, [&] { return works_done_ >= target; });
        }
        return true;
    }

    void end() {
        {
            std::lock_guard lock(progress_mutex_);
            stopping_ = true;
        }
        queue_.wake();
    }

    // The session thread: first what the stream before handed over, then
    // everything of this one, until the sink ends and nothing is left.
    void run(const std::weak_ptr<CaptureDrain>& earlier) {
        if (auto before = earlier.lock()) (void)before->wait_recorded(std::chrono::milliseconds::max());
        for (;;) {
            (void)queue_.wait_for(idle_look_);
            // Everything published by now is taken: a post spent on a head
            // that a slower writer had not yet published is not lost.
            while (CaptureMessage* message = queue_.peek()) {
                if (before_record_) before_record_();
                record(*message);
                const bool was_work = message->kind == CaptureMessage::Kind::work;
                queue_.release();
                {
                    std::lock_guard lock(progress_mutex_);
                    ++recorded_;
                    if (was_work) ++works_done_;
                }
                progress_.notify_all();
            }
            tell_refusals("");
            std::lock_guard lock(progress_mutex_);
            // Work is handed over under this lock: none can come in between.
            if (stopping_ && !queue_.peek()) {
                closed_ = true;
                progress_.notify_all();
                break;
            }
        }
        tell_refusals(" at the end of the stream");
    }

private:
    void record(const CaptureMessage& message);
    void record_validity(bool valid, const char* reason, std::chrono::system_clock::time_point at);
    void tell_fallen_behind(const std::string& text);
    void tell_refusals(const char* when);

    std::shared_ptr<Managed<SessionManager>> manager_;
    std::optional<host::AppHandle> app_;
    const std::uint16_t channels_;
    CaptureQueue queue_;
    const std::function<void()> before_record_;
    const std::chrono::milliseconds idle_look_;

    std::mutex progress_mutex_;
    std::condition_variable progress_;
    std::uint64_t recorded_ = 0;  // messages recorded
    std::uint64_t works_handed_ = 0;
    std::uint64_t works_done_ = 0;
    bool stopping_ = false;
    bool closed_ = false;  // the session thread has taken its last message

    // The session thread's own.
    std::shared_ptr<ClipRecorder> clips_;  // of the recording running, as of the last second
    bool clip_loss_told_ = false;
};

void SessionFeed::tell_fallen_behind(const std::string& text) {
    std::optional<std::filesystem::path> folder;
    if (const ActiveRecording* rec = manager_->lock()->active_recording()) folder = rec->session.folder_path;
    if (folder) {
        tell_problem(app_, *folder, text);
    } else {
        log::err(text);
    }
}

// What the capture thread could only count is told here, by the session thread.
void SessionFeed::tell_refusals(const char* when) {
    if (const std::uint64_t refused = queue_.take_validity_refused(); refused > 0)
        tell_fallen_behind("The session fell behind: " + std::to_string(refused) +
                           " changes of the input's validity found no room and were not recorded" + when + ".");
    if (const std::uint64_t refused = queue_.take_seconds_refused(); refused > 0)
        tell_fallen_behind("The recording fell behind the sound: " + std::to_string(refused) +
                           " seconds heard could not be recorded" + when + " and count as interrupted.");
}

void SessionFeed::record_validity(bool valid, const char* reason, std::chrono::system_clock::time_point at) {
    {
        auto manager = manager_->lock();
        manager->set_stream_validity(valid, at);
        clips_ = manager->clip_recorder();
    }
    if (app_)
        app_->emit(records::event_stream_status,
                   records::serialize_stream_status_event({valid, reason, format_rfc3339_utc(at)}));
}

void SessionFeed::record(const CaptureMessage& message) {
    switch (message.kind) {
        case CaptureMessage::Kind::validity:
            record_validity(message.valid, message.reason, message.at);
            return;
        case CaptureMessage::Kind::work:
            (*message.work)();
            return;
        case CaptureMessage::Kind::samples: {
            const std::uint64_t dropped = queue_.take_samples_dropped();
            // A recording started by a command takes the samples from its first buffer on.
            clips_ = manager_->lock()->clip_recorder();
            if (!clips_) return;
            if (dropped == 0) clip_loss_told_ = false;
            if (dropped > 0 && !clip_loss_told_) {
                clip_loss_told_ = true;
                tell_problem(app_, clips_->folder(),
                             "The recording fell behind the sound: " + std::to_string(dropped / channels_) +
                                 " sample frames of overflow clip audio could not be kept.");
            }
            const auto [first, second] = queue_.samples_of(message);
            for (const auto run : {first, second}) {
                if (auto written = clips_->write_samples(run); !written.ok())
                    tell_clip_problem(app_, clips_->folder(), written.error());
            }
            return;
        }
        case CaptureMessage::Kind::second: {
            FrameResult result;
            std::optional<std::filesystem::path> folder;
            {
                auto manager = manager_->lock();
                result = manager->process_frame(message.second, ClipWork::deferred);
                clips_ = manager->clip_recorder();
                if (const ActiveRecording* rec = manager->active_recording()) folder = rec->session.folder_path;
            }
            if (message.seconds_refused_before > 0) {
                const std::string text =
                    "The recording fell behind the sound: " + std::to_string(message.seconds_refused_before) +
                    " seconds heard before " + message.second.timestamp +
                    " could not be recorded and count as interrupted.";
                if (folder) {
                    tell_problem(app_, *folder, text);
                } else {
                    log::err(text);
                }
            }
            // The clip's file is created here, with the session's lock released.
            if (clips_ && result.clip_edge) {
                if (auto opened = clips_->on_second(*result.clip_edge); !opened.ok())
                    tell_clip_problem(app_, clips_->folder(), opened.error());
            }
            if (app_) app_->emit(records::event_analysis, records::serialize_analysis_result(message.second));
            return;
        }
    }
}

SessionSink::SessionSink(std::shared_ptr<Managed<SessionManager>> manager, std::optional<host::AppHandle> app)
    : manager_(std::move(manager)), app_(std::move(app)) {}

SessionSink::~SessionSink() {
    if (feed_) feed_->end();
    if (thread_.joinable()) thread_.join();
}

void SessionSink::set_before_record(std::function<void()> hook) {
    before_record_ = std::move(hook);
}

void SessionSink::set_queue_hooks(CaptureQueueHooks hooks, std::chrono::milliseconds idle_look) {
    queue_hooks_ = std::move(hooks);
    idle_look_ = idle_look;
}

void SessionSink::stream_format(std::uint32_t sample_rate, std::uint16_t channels) {
    if (feed_) return;
    // The queue exists before the manager knows it: a stop or the next
    // stream that finds the drain finds its queue.
    feed_ =
        std::make_shared<SessionFeed>(manager_, app_, sample_rate, channels, before_record_, queue_hooks_, idle_look_);
    std::weak_ptr<CaptureDrain> earlier;
    {
        auto manager = manager_->lock();
        earlier = manager->capture_drain();
        manager->set_stream_format(sample_rate, channels);
        manager->set_capture_drain(std::weak_ptr<CaptureDrain>(feed_));
    }
    // The session thread records what the stream before handed over (its
    // stop among it) before anything of this one; the start waits for none.
    thread_ = spawn_thread([feed = feed_, earlier] { feed->run(earlier); });
}

void SessionSink::stream_validity(bool valid, const char* reason, std::chrono::system_clock::time_point at) {
    // Before the stream's format nothing runs on the audio thread yet.
    if (!feed_) {
        {
            auto manager = manager_->lock();
            manager->set_stream_validity(valid, at);
        }
        if (app_)
            app_->emit(records::event_stream_status,
                       records::serialize_stream_status_event({valid, reason, format_rfc3339_utc(at)}));
        return;
    }
    // A refusal is counted and told by the session thread.
    (void)feed_->queue().push_validity(valid, reason, at);
}

void SessionSink::samples(std::span<const float> interleaved) {
    if (feed_) feed_->queue().push_samples(interleaved);
}

void SessionSink::frame(const records::AnalysisResult& frame) {
    if (feed_) feed_->queue().push_second(frame);
}

bool SessionSink::wait_recorded(std::chrono::milliseconds limit) {
    return !feed_ || feed_->wait_recorded(limit);
}

std::shared_ptr<audio::CaptureSink> session_sink(std::shared_ptr<Managed<SessionManager>> manager,
                                                 std::optional<host::AppHandle> app) {
    if (!manager) return nullptr;
    return std::make_shared<SessionSink>(std::move(manager), std::move(app));
}

}  // namespace tarvo::session
