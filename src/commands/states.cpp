#include "src/commands/states.hpp"

namespace tarvo {

StreamPeers stream_peers(const host::AppHandle& app) {
    return StreamPeers{app, app.states().get<SessionManagerState>(), app.states().get<DeviceManagerState>()};
}

}  // namespace tarvo
