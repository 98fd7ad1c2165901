// Runs the callbacks of one input stream so that nothing unwinds into the
// layer's own thread. After a callback failed (a panic has already been
// reported by its hook, anything else is reported here) the stream stays
// silent: the state its callbacks work on can no longer be trusted.
#pragma once

#include <exception>

#include "platform/sys/fatal.hpp"

namespace tarvo::audio {

class CallbackGuard {
public:
    template <class Fn>
    void run(Fn&& fn) {
        if (broken_) return;
        try {
            fn();
        } catch (const Panic&) {
            broken_ = true;
        } catch (...) {
            broken_ = true;
            report_escaped_exception(std::current_exception());
        }
    }

private:
    bool broken_ = false;  // only touched on the callback thread
};

}  // namespace tarvo::audio
