/*
 * Drives the admin password functions with a clock and a host identifier that the tests control.
 * The fixture passes both in as lambdas reading its own fields, so assigning now moves time and
 * assigning host_id changes the host. The password is kept in config, while the login, the failure
 * count and the queue of waiting attempts are in session. Steps within a test therefore build on
 * one another, and reordering them changes the expected answers.
 */
#include "src/commands/admin_password.hpp"

#include <gtest/gtest.h>

#include "tests/support/status_text.hpp"
#include "tests/support/temp_home.hpp"

namespace tarvo::commands {
namespace {

using namespace std::chrono_literals;

class AdminPassword : public ::testing::Test {
protected:
    AdminPassword() {
        machine_id = [this]() -> Result<std::string> { return host_id; };
        clock = [this] { return now; };
    }
    bool login(const std::string& pw) { return admin_login(config, session, pw, machine_id, clock); }
    bool authenticated() { return is_admin_authenticated(session, clock); }
    std::optional<std::string> change(std::optional<std::string> current, const std::string& next) {
        // gtest allows one stdout capture at a time, so the capture opened here has to be closed
        // before the next one starts.
        testing::internal::CaptureStdout();
        auto r = set_admin_password(config, current, next, machine_id);
        testing::internal::GetCapturedStdout();
        return test::error_text(r);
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
    // With no password set, a missing current password counts as a wrong one; once one is set, the
    // same omission gets its own message.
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
    // An empty string is accepted as a password and still counts as one being set.
    EXPECT_EQ(change("first", ""), std::nullopt);
    EXPECT_TRUE(login(""));
    EXPECT_TRUE(has_admin_password(config));
}

TEST_F(AdminPassword, LoginLastsJustUnder300Seconds) {
    ASSERT_TRUE(login(TARVO_DEFAULT_ADMIN_PASSWORD));
    auto start = now;
    now = start + 10s;
    // The 300 seconds keep running from start: had this failure at 10s renewed the login, the 300s
    // case below would still be authenticated.
    EXPECT_FALSE(login("wrong"));  // a failed attempt neither logs in nor out
    struct Case {
        std::chrono::nanoseconds elapsed;
        bool authenticated;
    } cases[] = {{0s, true}, {299900ms, true}, {300s, false}, {3600s, false}};
    for (const auto& c : cases) {
        now = start + c.elapsed;
        EXPECT_EQ(authenticated(), c.authenticated) << c.elapsed.count();
    }
    // Back inside the 300 seconds, so that expiry cannot explain the false after the logout.
    now = start;
    admin_logout(session);
    EXPECT_FALSE(authenticated());
}

TEST_F(AdminPassword, WrongPasswordsPutTheNextAttemptOffLongerEachTime) {
    struct Delay {
        unsigned failures;
        std::chrono::milliseconds delay;
    };
    // The delay doubles from 500ms, so the fifth failure gives 500 * 2^4 = 8000ms, where it stays;
    // 40 and ~0u check that a huge count does not overflow.
    const Delay delays[] = {{0, 0ms},    {1, 500ms},  {2, 1000ms},  {3, 2000ms},  {4, 4000ms},
                            {5, 8000ms}, {6, 8000ms}, {40, 8000ms}, {~0u, 8000ms}};
    for (const auto& d : delays) EXPECT_EQ(admin_login_delay(d.failures), d.delay) << d.failures;

    // Each wrong password sets the next turn from the instant it was checked.
    EXPECT_FALSE(queue_admin_login(session, clock));
    const auto start = now;
    for (unsigned failures = 1; failures <= 3; ++failures) {
        EXPECT_FALSE(login("wrong"));
        EXPECT_EQ(admin_login_turn(session), now + admin_login_delay(failures));
        now = admin_login_turn(session) - 1ms;
        EXPECT_TRUE(queue_admin_login(session, clock)) << failures;  // too early: it must wait
        // A true answer registers a waiting attempt, which must be ended or the call at the exact
        // turn would queue behind it.
        end_admin_login_wait(session);
        now += 1ms;
        EXPECT_FALSE(queue_admin_login(session, clock)) << failures;  // its turn
    }
    EXPECT_EQ(now, start + 500ms + 1000ms + 2000ms);

    // While one attempt waits, the next queues behind it even when its own turn has come.
    now += 1h;
    EXPECT_FALSE(queue_admin_login(session, clock));
    session.lock()->next_login_at = now + 1s;
    EXPECT_TRUE(queue_admin_login(session, clock));
    now += 2s;
    EXPECT_TRUE(queue_admin_login(session, clock));
    // Two calls above answered true, so two waits have to end.
    end_admin_login_wait(session);
    end_admin_login_wait(session);
    EXPECT_FALSE(queue_admin_login(session, clock));

    // A success ends the count: no wait, and the next wrong one costs the first delay again.
    EXPECT_TRUE(login(TARVO_DEFAULT_ADMIN_PASSWORD));
    EXPECT_EQ(session.lock()->failed_logins, 0u);
    EXPECT_FALSE(queue_admin_login(session, clock));
    // Without the reset this would be the fourth failure in a row and cost 4000ms.
    EXPECT_FALSE(login("wrong"));
    EXPECT_EQ(admin_login_turn(session), now + 500ms);
}

TEST_F(AdminPassword, DigestIsBoundToTheHost) {
    EXPECT_EQ(hash_admin_password("pw", machine_id), hash_admin_password("pw", machine_id));
    ASSERT_EQ(change(TARVO_DEFAULT_ADMIN_PASSWORD, "pw"), std::nullopt);
    host_id = std::string(64, 'b');  // the configuration moved to another host
    EXPECT_FALSE(login("pw"));
    // Changing the password checks the same host-bound digest, so the old password fails here as
    // it does at login.
    EXPECT_EQ(change("pw", "x"), "Incorrect current password");
    // An unreadable identifier falls back to the build's salt.
    MachineIdProvider broken = []() -> Result<std::string> { return fail("no id"); };
    EXPECT_NE(hash_admin_password("pw", broken), hash_admin_password("pw", machine_id));
    EXPECT_EQ(hash_admin_password("pw", broken), hash_admin_password("pw", broken));
}

}  // namespace
}  // namespace tarvo::commands
