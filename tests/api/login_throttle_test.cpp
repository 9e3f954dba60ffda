// The login throttle with a clock the test moves.
#include <gtest/gtest.h>

#include "api/login_throttle.h"

namespace {

using api::LoginThrottle;

// `n` attempts at `now`, each admitted and then failed.
void fail(LoginThrottle& t, const std::string& user, const std::string& address, int n, int64_t now) {
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(t.admit(user, address, now), 0) << user << " " << address << " #" << i;
    t.finish(user, address, now, false);
  }
}

void succeed(LoginThrottle& t, const std::string& user, const std::string& address, int64_t now) {
  ASSERT_EQ(t.admit(user, address, now), 0) << user << " " << address;
  t.finish(user, address, now, true);
}

TEST(LoginThrottle, DelaysDoubleAfterFiveFailuresAndAreForgottenAfterAnHour) {
  LoginThrottle t;
  fail(t, "ADMIN", "10.0.0.1", 5, 0);
  EXPECT_EQ(t.admit("ADMIN", "10.0.0.1", 0), 1000);
  EXPECT_EQ(t.admit("ADMIN", "10.0.0.9", 400), 600) << "the id is held back from any address";
  EXPECT_EQ(t.admit("BOB", "10.0.0.1", 400), 600) << "the address is held back for any id";
  fail(t, "BOB", "10.0.0.2", 1, 400);
  int64_t now = 1000;
  for (int64_t expected : {2000, 4000, 8000, 16000}) {
    fail(t, "ADMIN", "10.0.0.1", 1, now);
    EXPECT_EQ(t.admit("ADMIN", "10.0.0.1", now), expected);
    now += expected;
  }
  for (int i = 0; i < 20; ++i) {
    fail(t, "ADMIN", "10.0.0.1", 1, now);
    now += t.admit("ADMIN", "10.0.0.1", now);
  }
  EXPECT_EQ(t.admit("ADMIN", "10.0.0.1", now - 1), 1) << "capped";
  EXPECT_EQ(LoginThrottle::kMaxDelayMs, 15 * 60 * 1000);
  now += LoginThrottle::kForgetAfterMs + 1;
  fail(t, "ADMIN", "10.0.0.1", 5, now);
}

TEST(LoginThrottle, ParallelAttemptsCannotPassTheFreeOnesOrADelayTogether) {
  LoginThrottle t;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(t.admit("ADMIN", "10.0.0.1", 0), 0);
  EXPECT_GT(t.admit("ADMIN", "10.0.0.7", 0), 0) << "five attempts are already running";
  for (int i = 0; i < 5; ++i) t.finish("ADMIN", "10.0.0.1", 0, false);
  ASSERT_EQ(t.admit("ADMIN", "10.0.0.1", 1000), 0);
  EXPECT_GT(t.admit("ADMIN", "10.0.0.1", 1000), 0) << "one at a time once held back";
}

TEST(LoginThrottle, ASuccessClearsTheIdButNotTheAddress) {
  LoginThrottle t;
  fail(t, "ADMIN", "10.0.0.1", 4, 0);
  succeed(t, "ADMIN", "10.0.0.1", 0);
  fail(t, "ADMIN", "10.0.0.5", 4, 0);  // the id starts again from nothing
  fail(t, "BOB", "10.0.0.1", 1, 0);    // the address had four
  EXPECT_GT(t.admit("BOB", "10.0.0.1", 0), 0);
}

TEST(LoginThrottle, GuessingFromElsewhereDoesNotKeepAUserOutOfAnAddressTheyLoggedInFrom) {
  LoginThrottle t;
  succeed(t, "ADMIN", "192.168.1.10", 0);
  // Guesses from many addresses hold the id back everywhere else ...
  for (int i = 0; i < 50; ++i)
    if (t.admit("ADMIN", "203.0.113." + std::to_string(i), 10) == 0)
      t.finish("ADMIN", "203.0.113." + std::to_string(i), 10, false);
  EXPECT_GT(t.admit("ADMIN", "198.51.100.1", 10), 0);
  // ... but not at the administrator's own address.
  succeed(t, "ADMIN", "192.168.1.10", 10);
  // Spraying other ids through that same address does not either.
  for (int i = 0; i < 50; ++i)
    if (t.admit("USER" + std::to_string(i), "192.168.1.10", 20) == 0)
      t.finish("USER" + std::to_string(i), "192.168.1.10", 20, false);
  EXPECT_GT(t.admit("EVE", "192.168.1.10", 20), 0);
  succeed(t, "ADMIN", "192.168.1.10", 20);
  // Guessing the administrator's password there is held back like anywhere.
  fail(t, "ADMIN", "192.168.1.10", 5, 30);
  EXPECT_GT(t.admit("ADMIN", "192.168.1.10", 30), 0);
}

}  // namespace
