// Writers and report readers at once on one environment: no write is refused
// because reports are running or the machine is busy, and every report sees
// each write wholly or not at all. Prints its figures (writes, refused
// writes, unbalanced reads, latency percentiles); CORVANE_BUSY_SECONDS sets
// how long it runs (default 10), CORVANE_BUSY_LOCK_WAIT the server's
// "busyLockWait" (0 measures writers that give up after the usual budget).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "integration/statement_books.h"
#include "integration/server.h"

using process::Value;
using statementbooks::Books;
using statementbooks::plain;
using statementbooks::voucher;

namespace {

using Clock = std::chrono::steady_clock;

struct Latencies {
  std::mutex mutex;  // guards ms
  std::vector<double> ms;
  void add(Clock::time_point start) {
    double v = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::lock_guard lock(mutex);
    ms.push_back(v);
  }
  double percentile(double p) {
    std::lock_guard lock(mutex);
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, static_cast<size_t>(p * static_cast<double>(ms.size())))];
  }
};

TEST(BusyBooks, EightWritersAndFourReportReadersNoWriteRefusedNoReadHalfDone) {
  Value config = Value::map();
  if (const char* wait = std::getenv("CORVANE_BUSY_LOCK_WAIT"))
    config.set("busyLockWait", Value::integer(std::atoi(wait)));
  itest::Server server(config);
  std::string admin = server.login("admin", "tulvo");
  Books b{server, admin, "busy"};
  b.create();
  b.chart({{"1000", "Cash", "", "A", " ", ""},
           {"3000", "Retained", "", "C", " ", ""},
           {"4000", "Sales", "", "I", " ", ""},
           {"5000", "Rent", "", "E", " ", ""}});
  b.settings(R"("startOfYear":"2024-01-01","endOfYear":"2024-12-31","acEarning":"3000","multiCurrency":false,
      "baseCurrency":"USD")");
  const char* env_seconds = std::getenv("CORVANE_BUSY_SECONDS");
  double seconds = env_seconds ? std::atof(env_seconds) : 10;
  Clock::time_point end =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));

  std::atomic<int> writes{0}, refused{0}, write_errors{0}, reads{0}, unbalanced{0}, read_errors{0};
  std::mutex first_error_mutex;  // guards first_error
  std::string first_error;
  auto note = [&](std::atomic<int>& counter, const std::string& what) {
    ++counter;
    std::lock_guard lock(first_error_mutex);
    if (first_error.empty()) first_error = what;
  };
  Latencies write_ms, read_ms;

  // Each writer adds a voucher, then updates it to other amounts and a third
  // line, over and over; every voucher balances.
  auto writer = [&](int w) {
    int n = 0;
    while (Clock::now() < end) {
      std::string amount = std::to_string(10 + (w * 7 + n++) % 90);
      std::string date = "2024-0" + std::to_string(1 + n % 3) + "-1" + std::to_string(w % 10);
      Clock::time_point start = Clock::now();
      std::string journal = "W" + std::to_string(w);
      itest::Response added =
          b.post("/voucheradd", voucher(journal, date, {plain("1000", amount, "0"), plain("4000", "0", amount)}));
      write_ms.add(start);
      ++writes;
      if (added.status != 200) {
        note(added.body.find("Lock failed") != std::string::npos ? refused : write_errors, added.body);
        continue;
      }
      std::string number = added.json().get("data").get("voucherCode").asText();
      std::string body = voucher(journal, date,
                                 {plain("1000", amount, "0"), plain("5000", "3", "0"), plain("4000", "0", amount),
                                  plain("1000", "0", "3")});
      body.replace(body.find(R"("voucherCode":"")"), 16, R"("voucherCode":")" + number + "\"");
      start = Clock::now();
      itest::Response updated = b.post("/voucherupdate", body);
      write_ms.add(start);
      ++writes;
      if (updated.status != 200)
        note(updated.body.find("Lock failed") != std::string::npos ? refused : write_errors, updated.body);
    }
  };
  // Two readers ask for the GL data and check that the detail accounts sum
  // to zero (a voucher seen in part would not); two download trial balances.
  auto reader = [&](int r) {
    while (Clock::now() < end) {
      Clock::time_point start = Clock::now();
      if (r % 2 == 0) {
        itest::Response d = b.post("/gldata", R"({"type":"","from":"2024-02-01","to":"2024-03-31"})");
        read_ms.add(start);
        ++reads;
        if (d.status != 200) {
          note(read_errors, d.body);
          continue;
        }
        double bf = 0, period = 0;
        for (const Value& e : d.json().get("data").get("data").asList()) {
          if (e.get("isGeneral").asBool()) continue;
          bf += e.get("bf").asDouble();
          period += e.get("period").asDouble();
        }
        if (std::abs(bf) > 0.005 || std::abs(period) > 0.005) note(unbalanced, d.body.substr(0, 300));
      } else {
        itest::Response tb = server.request("GET", "/api/downloadtb?token=" + admin + "&env=" + b.envId() +
                                                         "&from=2024-02-01&to=2024-03-31&unposted");
        read_ms.add(start);
        ++reads;
        if (tb.status != 200) note(read_errors, tb.body.substr(0, 300));
      }
    }
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < 8; ++w) threads.emplace_back(writer, w);
  for (int r = 0; r < 4; ++r) threads.emplace_back(reader, r);
  for (std::thread& t : threads) t.join();

  std::printf("busy books, %.0f s: %d writes, %d refused, %d other write errors; %d reads, %d unbalanced, %d read "
              "errors; writer p50 %.0f ms p99 %.0f ms; reader p50 %.0f ms p99 %.0f ms\n",
              seconds, writes.load(), refused.load(), write_errors.load(), reads.load(), unbalanced.load(),
              read_errors.load(), write_ms.percentile(0.5), write_ms.percentile(0.99), read_ms.percentile(0.5),
              read_ms.percentile(0.99));
  EXPECT_GT(writes.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(refused.load(), 0) << first_error;
  EXPECT_EQ(write_errors.load(), 0) << first_error;
  EXPECT_EQ(unbalanced.load(), 0) << first_error;
  EXPECT_EQ(read_errors.load(), 0) << first_error;
}

}  // namespace
