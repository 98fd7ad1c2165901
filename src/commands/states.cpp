/*
 * Bundles the app handle, a sink feeding the session state and the device state into the peers of
 * a capture stream.
 */
#include "src/commands/states.hpp"

#include "src/session/session_sink.hpp"

namespace tarvo::commands {

audio::StreamPeers stream_peers(const host::AppHandle& app) {
    return audio::StreamPeers{app, session::session_sink(app.states().get<SessionManagerState>(), app),
                              app.states().get<DeviceManagerState>()};
}

}  // namespace tarvo::commands
