#include "src/commands/states.hpp"

namespace tarvo::commands {

audio::StreamPeers stream_peers(const host::AppHandle& app) {
    return audio::StreamPeers{app, app.states().get<SessionManagerState>(), app.states().get<DeviceManagerState>()};
}

}  // namespace tarvo::commands
