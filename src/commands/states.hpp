// The six managed states: each is one lock around its content, registered once
// at start-up and shared by the command handlers and the worker threads.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "platform/audio/audio_host.hpp"
#include "platform/sys/fatal.hpp"
#include "src/audio/devices.hpp"
#include "src/audio/stream.hpp"
#include "src/commands/band_calibration.hpp"
#include "src/records/app_config.hpp"
#include "src/session/manager.hpp"

namespace tarvo::commands {

struct AdminSession {
    std::optional<std::chrono::steady_clock::time_point> authenticated_at;
    // Pacing of login attempts: wrong passwords in a row, the instant before
    // which no further attempt is checked, and attempts waiting for their turn.
    unsigned failed_logins = 0;
    std::chrono::steady_clock::time_point next_login_at{};
    unsigned waiting_logins = 0;
};

struct AudioStreamState : Managed<audio::AudioStream> {
    using Managed::Managed;
};
struct DeviceManagerState : Managed<audio::DeviceManager> {
    using Managed::Managed;
};
struct CalibrationManagerState : Managed<CalibrationManager> {
    using Managed::Managed;
};
struct SessionManagerState : Managed<session::SessionManager> {
    using Managed::Managed;
};
struct AppConfigState : Managed<records::AppConfig> {
    using Managed::Managed;
};
struct AdminSessionState : Managed<AdminSession> {
    using Managed::Managed;
};

// The states a capture stream works with, found in the registry (each none
// when not managed).
audio::StreamPeers stream_peers(const host::AppHandle& app);

}  // namespace tarvo::commands
