// Readers see every voucher whole: reports, lists and the GL listing taken
// while writers add, replace and delete multi-line vouchers all balance.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "integration/gl_books.h"

using process::Value;

namespace {

// A balanced voucher of `lines` lines over the chart's detail accounts.
std::string voucherBody(std::mt19937& rng, int lines, const std::string& number) {
  const char* accounts[] = {"1100", "1200", "2000", "4000", "5000"};
  std::string items;
  long total = 0;
  for (int i = 0; i < lines; ++i) {
    // Every line but the last gets 100 plus or minus a random 0 to 89999 cents, and the last line
    // takes -total, so the voucher sums to zero. For example, 500 and -200 leave -300 for the
    // third line.
    long cents = i + 1 < lines ? 100 + static_cast<long>(rng() % 90000) * (rng() % 2 ? 1 : -1) : -total;
    total += cents;
    char amount[32];
    // The amount is printed from the magnitude, so 12345 cents becomes "123.45". Its sign decides
    // whether it goes into dr or cr.
    std::snprintf(amount, sizeof amount, "%ld.%02ld", std::labs(cents) / 100, std::labs(cents) % 100);
    items += std::string(i ? "," : "") + R"({"acCode":")" + accounts[rng() % 5] + R"(","dr":)" +
             (cents > 0 ? amount : "0") + R"(,"cr":)" + (cents < 0 ? amount : "0") + R"(,"description1":"l"})";
  }
  // An empty voucherCode is used for adds, and the writer keeps the code from the answer for later
  // replacements.
  return R"({"journalCode":"GL","voucherCode":")" + number + R"(","txDate":"2024-03-01","items":[)" + items + "]}";
}

// Rounding to whole cents lets sums of decimal amounts be compared exactly as integers.
long centsOf(const Value& v) { return std::lround(v.asDouble() * 100); }

}  // namespace

TEST(AtomicWrites, ReportsAndListsTakenWhileVouchersChangeAllBalance) {
  itest::Server server;
  std::string token = server.login("admin", "tulvo");
  glbooks::makeChart(server, token);
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0}, write_errors{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w)
    writers.emplace_back([&, w] {
      // Fixed seeds give each writer its own repeatable stream of vouchers.
      std::mt19937 rng(static_cast<unsigned>(w + 1));
      std::vector<std::string> mine;
      while (!stop) {
        // A replacement is tried only once the writer has added more than 2 vouchers of its own,
        // so updates always name an existing voucher.
        bool replace = mine.size() > 2 && rng() % 2;
        std::string number = replace ? mine[rng() % mine.size()] : "";
        auto r = glbooks::call(server, token, replace ? "/voucherupdate" : "/voucheradd",
                               voucherBody(rng, 3 + static_cast<int>(rng() % 6), number));
        if (r.status != 200) {
          ++write_errors;
          continue;
        }
        if (!replace) mine.push_back(r.json().get("data").get("voucherCode").asText());
        ++writes;
      }
    });
  // For 6 seconds the reader takes three views while writers run. The cf of detail accounts in the
  // trial balance must sum to zero, each listed voucher must have equal dr and cr, and the GL
  // listing's dr and cr totals must match in magnitude. A voucher seen half-written would break
  // one of them.
  int reports = 0, unbalanced_reports = 0, unbalanced_vouchers = 0, unbalanced_listings = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  while (std::chrono::steady_clock::now() < until) {
    auto tb = glbooks::call(server, token, "/gldata", R"({"to":"2024-12-31"})");
    ASSERT_EQ(tb.status, 200) << tb.body;
    long sum = 0;
    for (const Value& e : tb.json().get("data").get("data").asList())
      if (!e.get("isGeneral").asBool()) sum += centsOf(e.get("cf"));
    unbalanced_reports += sum != 0;
    auto list = glbooks::call(server, token, "/voucherlist", R"({"backward":true,"limit":20})");
    ASSERT_EQ(list.status, 200) << list.body;
    for (const Value& v : list.json().get("data").asList()) unbalanced_vouchers += centsOf(v.get("dr")) != centsOf(v.get("cr"));
    auto gl = glbooks::call(server, token, "/gllist", R"({"to":"2024-12-31"})");
    ASSERT_EQ(gl.status, 200) << gl.body;
    long dr = 0, cr = 0;
    for (const Value& account : gl.json().get("data").get("data").asList())
      for (const auto& [currency, section] : account.get("journals").asMap()) {
        dr += centsOf(section.get("dr"));
        cr += centsOf(section.get("cr"));
      }
    unbalanced_listings += std::labs(dr) != std::labs(cr);
    ++reports;
  }
  stop = true;
  for (auto& t : writers) t.join();
  // Minimum counts of writes and reports make sure the balance checks ran against real concurrent
  // change.
  EXPECT_GT(writes.load(), 20);
  EXPECT_EQ(write_errors.load(), 0);
  EXPECT_GT(reports, 5);
  EXPECT_EQ(unbalanced_reports, 0) << "of " << reports;
  EXPECT_EQ(unbalanced_vouchers, 0);
  EXPECT_EQ(unbalanced_listings, 0);
}
