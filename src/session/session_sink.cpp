#include "src/session/session_sink.hpp"

#include "src/session/frame.hpp"

namespace tarvo::session {

namespace {

class HeldManager final : public audio::CaptureSink::Held {
public:
    explicit HeldManager(SessionManager& manager) : manager_(manager) {}
    void stream_format(std::uint32_t sample_rate, std::uint16_t channels) override {
        manager_.set_stream_format(sample_rate, channels);
    }
    void stream_validity(bool valid, std::chrono::system_clock::time_point at) override {
        manager_.set_stream_validity(valid, at);
    }
    void samples(std::span<const float> interleaved) override {
        for (float sample : interleaved) (void)manager_.write_sample(sample);
    }
    void frame(const records::AnalysisResult& frame) override { (void)manager_.process_frame(frame); }

private:
    SessionManager& manager_;
};

}  // namespace

void SessionSink::hold(const std::function<void(Held&)>& step) {
    auto manager = manager_->lock();
    HeldManager held(*manager);
    step(held);
}

std::shared_ptr<audio::CaptureSink> session_sink(std::shared_ptr<Managed<SessionManager>> manager) {
    if (!manager) return nullptr;
    return std::make_shared<SessionSink>(std::move(manager));
}

}  // namespace tarvo::session
