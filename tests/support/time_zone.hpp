// Runs a test under a fixed local time zone (a POSIX TZ text such as
// "CET-1"), restoring the previous one afterwards.
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "tests/support/temp_home.hpp"

namespace tarvo::test {

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& tz) {
        env_->set("TZ", tz);
        ::tzset();
    }
    ~ScopedTimeZone() {
        env_.reset();  // the variable as it was
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::unique_ptr<ScopedEnv> env_ = std::make_unique<ScopedEnv>();
};

}  // namespace tarvo::test
