// GL data figures that must come out exact whatever the chart looks like:
// general accounts count every detail account below them once, accounts
// deleted while they carry lines stay in the result, and lines without a
// currency count in the base currency.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "integration/env_tables.h"
#include "integration/sheet_dump.h"
#include "integration/suites.h"

using itest::J;
using process::Value;

namespace {

// The "/accountadd" body of an account.
std::string account(const std::string& code, const std::string& name, const std::string& type = "A",
                    const std::string& general_flag = " ", const std::string& parent = "", int level = 1) {
  return R"({"acCode":")" + code + R"(","acName1":")" + name + R"(","acType":")" + type + R"(","isGeneral":")" +
         general_flag + R"(","general":")" + parent + R"(","level":)" + std::to_string(level) + "}";
}

const std::string kRetained = account("3000", "Retained", "C");
const std::string kPayables = account("2000", "Payables", "L");

class GlDataExact : public itest::EnvironmentPerTest {
 protected:
  void accounts(std::initializer_list<std::string> list) {
    for (const std::string& a : list) ASSERT_EQ(call("/accountadd", a).status, 200) << a;
  }
  void settings(const std::string& extra) {
    Value env = J(R"({"startOfYear":"2024-01-01","endOfYear":"2024-12-31","acEarning":"3000"})" );
    Value more = J(extra);
    for (const auto& [k, v] : more.asMap()) env.set(k, v);
    env.set("envId", env_id_);
    ASSERT_EQ(server_->post("/environmentupdate", env, admin_).status, 200);
  }
  void voucher(const std::string& dr, const std::string& cr, const std::string& amount) {
    auto r = call("/voucheradd", R"({"journalCode":"GL","voucherCode":"","txDate":"2024-03-10","items":[{"acCode":")" +
                                     dr + R"(","dr":)" + amount + R"(,"cr":0,"description1":"d"},{"acCode":")" + cr +
                                     R"(","dr":0,"cr":)" + amount + R"(,"description1":"c"}]})");
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // Cash 1100, Bank 1200 and Petty 1300 debited 100, 30 and 7 against
  // Payables 2000 on 10 March 2024.
  void threeAssetsOnCredit() {
    accounts({account("1100", "Cash"), account("1200", "Bank"), account("1300", "Petty"), kPayables, kRetained});
    settings("{}");
    voucher("1100", "2000", "100");
    voucher("1200", "2000", "30");
    voucher("1300", "2000", "7");
  }
  // "code:cf" of every entry, with "(deleted)" after a deleted one.
  std::string closing(const std::string& body = R"({"type":"","from":"2024-03-01","to":"2024-03-31"})") {
    auto r = call("/gldata", body);
    EXPECT_EQ(r.status, 200) << r.body;
    std::string out;
    for (const Value& e : r.json().get("data").get("data").asList()) {
      char buf[100];
      std::snprintf(buf, sizeof buf, "%s:%g%s ", e.get("acCode").asText().c_str(), e.get("cf").asDouble(),
                    e.get("isDeleted").isNull() ? "" : "(deleted)");
      out += buf;
    }
    return out;
  }
  // Rebuilds the indexes (packing every table) and waits for the task to end.
  void rebuild() {
    auto r = call("/rebuildindexes", "{}");
    ASSERT_EQ(r.status, 200) << r.body;
    Value id = r.json().get("data").asList()[0].get("id");
    for (int i = 0; i < 200; ++i) {
      Value listed = server_->post("/tasklist", Value::list({id}), admin_).json().get("data");
      if (listed.asList()[0].get("status").asInt() != 0) {
        ASSERT_EQ(listed.asList()[0].get("status").asInt(), 1);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "rebuild still running";
  }
};

TEST_F(GlDataExact, AGeneralAccountSortingAfterItsDescendantCountsItOnce) {
  accounts({account("1", "Assets", "A", "Y"), account("1Z", "Other assets", "A", "Y", "1", 2),
            account("1100", "Cash", "A", " ", "1", 2), account("1200", "Deposit", "A", " ", "1Z", 3), kPayables,
            kRetained});
  settings("{}");
  voucher("1200", "2000", "150");
  voucher("1100", "2000", "50");
  EXPECT_EQ(closing(), "1:200 1100:50 1200:150 1Z:150 2000:-200 ");
}

TEST_F(GlDataExact, AnAccountDeletedWithLinesStaysMarkedSoTheTrialBalanceStillSumsToZero) {
  accounts({account("1", "Assets", "A", "Y"), account("1100", "Cash", "A", " ", "1", 2),
            account("1200", "Bank", "A", " ", "1", 2), account("2100", "Unused", "L"), kPayables, kRetained});
  settings("{}");
  voucher("1100", "2000", "100");
  voucher("1200", "2000", "30");
  for (const char* code : {"2000", "2100", "1", "1200"})
    ASSERT_EQ(call("/accountdelete", std::string(R"({"acCode":")") + code + "\"}").status, 200) << code;
  // The deleted general account still adds up its accounts; the deleted
  // account without lines stays out, even with zero accounts included.
  EXPECT_EQ(closing(), "1:130(deleted) 1100:100 1200:30(deleted) 2000:-130(deleted) ");
  EXPECT_EQ(closing(R"({"type":"","from":"2024-03-01","to":"2024-03-31","includesZero":true})"),
            "1:130(deleted) 1100:100 1200:30(deleted) 2000:-130(deleted) 3000:0 ");
  // Lines after the reported window keep nothing in.
  EXPECT_EQ(closing(R"({"type":"","from":"2024-01-01","to":"2024-02-29","includesZero":true})"), "1100:0 3000:0 ");
  // Added again, the code is the live account's, listed once.
  accounts({kPayables});
  EXPECT_EQ(closing(), "1:130(deleted) 1100:100 1200:30(deleted) 2000:-130 ");
}

TEST_F(GlDataExact, LinesOfAnAccountWithoutAnyChartRecordStayMarkedDeleted) {
  threeAssetsOnCredit();
  // A comment line carries a code no account has, yet it is no account's line.
  auto added = call("/voucheradd", R"({"journalCode":"GL","voucherCode":"","txDate":"2024-03-10","items":[
      {"acCode":"1100","dr":1,"cr":0,"description1":"d"},{"acCode":"2000","dr":0,"cr":1,"description1":"c"},{"acCode":"C","dr":0,"cr":0,"description1":"note"}]})");
  ASSERT_EQ(added.status, 200) << added.body;
  for (const char* code : {"1200", "1300"})
    ASSERT_EQ(call("/accountdelete", std::string(R"({"acCode":")") + code + "\"}").status, 200) << code;
  // The rebuild packs the chart: the deleted records are gone, their lines
  // are not. The lines stay reported under their codes, in code order.
  rebuild();
  EXPECT_EQ(closing(R"({"type":"","from":"2024-03-01","to":"2024-03-31","includesZero":true})"),
            "1100:101 1200:30(deleted) 1300:7(deleted) 2000:-138 3000:0 ");
  auto r = call("/gldata", R"({"type":"","from":"2024-03-01","to":"2024-03-31"})");
  const Value& bank = r.json().get("data").get("data").asList()[1];
  EXPECT_EQ(bank.get("acName1").asText(), "");
  EXPECT_EQ(bank.get("general").asText(), "");
  // An account added again under the code takes its lines back.
  accounts({account("1200", "Bank")});
  EXPECT_EQ(closing(), "1100:101 1200:30 1300:7(deleted) 2000:-138 ");
}

