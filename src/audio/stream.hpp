// Capture stream handle and live analyser held by AudioStreamState.
#pragma once

namespace tarvo {

struct AudioStream {
    bool running = false;
};

}  // namespace tarvo
