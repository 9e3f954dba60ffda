// Journal vouchers and GL rows over HTTP: balance, numbering, dropped lines,
// the lock date, listing, atomicity and concurrent adds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "integration/gl_books.h"

using glbooks::call;
using glbooks::J;
using itest::Server;
using process::Value;

namespace {

using itest::errdoc::kInvalidRequest;
using itest::errdoc::kLockDate;
using itest::errdoc::kNotFound;
using itest::errdoc::kOutOfBalance;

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

TEST_F(VoucherTest, BalanceIsJudgedAtTheDecimalsTheAmountsCarry) {
  struct Case {
    const char* items;
    bool balances;
  } cases[] = {
      {R"([{"acCode":"1100","dr":0.1,"cr":0,"description1":"a"},{"acCode":"1200","dr":0.2,"cr":0,"description1":"b"},
           {"acCode":"4000","dr":0,"cr":0.3,"description1":"c"}])", true},
      {R"([{"acCode":"1100","dr":0.001,"cr":0,"description1":"a"},{"acCode":"4000","dr":0,"cr":0,"description1":"b"}])",
       false},
      {R"([{"acCode":"1100","dr":"12.50","cr":0,"description1":"a"},{"acCode":"4000","dr":0,"cr":"12.5","description1":"b"}])",
       true},
      // Balanced as sent, but stored at two decimals 100.00 / -33.33 x 3.
      {R"([{"acCode":"1100","dr":100,"cr":0,"description1":"a"},{"acCode":"4000","dr":0,"cr":33.333,"description1":"b"},
           {"acCode":"4000","dr":0,"cr":33.334,"description1":"c"},{"acCode":"4000","dr":0,"cr":33.333,"description1":"d"}])",
       false},
      // Stored 0.00, 0.00, -0.01.
      {R"([{"acCode":"1100","dr":0.004,"cr":0,"description1":"a"},{"acCode":"1200","dr":0.004,"cr":0,"description1":"b"},
           {"acCode":"4000","dr":0,"cr":0.008,"description1":"c"}])", false},
  };
  for (const Case& c : cases) {
    auto r = post("/voucheradd", std::string(R"({"journalCode":"GL","voucherCode":"","txDate":"2024-02-01","items":)") +
                                     c.items + "}");
    if (c.balances) EXPECT_EQ(r.status, 200) << c.items << r.body;
    else EXPECT_EQ(r.body, kOutOfBalance) << c.items;
  }
}

// Amounts of up to four decimals, each voucher balanced as sent: whatever
// the server accepts must balance as stored, and a refused voucher leaves
// nothing behind.
TEST_F(VoucherTest, RandomVouchersOfUpToFourDecimalsAreRefusedOrStoredBalanced) {
  std::mt19937 rng(20241214);
  auto text = [](int64_t ten_thousandths) {  // "12.5", "-0.0034", "7"
    std::string sign = ten_thousandths < 0 ? "-" : "";
    int64_t a = std::llabs(ten_thousandths);
    std::string frac = std::to_string(10000 + a % 10000).substr(1);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    return sign + std::to_string(a / 10000) + (frac.empty() ? "" : "." + frac);
  };
  int accepted = 0, refused = 0;
  for (int v = 0; v < 60; ++v) {
    int lines = 2 + static_cast<int>(rng() % 5);
    std::vector<int64_t> amounts;
    int64_t sum = 0;
    for (int i = 0; i + 1 < lines; ++i) {
      int64_t unit = std::vector<int64_t>{1, 10, 100, 1000, 10000}[rng() % 5];  // four to no decimals
      int64_t a = (static_cast<int64_t>(rng() % 2000001) - 1000000) / unit * unit;
      amounts.push_back(a);
      sum += a;
    }
    amounts.push_back(-sum);
    std::string items;
    for (int64_t a : amounts) {
      std::string dr = a >= 0 ? text(a) : "0", cr = a >= 0 ? "0" : text(-a);
      items += std::string(items.empty() ? "" : ",") + R"({"acCode":"1100","dr":)" + dr + R"(,"cr":)" + cr +
               R"(,"description1":"x"})";
    }
    std::string number = "R" + std::to_string(v);
    auto r = post("/voucheradd", R"({"journalCode":"GL","voucherCode":")" + number +
                                     R"(","txDate":"2024-02-01","items":[)" + items + "]}");
    auto got = post("/voucherget", R"({"journalCode":"GL","voucherCode":")" + number + "\"}");
    if (r.status == 200) {
      ++accepted;
      int64_t cents = 0;
      for (const Value& line : got.json().get("data").get("items").asList())
        cents += std::llround(line.get("balance").asDouble() * 100);
      EXPECT_EQ(cents, 0) << items;
    } else {
      ++refused;
      EXPECT_EQ(r.body, kOutOfBalance) << items;
      EXPECT_EQ(got.body, kNotFound) << items;
    }
  }
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}