TEST_F(GlDataExact, TheListingShowsTheLinesOfDeletedAndChartlessAccountsAndBalances) {
  threeAssetsOnCredit();
  // 1300 loses its chart record in the rebuild; 1200 keeps a deleted one.
  ASSERT_EQ(call("/accountdelete", R"({"acCode":"1300"})").status, 200);
  rebuild();
  ASSERT_EQ(call("/accountdelete", R"({"acCode":"1200"})").status, 200);

  auto r = call("/gllist", R"({"fromDate":"2024-03-01","toDate":"2024-03-31"})");
  ASSERT_EQ(r.status, 200) << r.body;
  std::string listed;
  double total = 0;
  for (const Value& a : r.json().get("data").get("data").asList()) {
    listed += a.get("acCode").asText() + "/" + a.get("acName1").asText() +
              (a.get("isDeleted").isNull() ? "" : "(deleted)") + " ";
    for (const auto& [ccy, s] : a.get("journals").asMap())
      total += s.get("bf").asDouble() + s.get("dr").asDouble() - s.get("cr").asDouble();
  }
  EXPECT_EQ(listed, "1100/Cash 1200/Bank(deleted) 1300/(deleted) 2000/Payables ");
  EXPECT_EQ(total, 0);
  // A range that holds only the account without a record lists it alone.
  r = call("/gllist", R"({"fromAcCode":"1250","toAcCode":"1300"})");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(r.json().get("data").get("data").asList().size(), 1u) << r.body;
  EXPECT_EQ(r.json().get("data").get("data").asList()[0].get("acCode").asText(), "1300");

  // The activity report is laid out from the same walk.
  if (!itest::openpyxlAvailable()) GTEST_SKIP() << "/usr/bin/python3 cannot import openpyxl";
  auto xlsx = server_->request("GET", "/api/downloadactvtyrpt?token=" + admin_ + "&env=" + env_id_ +
                                          "&from=2024-03-01&to=2024-03-31");
  ASSERT_EQ(xlsx.status, 200) << xlsx.body.substr(0, 300);
  std::string dump = itest::sheetDump(xlsx.body, server_->dir(), "activity-deleted");
  for (const char* cell : {"3=\"1200\"  4=\"Bank\"", "3=\"1300\""})
    EXPECT_NE(dump.find(cell), std::string::npos) << cell << " in\n" << dump;
}

TEST_F(GlDataExact, LinesWithoutACurrencyCountInTheBaseCurrencyAtRateOne) {
  accounts({account("1100", "Cash"), account("4000", "Sales", "I"), kPayables, kRetained});
  settings(R"({"multiCurrency":true,"baseCurrency":"HKD","useSysExRate":true})");
  voucher("1100", "2000", "100");
  voucher("1100", "4000", "25.5");
  EXPECT_EQ(closing(), "1100:125.5 2000:-100 4000:-25.5 ");
  auto r = call("/gldata", R"({"type":"","from":"2024-03-01","to":"2024-03-31"})");
  EXPECT_EQ(r.json().get("data").get("exchangeDifferences").asDouble(), 0);
}

}  // namespace
