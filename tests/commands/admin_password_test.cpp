#include "src/commands/admin_password.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_home.hpp"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

class AdminPassword : public ::testing::Test {
protected:
    AdminPassword() {
        machine_id = [this]() -> std::variant<std::string, Error> { return host_id; };
        clock = [this] { return now; };
    }
    bool login(const std::string& pw) { return admin_login(config, session, pw, machine_id, clock); }
    bool authenticated() { return is_admin_authenticated(session, clock); }
    std::optional<std::string> change(std::optional<std::string> current, const std::string& next) {
        testing::internal::CaptureStdout();
        auto r = set_admin_password(config, current, next, machine_id);
        testing::internal::GetCapturedStdout();
        return r;
    }

    test::TempHome home;
    AppConfigState config;
    AdminSessionState session;
    std::string host_id = std::string(64, 'a');
    std::chrono::steady_clock::time_point now{};
    MachineIdProvider machine_id;
    MonotonicClock clock;
};

TEST_F(AdminPassword, DefaultPasswordUntilOneIsSet) {
    EXPECT_FALSE(has_admin_password(config));
    EXPECT_FALSE(login("wrong"));
    EXPECT_FALSE(authenticated());
    EXPECT_TRUE(login(TARVO_DEFAULT_ADMIN_PASSWORD));
    EXPECT_TRUE(authenticated());

    // While none is set, the default password guards the first change.
    EXPECT_EQ(change(std::nullopt, "n3w"), "Incorrect current password");
    EXPECT_EQ(change("wrong", "n3w"), "Incorrect current password");
    EXPECT_FALSE(has_admin_password(config));
    EXPECT_EQ(change(TARVO_DEFAULT_ADMIN_PASSWORD, "n3w"), std::nullopt);
    EXPECT_TRUE(has_admin_password(config));
    EXPECT_FALSE(login(TARVO_DEFAULT_ADMIN_PASSWORD));
    EXPECT_TRUE(login("n3w"));
    EXPECT_EQ(config.lock()->admin_password_hash->size(), 64u);
}

TEST_F(AdminPassword, ChangeNeedsTheCurrentPassword) {
    ASSERT_EQ(change(TARVO_DEFAULT_ADMIN_PASSWORD, "first"), std::nullopt);
    EXPECT_EQ(change(std::nullopt, "x"), "Current password is required to change the password");
    EXPECT_EQ(change("nope", "x"), "Incorrect current password");
    EXPECT_EQ(change("first", ""), std::nullopt);
    EXPECT_TRUE(login(""));
    EXPECT_TRUE(has_admin_password(config));
}

TEST_F(AdminPassword, LoginLastsJustUnder300Seconds) {
    ASSERT_TRUE(login(TARVO_DEFAULT_ADMIN_PASSWORD));
    auto start = now;
    now = start + 10s;
    EXPECT_FALSE(login("wrong"));  // a failed attempt neither logs in nor out
    struct Case {
        std::chrono::nanoseconds elapsed;
        bool authenticated;
    } cases[] = {{0s, true}, {299900ms, true}, {300s, false}, {3600s, false}};
    for (const auto& c : cases) {
        now = start + c.elapsed;
        EXPECT_EQ(authenticated(), c.authenticated) << c.elapsed.count();
        EXPECT_EQ(require_admin(session, clock).has_value(), !c.authenticated);
    }
    now = start;
    admin_logout(session);
    EXPECT_FALSE(authenticated());
}

TEST_F(AdminPassword, DigestIsBoundToTheHost) {
    EXPECT_EQ(hash_admin_password("pw", machine_id), hash_admin_password("pw", machine_id));
    ASSERT_EQ(change(TARVO_DEFAULT_ADMIN_PASSWORD, "pw"), std::nullopt);
    host_id = std::string(64, 'b');  // the configuration moved to another host
    EXPECT_FALSE(login("pw"));
    EXPECT_EQ(change("pw", "x"), "Incorrect current password");
    // An unreadable identifier falls back to the build's salt.
    MachineIdProvider broken = []() -> std::variant<std::string, Error> { return Error{"no id"}; };
    EXPECT_NE(hash_admin_password("pw", broken), hash_admin_password("pw", machine_id));
    EXPECT_EQ(hash_admin_password("pw", broken), hash_admin_password("pw", broken));
}

}  // namespace
}  // namespace tarvo