// A line on a parent account would drop out of every report, and one on a
// mistyped code would make a phantom account: both are refused by name.
TEST_F(VoucherTest, LinesOnAGeneralOrUnknownAccountAreRefusedByName) {
  EXPECT_EQ(post("/voucheradd", glbooks::twoLines("2024-02-01", "1000", "4000", "250")).body,
            R"({"subSystem":"ZEP","subCode":10005,"description":"Account 1000 is a general account"})");
  EXPECT_EQ(post("/voucheradd", glbooks::twoLines("2024-02-01", "1100", "9999", "250")).body,
            R"({"subSystem":"ZEP","subCode":10006,"description":"Account 9999 not found"})");
  EXPECT_EQ(post("/txlist", "{}").json().get("count").asDouble(), 0);
}

TEST_F(VoucherTest, CodesLongerThanTheirFieldsAreRefusedNotCutIntoAnotherCode) {
  ASSERT_EQ(post("/voucheradd", glbooks::twoLines("2024-02-01", "1100", "4000", "10", "1")).status, 200);
  auto lines = [](const std::string& extra) {
    return R"({"journalCode":"GL","voucherCode":"1","txDate":"2024-02-01","items":[{"acCode":"1100","dr":10,"cr":0,)"
           R"("description1":"a"},{"dr":0,"cr":10,"description1":"b",)" + extra + "}]}";
  };
  struct Case {
    const char* path;
    std::string body;
  } cases[] = {
      {"/voucheradd", glbooks::twoLines("2024-02-01", "100000000001", "4000", "10")},
      {"/voucheradd", lines(R"("acCode":"4000","ccyCode":"USDX")")},
      {"/voucheradd", R"({"journalCode":"ABCDEFGHIJKLMNOP","voucherCode":"","items":[]})"},
      {"/voucherupdate", lines(R"("acCode":"40000000000")")},
      {"/voucherupdate", lines(R"("acCode":"4000","ccyCode":"HKDX")")},
      {"/txadd", R"({"acCode":"100000000001","txDate":"2024-02-01","balance":3})"},
      {"/txadd", R"({"acCode":"1100","ccyCode":"USDX","balance":3})"},
      {"/txadd", R"({"acCode":"1100","journalCode":"ABCDEFGHIJKLMNOP","balance":3})"},
      {"/txadd", R"({"acCode":"1100","voucherCode":"12345678901","balance":3})"},
      {"/txupdate", R"({"_recordNo":"1","acCode":"100000000001"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(post(c.path, c.body).body, kInvalidRequest) << c.path << " " << c.body;
  auto rows = post("/txlist", "{}").json().get("data");
  ASSERT_EQ(rows.asList().size(), 2u);
  EXPECT_EQ(rows.asList()[0].get("acCode").asText(), "1100");
  EXPECT_EQ(rows.asList()[1].get("acCode").asText(), "4000");
  EXPECT_EQ(rows.asList()[1].get("ccyCode").asText(), "");
}

TEST_F(VoucherTest, DateTextsThatAreNoDatesAreRefusedAndStoreNothing) {
  const std::string kInvalidDate = R"({"subSystem":"API","subCode":10002,"description":"Invalid date"})";
  ASSERT_EQ(post("/voucheradd", glbooks::twoLines("2024-02-01", "1100", "4000", "10", "1")).status, 200);
  for (const char* date : {"2023-02-29", "2024-13-01", "2024-3-5", "31/12/2024"}) {
    EXPECT_EQ(post("/voucheradd", glbooks::twoLines(date, "1100", "4000", "10", "2")).body, kInvalidDate) << date;
    EXPECT_EQ(post("/voucherupdate", glbooks::twoLines(date, "1100", "4000", "10", "1")).body, kInvalidDate) << date;
    EXPECT_EQ(post("/txadd", std::string(R"({"acCode":"1100","balance":3,"txDate":")") + date + "\"}").body,
              kInvalidDate) << date;
    EXPECT_EQ(post("/txupdate", std::string(R"({"_recordNo":"1","luDate":")") + date + "\"}").body, kInvalidDate)
        << date;
  }
  EXPECT_EQ(post("/voucheradd", R"({"journalCode":"GL","voucherCode":"3","txDate":"2024-02-01","items":[
      {"acCode":"1100","dr":1,"cr":0,"description1":"a","postedDate":"2024-02-30"},
      {"acCode":"4000","dr":0,"cr":1,"description1":"b"}]})").body, kInvalidDate);
  auto rows = post("/txlist", "{}").json().get("data");
  ASSERT_EQ(rows.asList().size(), 2u);
  EXPECT_EQ(rows.asList()[0].get("txDate").asText(), "2024-02-01");
  EXPECT_EQ(rows.asList()[0].get("luDate").asText(), "    -  -  ");
  // An empty text still means no date where a row may have none.
  EXPECT_EQ(post("/txupdate", R"({"_recordNo":"1","postedDate":""})").status, 200);
}

TEST_F(VoucherTest, AllocatedNumbersSkipNumbersAlreadyTaken) {
  ASSERT_EQ(post("/voucheradd", glbooks::twoLines("2024-02-01", "1100", "4000", "10", "0000000002")).status, 200);
  auto first = post("/voucheradd", glbooks::twoLines("2024-02-01", "1100", "4000", "10"));
  auto second = post("/voucheradd", glbooks::twoLines("2024-02-01", "1100", "4000", "10"));
  EXPECT_EQ(first.json().get("data").get("voucherCode").asText(), "0000000001");
  EXPECT_EQ(second.json().get("data").get("voucherCode").asText(), "0000000003");
  // A sent one-digit number is stored as sent and twice is refused.
  EXPECT_EQ(post("/voucheradd", glbooks::twoLines("2024-02-01", "1100", "4000", "10", "7")).json().get("data").get(
                "voucherCode").asText(),
            "7");
  EXPECT_EQ(post("/voucheradd", glbooks::twoLines("2024-02-01", "1100", "4000", "10", "7")).body,
            itest::errdoc::kAlreadyExists);
}

// The journal counter is not flushed to the device on its own, so a power
// loss can leave it behind the vouchers that were: new numbers must still be
// free ones.
TEST_F(VoucherTest, ACounterSetBackGivesNumbersPastTheVouchersThatHoldThem) {
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(post("/voucheradd", glbooks::twoLines("2024-02-01", "1100", "4000", "10")).status, 200);
  ASSERT_EQ(post("/numupdate", R"({"type":"J","group":"GL","last":1})").status, 200);
  auto next = post("/voucheradd", glbooks::twoLines("2024-02-01", "1100", "4000", "10"));
  EXPECT_EQ(next.json().get("data").get("voucherCode").asText(), "0000000004");
}

TEST_F(VoucherTest, ZeroLinesAreDroppedButCommentLinesStay) {
  auto r = post("/voucheradd", R"({"journalCode":"GL","voucherCode":"","txDate":"2024-02-01","items":[
      {"acCode":"1100","dr":5,"cr":0,"description1":"a"},{"acCode":"1200","dr":0,"cr":0,"description1":"zero"},
      {"acCode":"C","dr":0,"cr":0,"description1":"a note"},{"acCode":"4000","dr":0,"cr":5,"description1":"b"}]})");
  ASSERT_EQ(r.status, 200) << r.body;
  Value items = r.json().get("data").get("items");
  ASSERT_EQ(items.asList().size(), 3u);
  Value note = items.asList()[1];
  EXPECT_EQ(note.get("acCode").asText(), "C");
  EXPECT_FALSE(note.has("dr"));
  EXPECT_EQ(note.get("seq").asDouble(), 2);
}

