// Calls one of the page's commands through the dispatcher, as the page does,
// and keeps what the call answered and printed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/host/app_handle.hpp"
#include "platform/json/json.hpp"
#include "src/main/dispatch.hpp"

namespace tarvo::test {

struct CommandAnswer {
    bool handled = false;
    bool settled = false;
    bool resolved = false;
    std::string json;    // the result, or the rejection value
    std::string output;  // what the command printed on standard output
    std::string errors;  // and on standard error
};

inline CommandAnswer call_command(const std::shared_ptr<host::StateRegistry>& states, host::EventSink sink,
                                  const std::string& name, const std::string& args_json = "{}") {
    CommandAnswer a;
    host::Call call(name, host::Body(json::parse(args_json).value()), host::AppHandle(states, std::move(sink)),
                    [&](bool resolved, std::string text) {
                        a.settled = true;
                        a.resolved = resolved;
                        a.json = std::move(text);
                    });
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    a.handled = main::invoke_handler(call);
    a.output = testing::internal::GetCapturedStdout();
    a.errors = testing::internal::GetCapturedStderr();
    return a;
}

}  // namespace tarvo::test
