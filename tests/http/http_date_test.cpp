/*
 * Tests conversion between epoch seconds and the fixed-width date text of HTTP headers, in both
 * directions. Also covers the local-time wrappers that go through GMT and the helper that stamps
 * the current second.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/http_date.h"
#include "process/clock.h"

namespace {

TEST(HttpDate, FormatsSecondsInTheRfc1123Form) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {1741079700, "Tue, 04 Mar 2025 09:15:00 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
  };
  // Each pair is checked both ways, so formatting and parsing must be exact inverses on these
  // instants, including second zero of the epoch.
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(http::formatHttpDateUtc(seconds), text) << "seconds: " << seconds;
    EXPECT_EQ(http::parseHttpDateUtc(text), seconds) << "text: " << text;
  }
}

TEST(HttpDate, OnlyTheExactRfc1123FormIsAccepted) {
  for (const char* text : {"", "Tue, 04 Mar 2025 09:15:00 UTC", "Tue, 04 Xyz 2025 09:15:00 GMT",
                           "Tuesday, 04-Mar-25 09:15:00 GMT", "Tue 04 Mar 2025 09:15:00 GMT ",
                           "Tue, 4 Mar 2025 09:15:00 GMT", "Tue, 31 Feb 2025 09:15:00 GMT",
                           "Tue, 04 Mar 2025 24:15:00 GMT", "Tue, 04 Mar 20x5 09:15:00 GMT",
                           "Tue Mar  4 09:15:00 2025"}) {
    // Zero-initialised so that a rejected parse can be seen to leave its output untouched, checked
    // through the year staying 0.
    process::DateTime untouched{};
    EXPECT_FALSE(http::parseHttpDateUtc(text)) << "text: " << text;
    EXPECT_FALSE(http::HTTPDATEUNFORMAT(text, untouched)) << "text: " << text;
    EXPECT_EQ(untouched.date.year, 0);
  }
}

// A local DateTime is formatted as GMT text and parsed back to the same local value, so the local
// offset must be removed and re-applied consistently.
TEST(HttpDate, LocalDateTimesRoundTripThroughGmt) {
  for (int64_t seconds : {int64_t{1741079700}, int64_t{1700000000}, int64_t{1720000000}}) {
    process::DateTime local = process::utcSecondsToLocal(seconds);
    std::string text = http::HTTPDATEFORMAT(local);
    EXPECT_EQ(text, http::formatHttpDateUtc(seconds));
    process::DateTime back;
    ASSERT_TRUE(http::HTTPDATEUNFORMAT(text, back)) << text;
    EXPECT_EQ(back, local) << text;
  }
}

TEST(HttpDate, TheDateHeaderIsTheCurrentSecond) {
  std::string text = http::currentHttpDate();
  auto parsed = http::parseHttpDateUtc(text);
  ASSERT_TRUE(parsed) << text;
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  // Allows two seconds between the header text and the clock read, covering a second boundary
  // crossed during the test.
  EXPECT_LE(std::llabs(*parsed - now), 2);
}

}  // namespace
