// The time rules of a connection waiting for a request, on a fixed clock:
// a header block has 30 seconds in all, however it trickles in; a body has
// 120 seconds and then must keep up a minimum average rate.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "http/connection.h"

namespace {

using std::chrono::seconds;

TEST(ConnectionTimes, AHeaderBlockHasThirtySecondsInAllAndABodyAMinimumRateAfterTwoMinutes) {
  std::atomic<bool> stopping{false};
  http::ServerSettings settings;  // no mounts: bodies are held in memory
  settings.limits.min_body_rate = 1000;
  http::UHttpdConnection c(platform::Socket(), nullptr, stopping);
  auto t0 = http::SteadyClock::now();
  c.beginRequest(t0);
  c.cBuffer = "POST /x HTTP/1.1\r\n";  // a header arriving slowly
  EXPECT_EQ(c.readStep(settings, false, t0 + seconds(20)).outcome, http::ReadOutcome::kWaiting);
  EXPECT_FALSE(c.overdue(settings.limits, t0 + seconds(29)));
  EXPECT_TRUE(c.overdue(settings.limits, t0 + seconds(30)));

  c.cBuffer += "Content-Length: 400000\r\n\r\n";
  auto t1 = t0 + seconds(25);
  EXPECT_EQ(c.readStep(settings, false, t1).outcome, http::ReadOutcome::kWaiting);
  EXPECT_FALSE(c.overdue(settings.limits, t1 + seconds(120)));
  EXPECT_TRUE(c.overdue(settings.limits, t1 + seconds(121)));  // nothing came
  c.cBuffer = std::string(150000, 'x');
  EXPECT_EQ(c.readStep(settings, false, t1 + seconds(100)).outcome, http::ReadOutcome::kWaiting);
  EXPECT_FALSE(c.overdue(settings.limits, t1 + seconds(150)));  // 150,000 bytes in 150 s keeps up
  EXPECT_TRUE(c.overdue(settings.limits, t1 + seconds(151)));
  c.cBuffer = std::string(250000, 'y');
  EXPECT_EQ(c.readStep(settings, false, t1 + seconds(160)).outcome, http::ReadOutcome::kReady);
  EXPECT_FALSE(c.overdue(settings.limits, t1 + seconds(1000)));  // complete: nothing more to wait for
  EXPECT_EQ(c.body().size(), 400000u);
}

}  // namespace