TEST_F(VoucherTest, TheLockDateRefusesAddUpdateAndDelete) {
  ASSERT_EQ(post("/voucheradd", glbooks::twoLines("2024-01-31", "1100", "4000", "10", "1")).status, 200);
  ASSERT_EQ(post("/voucheradd", glbooks::twoLines("2024-03-31", "1100", "4000", "10", "2")).status, 200);
  auto lock = post("/updatelockdate", R"({"lockDate":"2024-01-31"})");
  ASSERT_EQ(lock.status, 200) << lock.body;
  EXPECT_EQ(post("/voucheradd", glbooks::twoLines("2024-01-31", "1100", "4000", "10", "3")).body, kLockDate);
  // Update refused when the new date is locked, and when only the stored one is.
  EXPECT_EQ(post("/voucherupdate", glbooks::twoLines("2024-01-15", "1100", "4000", "20", "2")).body, kLockDate);
  EXPECT_EQ(post("/voucherupdate", glbooks::twoLines("2024-02-15", "1100", "4000", "20", "1")).body, kLockDate);
  EXPECT_EQ(post("/voucherdelete", R"({"journalCode":"GL","voucherCode":"1"})").body, kLockDate);
  // Row writes honour it too.
  EXPECT_EQ(post("/txadd", R"({"acCode":"1100","txDate":"2024-01-02","balance":1})").body, kLockDate);
  // Nothing changed: voucher 1 still has its two lines of 10.
  auto got = post("/voucherget", R"({"journalCode":"GL","voucherCode":"1"})");
  EXPECT_EQ(got.json().get("data").get("dr").asDouble(), 10);
  // Lower-case codes do not find an upper-case voucher.
  EXPECT_EQ(post("/voucherupdate", R"({"journalCode":"gl","voucherCode":"2","txDate":"2024-05-01","items":[]})").body,
            kNotFound);
}

