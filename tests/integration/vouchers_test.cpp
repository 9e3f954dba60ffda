// Journal vouchers and GL rows over HTTP: the answers of the voucher and row
// endpoints, accounts refused by name, listing, concurrent adds and the stop
// of a service. The voucher rules themselves are tested in-process
// (tests/transactions).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "integration/gl_books.h"

using glbooks::call;
using glbooks::J;
using itest::Server;
using process::Value;

namespace {

using itest::errdoc::kNotFound;

class VoucherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<Server>();
    token_ = server_->login("admin", "tulvo");
    glbooks::makeChart(*server_, token_);
  }
  itest::Response post(const std::string& path, const std::string& body) {
    return call(*server_, token_, path, body);
  }
  std::unique_ptr<Server> server_;
  std::string token_;
};

// A line on a parent account would drop out of every report, and one on a
// mistyped code would make a phantom account: both are refused by name.
TEST_F(VoucherTest, LinesOnAGeneralOrUnknownAccountAreRefusedByName) {
  // The whole body is compared, subsystem and subCode included, so a general account must answer
  // 10005 and an unknown one 10006, each naming the account code.
  EXPECT_EQ(post("/voucheradd", glbooks::twoLines("2024-02-01", "1000", "4000", "250")).body,
            R"({"subSystem":"ZEP","subCode":10005,"description":"Account 1000 is a general account"})");
  EXPECT_EQ(post("/voucheradd", glbooks::twoLines("2024-02-01", "1100", "9999", "250")).body,
            R"({"subSystem":"ZEP","subCode":10006,"description":"Account 9999 not found"})");
  // Neither refused voucher left a GL row behind, so the row listing counts zero.
  EXPECT_EQ(post("/txlist", "{}").json().get("count").asDouble(), 0);
}

// The update keeps voucher code "5" but changes the date, the first account and the amount. The
// get below can then tell replaced lines from appended ones: there are still two items, and the
// first is on 1200.
TEST_F(VoucherTest, UpdateReplacesTheLinesAndDeleteRemovesThemAll) {
  ASSERT_EQ(post("/voucheradd", glbooks::twoLines("2024-02-01", "1100", "4000", "10", "5")).status, 200);
  auto up = post("/voucherupdate", glbooks::twoLines("2024-02-02", "1200", "4000", "30", "5"));
  ASSERT_EQ(up.status, 200) << up.body;
  auto got = post("/voucherget", R"({"journalCode":"GL","voucherCode":"5"})").json().get("data");
  EXPECT_EQ(got.get("txDate").asText(), "2024-02-02");
  EXPECT_EQ(got.get("items").asList().size(), 2u);
  EXPECT_EQ(got.get("items").asList()[0].get("acCode").asText(), "1200");
  // find returning 1 means the body starts with {"ok":true, with ok as the first key right after
  // the opening brace.
  EXPECT_EQ(post("/voucherdelete", R"({"journalCode":"GL","voucherCode":"5"})").body.find("\"ok\":true"), 1u);
  // After the delete, a get of the same code answers with the shared not-found document.
  EXPECT_EQ(post("/voucherget", R"({"journalCode":"GL","voucherCode":"5"})").body, kNotFound);
}

TEST_F(VoucherTest, ListingBackwardWithLimitAndDescriptionFilter) {
  for (int i = 1; i <= 4; ++i) {
    // Four vouchers dated 2024-02-01 to 2024-02-04, each with an empty voucherCode so the server
    // numbers them. Only the one for i == 2 has "special" in the description of its second line.
    std::string body = R"({"journalCode":"GL","voucherCode":"","txDate":"2024-02-0)" + std::to_string(i) +
                       R"(","items":[{"acCode":"1100","dr":1,"cr":0,"description1":"first"},{"acCode":"4000","dr":0,"cr":1,"description1":")" +
                       (i == 2 ? std::string("special") : std::string("plain")) + R"("}]})";
    ASSERT_EQ(post("/voucheradd", body).status, 200);
  }
  // Backward with a limit of 2 gives the two newest codes, highest first: 0000000004, then
  // 0000000003. Each voucher's items carry their seq, starting from 1.
  auto back = post("/voucherlist", R"({"backward":true,"limit":2})").json();
  ASSERT_EQ(back.get("count").asDouble(), 2);
  EXPECT_EQ(back.get("data").asList()[0].get("voucherCode").asText(), "0000000004");
  EXPECT_EQ(back.get("data").asList()[1].get("voucherCode").asText(), "0000000003");
  EXPECT_EQ(back.get("data").asList()[0].get("items").asList()[0].get("seq").asDouble(), 1);
  auto all_back = post("/voucherlist", R"({"backward":true})").json();
  EXPECT_EQ(all_back.get("count").asDouble(), 4);
  // "speC" differs in case from "special" yet matches only voucher 2. The whole voucher comes
  // back, both lines, though only one line holds the text.
  auto desc = post("/voucherlist", R"({"filters":{"desc":"speC"}})").json();
  ASSERT_EQ(desc.get("count").asDouble(), 1);
  EXPECT_EQ(desc.get("data").asList()[0].get("voucherCode").asText(), "0000000002");
  EXPECT_EQ(desc.get("data").asList()[0].get("items").asList().size(), 2u);
}

