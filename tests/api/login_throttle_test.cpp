// The login throttle with a clock the test moves.
#include <gtest/gtest.h>

#include <algorithm>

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

TEST(LoginThrottle, AfterFiveFailuresAnIdOrAnAddressIsCheckedAboutOncePerSecond) {
  LoginThrottle t;
  fail(t, "ADMIN", "10.0.0.1", 5, 0);
  EXPECT_EQ(t.admit("ADMIN", "10.0.0.1", 0), 1000);
  EXPECT_EQ(t.admit("BOB", "10.0.0.1", 400), 600) << "the address is held back for any id";
  // An address without failures has a small budget of its own for the id,
  // and once that is spent waits for the id's pace like any other.
  fail(t, "ADMIN", "10.0.0.2", 3, 400);
  EXPECT_EQ(t.admit("ADMIN", "10.0.0.2", 400), 600);
  // However long the guessing goes on, the pace stays one check a second:
  // it neither grows into a lock nor lets more through.
  int64_t now = 1000;
  int checked = 0;
  for (; now < 600'000; now += 10) {
    for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
      if (t.admit("ADMIN", address, now) != 0) continue;
      t.finish("ADMIN", address, now, false);
      ++checked;
    }
  }
  EXPECT_GE(checked, 590);
  EXPECT_LE(checked, 610);
  EXPECT_LE(t.admit("ADMIN", "10.0.0.1", now), 1000);
  now += 2 * LoginThrottle::kForgetAfterMs;
  fail(t, "ADMIN", "10.0.0.1", 5, now);
}

TEST(LoginThrottle, TheOwnerGetsInWithinTheCleanIntervalWhileAnAttackerFloodsFromElsewhere) {
  LoginThrottle t;
  // Wrong passwords from three addresses, one attempt every 10 ms each,
  // for ten minutes; the owner, at an address never used before, mistypes
  // once and then tries every 5 seconds until admitted.
  const char* attackers[] = {"203.0.113.1", "203.0.113.2", "203.0.113.3"};
  int64_t owner_first = 120'000, owner_next = owner_first, owner_in = -1, longest_wait = 0;
  bool typed_before = false;
  for (int64_t now = 0; now < 600'000 && owner_in < 0; now += 10) {
    for (const char* a : attackers)
      if (t.admit("ADMIN", a, now) == 0) t.finish("ADMIN", a, now, false);
    if (now < owner_next) continue;
    int64_t wait = t.admit("ADMIN", "192.0.2.50", now);
    longest_wait = std::max(longest_wait, wait);
    if (wait == 0) {
      t.finish("ADMIN", "192.0.2.50", now, typed_before);
      if (typed_before) owner_in = now;
      typed_before = true;
    }
    owner_next = now + 5000;
  }
  EXPECT_LE(longest_wait, 60'000) << "the owner is told to wait at most a minute";
  ASSERT_GE(owner_in, 0) << "the owner never got in";
  EXPECT_LE(owner_in - owner_first, 60'000);
}

TEST(LoginThrottle, ParallelAttemptsCannotPassTheFreeOnesOrADelayTogether) {
  LoginThrottle t;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(t.admit("ADMIN", "10.0.0.1", 0), 0);
  EXPECT_GT(t.admit("ADMIN", "10.0.0.1", 0), 0) << "five attempts are already running";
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