TEST_F(VoucherTest, UpdateReplacesTheLinesAndDeleteRemovesThemAll) {
  ASSERT_EQ(post("/voucheradd", glbooks::twoLines("2024-02-01", "1100", "4000", "10", "5")).status, 200);
  auto up = post("/voucherupdate", glbooks::twoLines("2024-02-02", "1200", "4000", "30", "5"));
  ASSERT_EQ(up.status, 200) << up.body;
  auto got = post("/voucherget", R"({"journalCode":"GL","voucherCode":"5"})").json().get("data");
  EXPECT_EQ(got.get("txDate").asText(), "2024-02-02");
  EXPECT_EQ(got.get("items").asList().size(), 2u);
  EXPECT_EQ(got.get("items").asList()[0].get("acCode").asText(), "1200");
  EXPECT_EQ(post("/voucherdelete", R"({"journalCode":"GL","voucherCode":"5"})").body.find("\"ok\":true"), 1u);
  EXPECT_EQ(post("/voucherget", R"({"journalCode":"GL","voucherCode":"5"})").body, kNotFound);
}

TEST_F(VoucherTest, ListingBackwardWithLimitAndDescriptionFilter) {
  for (int i = 1; i <= 4; ++i) {
    std::string body = R"({"journalCode":"GL","voucherCode":"","txDate":"2024-02-0)" + std::to_string(i) +
                       R"(","items":[{"acCode":"1100","dr":1,"cr":0,"description1":"first"},{"acCode":"4000","dr":0,"cr":1,"description1":")" +
                       (i == 2 ? std::string("special") : std::string("plain")) + R"("}]})";
    ASSERT_EQ(post("/voucheradd", body).status, 200);
  }
  auto back = post("/voucherlist", R"({"backward":true,"limit":2})").json();
  ASSERT_EQ(back.get("count").asDouble(), 2);
  EXPECT_EQ(back.get("data").asList()[0].get("voucherCode").asText(), "0000000004");
  EXPECT_EQ(back.get("data").asList()[1].get("voucherCode").asText(), "0000000003");
  EXPECT_EQ(back.get("data").asList()[0].get("items").asList()[0].get("seq").asDouble(), 1);
  auto all_back = post("/voucherlist", R"({"backward":true})").json();
  EXPECT_EQ(all_back.get("count").asDouble(), 4);
  auto desc = post("/voucherlist", R"({"filters":{"desc":"speC"}})").json();
  ASSERT_EQ(desc.get("count").asDouble(), 1);
  EXPECT_EQ(desc.get("data").asList()[0].get("voucherCode").asText(), "0000000002");
  EXPECT_EQ(desc.get("data").asList()[0].get("items").asList().size(), 2u);
}