TEST_F(VoucherTest, RowEndpointsReadAndWriteSingleRows) {
  // Record 0 and a record past the end both answer not-found.
  EXPECT_EQ(post("/txget", R"({"_recordNo":"0"})").body, kNotFound);
  EXPECT_EQ(post("/txget", R"({"_recordNo":"99"})").body, kNotFound);
  // A row added on its own with no voucher around it. The answer carries its assigned _recordNo,
  // and jCcyCode, left out of the request, comes back null.
  auto added = post("/txadd", R"({"acCode":"1100","txDate":"2024-02-01","balance":3,"journalCode":"X"})");
  ASSERT_EQ(added.status, 200) << added.body;
  std::string rec = std::to_string(added.json().get("data").get("_recordNo").asInt());
  EXPECT_TRUE(added.json().get("data").get("jCcyCode").isNull());
  auto up = post("/txupdate", R"({"_recordNo":")" + rec + R"(","balance":4})");
  EXPECT_EQ(up.json().get("data").get("balance").asDouble(), 4);
  // An update with one value that does not fit writes none of the others.
  EXPECT_EQ(post("/txupdate", R"({"_recordNo":")" + rec + R"(","description1":"changed","balance":1e20})").status, 400);
  auto kept = post("/txget", R"({"_recordNo":")" + rec + "\"}").json().get("data");
  EXPECT_EQ(kept.get("description1").asText(), "");
  EXPECT_EQ(kept.get("balance").asDouble(), 4);
  // Deleting marks the row rather than removing it: the get below still finds it, with _isDeleted
  // true.
  EXPECT_EQ(post("/txdelete", R"({"_recordNo":")" + rec + "\"}").status, 200);
  auto got = post("/txget", R"({"_recordNo":")" + rec + "\"}");
  EXPECT_TRUE(got.json().get("data").get("_isDeleted").asBool());
}

// Eight clients post the same voucher until stopped. Each thread appends only to its own vector in
// numbers, so the vectors need no lock, while the shared counters are atomic.
TEST_F(VoucherTest, ConcurrentAddsGetDistinctNumbersAndTheLedgerBalances) {
  std::atomic<bool> stop{false};
  std::vector<std::vector<std::string>> numbers(8);
  std::atomic<int> failures{0};
  std::atomic<int> added{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 8; ++c)
    clients.emplace_back([&, c] {
      while (!stop) {
        auto r = post("/voucheradd", glbooks::twoLines("2024-02-01", "1100", "4000", "1.25"));
        // A failed add is counted and the client keeps going; the waiting loop below ends at the
        // first failure.
        if (r.status != 200) {
          ++failures;
          continue;
        }
        numbers[c].push_back(r.json().get("data").get("voucherCode").asText());
        ++added;
      }
    });
  // Enough adds for the clients to have raced each other many times, or
  // the first failure; the deadline only keeps a stuck server from hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (added < 400 && failures == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(added.load(), 400) << "the clients added too few vouchers before the deadline";
  // stop is raised only after the wait, and every thread is joined before numbers is read, so no
  // vector is still being written while it is merged.
  stop = true;
  for (auto& t : clients) t.join();
  std::set<std::string> all;
  size_t count = 0;
  for (auto& n : numbers) {
    count += n.size();
    all.insert(n.begin(), n.end());
  }
  EXPECT_EQ(failures.load(), 0);
  // The set removes repeated codes, so its size equals the total only if no code was handed out
  // twice; 400 adds with one repeat would leave 399.
  EXPECT_EQ(all.size(), count);
  auto list = post("/voucherlist", "{}").json();
  // The listing holds exactly the successful adds, none lost and none doubled.
  EXPECT_EQ(list.get("count").asDouble(), static_cast<double>(count));
  // Every listed voucher must balance, its debit total equal to its credit total.
  for (const Value& v : list.get("data").asList()) EXPECT_EQ(v.get("dr").asDouble(), v.get("cr").asDouble());
  // Trial balance to the end of the year: the closing figures of the non-general accounts must net
  // to zero, within a small tolerance for floating-point sums.
  auto tb = post("/gldata", R"({"to":"2024-12-31"})").json().get("data");
  double sum = 0;
  for (const Value& e : tb.get("data").asList())
    if (!e.get("isGeneral").asBool()) sum += e.get("cf").asDouble();
  EXPECT_NEAR(sum, 0, 1e-6);
}

// Marks of unfinished writers are kept raised between requests; a server
// stopped by its service manager lowers them, so the next start finds every
// index current without walking it.
TEST_F(VoucherTest, TheTerminateSignalStopsTheServerWithNoWriterMarkLeftRaised) {
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(post("/voucheradd", glbooks::twoLines("2024-02-01", "1100", "4000", "10")).status, 200);
  server_->terminate();
  // Waits up to 10000 ms for the process to exit; both log lines must then be in its output.
  ASSERT_TRUE(server_->waitExit(10000));
  EXPECT_NE(server_->output().find("Terminate signal received!"), std::string::npos) << server_->output();
  EXPECT_NE(server_->output().find("API server stopped."), std::string::npos);
  int indexes = 0;
  // Each .ntx file in the default environment is read at offset 1000. Of the twelve bytes there,
  // the first four must be the expected tag and bytes 8 to 11 must be zero; anything non-zero is
  // reported as a writer left behind.
  for (const auto& entry : std::filesystem::directory_iterator(server_->path("db/default"))) {
    if (entry.path().extension() != ".ntx") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    in.seekg(1000);
    char ext[12] = {};
    in.read(ext, sizeof ext);
    ASSERT_EQ(std::string(ext, 4), "CVN1") << entry.path();
    EXPECT_EQ(std::string(ext + 8, 4), std::string(4, '\0')) << entry.path() << " still has a writer";
    ++indexes;
  }
  // Requiring more than ten index files keeps the loop from passing with nothing checked.
  EXPECT_GT(indexes, 10);
}

}  // namespace
