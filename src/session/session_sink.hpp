// The session manager as the capture stream's sink: the stream's format,
// validity, samples and analysed seconds reach the manager under its lock.
#pragma once

#include <memory>

#include "platform/sys/fatal.hpp"
#include "src/audio/capture_sink.hpp"
#include "src/session/manager.hpp"

namespace tarvo::session {

class SessionSink final : public audio::CaptureSink {
public:
    explicit SessionSink(std::shared_ptr<Managed<SessionManager>> manager) : manager_(std::move(manager)) {}
    void hold(const std::function<void(Held&)>& step) override;

private:
    std::shared_ptr<Managed<SessionManager>> manager_;
};

// The sink for `manager`; none for none.
std::shared_ptr<audio::CaptureSink> session_sink(std::shared_ptr<Managed<SessionManager>> manager);

}  // namespace tarvo::session