TEST_F(VoucherTest, RowEndpointsReadAndWriteSingleRows) {
  EXPECT_EQ(post("/txget", R"({"_recordNo":"0"})").body, kNotFound);
  EXPECT_EQ(post("/txget", R"({"_recordNo":"99"})").body, kNotFound);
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
  EXPECT_EQ(post("/txdelete", R"({"_recordNo":")" + rec + "\"}").status, 200);
  auto got = post("/txget", R"({"_recordNo":")" + rec + "\"}");
  EXPECT_TRUE(got.json().get("data").get("_isDeleted").asBool());
}

TEST_F(VoucherTest, MissingRateLeavesNothingWritten) {
  Value env = J(R"({"startOfYear":"2024-01-01","endOfYear":"2024-12-31","acEarning":"3000",
      "multiCurrency":true,"baseCurrency":"HKD","useSysExRate":true})");
  env.set("envId", glbooks::defaultEnv());
  ASSERT_EQ(server_->post("/environmentupdate", env, token_).status, 200);
  auto r = post("/voucheradd", R"({"journalCode":"GL","voucherCode":"9","txDate":"2024-02-01","items":[
      {"acCode":"1100","ccyCode":"EUR","dr":10,"cr":0,"description1":"a"},
      {"acCode":"4000","ccyCode":"EUR","dr":0,"cr":10,"description1":"b"}]})");
  EXPECT_EQ(r.body, R"x({"subSystem":"ZEP","subCode":10000,"description":"Exchange rate for EUR not found. (GL 9)"})x");
  EXPECT_EQ(post("/voucherget", R"({"journalCode":"GL","voucherCode":"9"})").body, kNotFound);
  EXPECT_EQ(post("/txlist", "{}").json().get("count").asDouble(), 0);
}

TEST_F(VoucherTest, MoreThan999LinesAreRefused) {
  std::string items;
  for (int i = 0; i < 1000; ++i) items += std::string(i ? "," : "") + R"({"acCode":"1100","dr":1,"cr":0,"description1":"x"})";
  items += R"(,{"acCode":"4000","dr":0,"cr":1000,"description1":"x"})";
  auto r = post("/voucheradd", R"({"journalCode":"GL","voucherCode":"","txDate":"2024-02-01","items":[)" + items + "]}");
  EXPECT_EQ(r.body, kInvalidRequest);
}

TEST_F(VoucherTest, ConcurrentAddsGetDistinctNumbersAndTheLedgerBalances) {
  std::atomic<bool> stop{false};
  std::vector<std::vector<std::string>> numbers(8);
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 8; ++c)
    clients.emplace_back([&, c] {
      while (!stop) {
        auto r = post("/voucheradd", glbooks::twoLines("2024-02-01", "1100", "4000", "1.25"));
        if (r.status != 200) {
          ++failures;
          continue;
        }
        numbers[c].push_back(r.json().get("data").get("voucherCode").asText());
      }
    });
  std::this_thread::sleep_for(std::chrono::seconds(20));
  stop = true;
  for (auto& t : clients) t.join();
  std::set<std::string> all;
  size_t count = 0;
  for (auto& n : numbers) {
    count += n.size();
    all.insert(n.begin(), n.end());
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(all.size(), count);
  auto list = post("/voucherlist", "{}").json();
  EXPECT_EQ(list.get("count").asDouble(), static_cast<double>(count));
  for (const Value& v : list.get("data").asList()) EXPECT_EQ(v.get("dr").asDouble(), v.get("cr").asDouble());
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
  ASSERT_TRUE(server_->waitExit(10000));
  EXPECT_NE(server_->output().find("Terminate signal received!"), std::string::npos) << server_->output();
  EXPECT_NE(server_->output().find("API server stopped."), std::string::npos);
  int indexes = 0;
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
  EXPECT_GT(indexes, 10);
}

}  // namespace
