#include "src/session/session_sink.hpp"

#include <algorithm>

#include "platform/sys/log.hpp"
#include "platform/sys/paths.hpp"
#include "platform/sys/rfc3339.hpp"
#include "src/session/frame.hpp"
#include "src/session/recording.hpp"

namespace tarvo::session {

namespace {

// Hand-overs the queue has room for: a second's buffers come in tens, so this
// outlasts the samples' room many times over.
constexpr std::size_t queued_messages = 8192;
// How long the session thread sleeps between looks at whether it is to end.
constexpr std::chrono::milliseconds idle_look{250};
constexpr std::chrono::seconds earlier_stream_limit{5};

}  // namespace

SessionSink::SessionSink(std::shared_ptr<Managed<SessionManager>> manager, std::optional<host::AppHandle> app)
    : manager_(std::move(manager)), app_(std::move(app)) {}

SessionSink::~SessionSink() {
    {
        std::lock_guard lock(progress_mutex_);
        stopping_ = true;
    }
    if (queue_) queue_->wake();
    if (thread_.joinable()) thread_.join();
}

void SessionSink::stream_format(std::uint32_t sample_rate, std::uint16_t channels) {
    // What the stream before this one handed over (its stop among it) is
    // recorded before anything of this one.
    if (auto earlier = manager_->lock()->capture_drain().lock(); earlier && earlier.get() != this) {
        if (!earlier->wait_recorded(earlier_stream_limit))
            log::err("A new capture stream did not wait longer for the last one's seconds to be recorded");
    }
    {
        auto manager = manager_->lock();
        manager->set_stream_format(sample_rate, channels);
        manager->set_capture_drain(std::weak_ptr<CaptureDrain>(weak_from_this()));
    }
    if (queue_) return;
    channels_ = std::max<std::uint16_t>(channels, 1);
    queue_ = std::make_unique<CaptureQueue>(queued_messages,
                                            static_cast<std::size_t>(queued_seconds * sample_rate * channels_));
    thread_ = spawn_thread([this] { run(); });
}

void SessionSink::stream_validity(bool valid, const char* reason, std::chrono::system_clock::time_point at) {
    // Before the stream's format nothing runs on the audio thread yet.
    if (!queue_) return record_validity(valid, reason, at);
    if (!queue_->push_validity(valid, reason, at))
        log::err(std::string("The session fell behind: the input's change to ") + (valid ? "valid" : "lost") +
                 " found no room and was not recorded");
}

void SessionSink::samples(std::span<const float> interleaved) {
    if (queue_) queue_->push_samples(interleaved);
}

void SessionSink::frame(const records::AnalysisResult& frame) {
    if (queue_) queue_->push_second(frame);
}

bool SessionSink::wait_recorded(std::chrono::milliseconds limit) {
    if (!queue_) return true;
    const std::uint64_t target = queue_->handed();
    std::unique_lock lock(progress_mutex_);
    return progress_.wait_for(lock, limit, [&] { return recorded_ >= target; });
}

void SessionSink::run() {
    for (;;) {
        (void)queue_->wait_for(idle_look);
        // A message published before its wake-up was posted is taken now;
        // the post then wakes a later wait that finds none.
        CaptureMessage* message = queue_->peek();
        if (!message) {
            std::lock_guard lock(progress_mutex_);
            if (stopping_) return;
            continue;
        }
        record(*message);
        queue_->release();
        {
            std::lock_guard lock(progress_mutex_);
            ++recorded_;
        }
        progress_.notify_all();
    }
}

void SessionSink::record_validity(bool valid, const char* reason, std::chrono::system_clock::time_point at) {
    {
        auto manager = manager_->lock();
        manager->set_stream_validity(valid, at);
        clips_ = manager->clip_recorder();
    }
    if (app_)
        app_->emit(records::event_stream_status,
                   records::serialize_stream_status_event({valid, reason, format_rfc3339_utc(at)}));
}

void SessionSink::record(const CaptureMessage& message) {
    switch (message.kind) {
        case CaptureMessage::Kind::validity:
            record_validity(message.valid, message.reason, message.at);
            return;
        case CaptureMessage::Kind::samples: {
            const std::uint64_t dropped = queue_->take_samples_dropped();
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
            const auto [first, second] = queue_->samples_of(message);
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

std::shared_ptr<audio::CaptureSink> session_sink(std::shared_ptr<Managed<SessionManager>> manager,
                                                 std::optional<host::AppHandle> app) {
    if (!manager) return nullptr;
    return std::make_shared<SessionSink>(std::move(manager), std::move(app));
}

}  // namespace tarvo::session
