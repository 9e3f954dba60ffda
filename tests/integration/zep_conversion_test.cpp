// Earlier-generation data sets copied into the data root are converted by
// the start-up: settings, currencies and rates, the reshaped chart with its
// opening balances, and the history as "KQ" journals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "import/zep_fixture.h"
#include "integration/env_tables.h"
#include "integration/server.h"
#include "support/temp_dir.h"
#include "platform/digest.h"

using import::testing::LegacyDataSet;
using itest::J;
using process::Value;

namespace fs = std::filesystem;

namespace {

// A data root holding one environment "acme" with the legacy data set.
struct LegacyRoot {
  // tmp is declared first so it is built before base, which reads tmp.str(). root and env are
  // filled in by the constructor.
  testsupport::TempDir tmp{"zep"};
  std::string base = tmp.str(), root, env;
  // Lays out base/db/acme and writes the legacy files into it before any server starts.
  explicit LegacyRoot(const LegacyDataSet& data) {
    root = base + "/db";
    env = root + "/acme";
    fs::create_directories(env);
    data.writeTo(env);
  }
  // Conversion happens while the server starts, so it is done before start returns. The server's
  // acPath is the db directory, not the environment itself.
  itest::Server start() const { return itest::Server(J(R"({"acPath":")" + root + "\"}")); }
  // Reads the environment's tables straight from disk, with no server involved.
  itest::EnvTables tables() const { return itest::EnvTables{env}; }
};

TEST(ZepConversionAtStartUp, MultiCurrencyDataBecomesTheEnvironmentsBooks) {
  LegacyRoot legacy(LegacyDataSet::example());
  itest::Server server = legacy.start();
  EXPECT_NE(server.output().find("ZEP detected. Converting..."), std::string::npos) << server.output();
  EXPECT_NE(server.output().find("Done."), std::string::npos) << server.output();
  itest::EnvTables t = legacy.tables();
  // Each row joins the requested columns with "/", so an empty field shows as two slashes
  // together.
  EXPECT_EQ(t.rows("ZEPX", {"CONAME", "YSTART", "YEND", "ACEARNING", "MULTICCY", "BASECCY", "ACEXDIFF"}),
            std::vector<std::string>{"Acme Ltd/20230401/20240331/3000/T/HKD/3900"});
  EXPECT_EQ(t.rows("CCY", {"CURCY", "NAME"}), (std::vector<std::string>{"HKD/HKD", "USD/USD", "EUR/EUR"}));
  // Rates keep their legacy dates; HKD, the base currency, has rate 1.
  EXPECT_EQ(t.rows("EXRATE", {"CURCY", "DATE", "BASE", "EXRATE"}),
            (std::vector<std::string>{"USD/20230331/1/7.800000", "EUR/20221231/1/8.500000", "HKD/20230331/1/1.000000"}));
  // One record per account, blank currency; the system accounts are gone.
  EXPECT_EQ(t.rows("GLMAST", {"MACCT", "MCURCY", "MNAME", "MNAME2", "MATYPE", "MGFLAG", "MLEVEL"}),
            (std::vector<std::string>{"1000//Assets//A/Y/1", "1100//Cash in hand//A//2", "1200//Bank//A//2",
                                      "2000//Payables//L//2", "3000//Retained//C//2",
                                      "3900//Exchange differences//C//2", "4000//Sales//I//2"}));
  // Opening balances become one SU voucher dated 20230331, the day before YSTART, with one row per
  // account and currency. JBAL is in base currency and JFBAL in the row's own, so USD 100.00 at
  // 7.8 gives 780.00. These base amounts net to zero: 1000+780+850+1560-500-3690. History becomes
  // journals named "KQ" plus the date, numbered from 0000000001 within each date, and each legacy
  // voucher reference is kept in JREF.
  EXPECT_EQ(t.rows("GLCUTRN", {"JJRNCODE", "JVOUCHER", "JACCT", "JADATE", "JCURCY", "JBAL", "JFBAL", "JREF"}),
            (std::vector<std::string>{
                "SU/0000000001/1100/20230331/HKD/1000.00/1000.00/",
                "SU/0000000001/1100/20230331/USD/780.00/100.00/",
                "SU/0000000001/1200/20230331/EUR/850.00/100.00/",
                "SU/0000000001/1200/20230331/USD/1560.00/200.00/",
                "SU/0000000001/2000/20230331/HKD/-500.00/-500.00/",
                "SU/0000000001/3000/20230331/HKD/-3690.00/-3690.00/",
                "SU/0000000001/3900/20230331/HKD/0.00/0.00/",
                "SU/0000000001/4000/20230331/HKD/0.00/0.00/",
                "KQ20230331/0000000001/1100/20230331/HKD/100.00/100.00/V7",
                "KQ20230331/0000000001/4000/20230331/HKD/-100.00/-100.00/V7",
                "KQ20230331/0000000002/1100/20230331/HKD/50.00/50.00/V9",
                "KQ20230331/0000000002/4000/20230331/HKD/-50.00/-50.00/V9",
                "KQ20230401/0000000001/1100/20230401/HKD/20.00/20.00/V7",
                "KQ20230401/0000000001/4000/20230401/HKD/-20.00/-20.00/V7",
                "KQ20230402/0000000001/1200/20230402/USD/78.00/10.00/V8",
                "KQ20230402/0000000001/2000/20230402/HKD/-78.00/-78.00/V8",
            }));
  // The legacy history table is left empty; the failure test below shows it held 8 rows before.
  EXPECT_EQ(t.count("GLYRTRN"), 0u);
  EXPECT_TRUE(fs::exists(legacy.env + "/AC.XBS.bak"));
  EXPECT_FALSE(fs::exists(legacy.env + "/AC.XBS"));
  // rfind(prefix, 0) == 0 is a prefix test: exactly one archive whose name starts with the prefix
  // must be in backups.
  size_t archives = 0;
  for (const auto& e : fs::directory_iterator(server.path("backups")))
    archives += e.path().filename().string().rfind("AC.acme.before-conversion.", 0) == 0;
  EXPECT_EQ(archives, 1u);
}

TEST(ZepConversionAtStartUp, TrialBalanceOfTheConvertedBooksIsOpeningBalancesPlusHistory) {
  LegacyDataSet data;
  // Single-currency data, so the server reports GL rather than ZEP and the converted books are not
  // multi-currency.
  data.multi = false;
  data.company = "Plain Co";
  data.accounts = {{"1100", "", "Cash", "", "A", "D", "Y", 1000, 0},
                   {"2000", "", "Loan", "", "L", "C", "Y", -400, 0},
                   {"3000", "", "Retained", "", "C", "C", "Y", -600, 0},
                   {"4000", "", "Sales", "", "I", "C", "Y", 0, 0},
                   {"5000", "", "Rent", "", "E", "D", "Y", 0, 0}};
  data.history = {{"1100", "20230615", "A1", 500, "", 1, 1, 500}, {"4000", "20230615", "A1", -500, "", 1, 1, -500},
                  {"5000", "20230701", "B2", 200, "", 1, 1, 200}, {"1100", "20230701", "B2", -200, "", 1, 1, -200},
                  {"5000", "20240102", "C3", 35.5, "", 1, 1, 35.5}, {"2000", "20240102", "C3", -35.5, "", 1, 1, -35.5}};
  LegacyRoot legacy(data);
  itest::Server server = legacy.start();
  EXPECT_NE(server.output().find("GL detected. Converting..."), std::string::npos) << server.output();
  // Expected closing balance per account is opening plus history: 1100 is 1000+500-200 = 1300,
  // 2000 is -400-35.5 = -435.5 and 5000 is 200+35.5 = 235.5.
  std::map<std::string, double> expected;
  for (const auto& a : data.accounts) expected[a.acct] += a.bal0;
  for (const auto& l : data.history) expected[l.acct] += l.bal;

  // March 2024 lies after the last history date, 20240102, so each closing figure covers all of
  // it. includesZero keeps every account in the answer.
  Value body = J(R"({"type":"","from":"2024-03-01","to":"2024-03-31","includesZero":true})");
  // The request names the environment by the SHA-256 hex of "acme".
  body.set("env", platform::sha256Hex("acme"));
  itest::Response r = server.post("/gldata", body, server.login("admin", "tulvo"));
  ASSERT_EQ(r.status, 200) << r.body;
  std::map<std::string, double> got;
  for (const Value& e : r.json().get("data").get("data").asList())
    got[e.get("acCode").asText()] = e.get("cf").asDouble();
  // Map equality needs the same account codes and exactly equal values; 35.5 and the other amounts
  // are exact in binary, so no tolerance is needed.
  EXPECT_EQ(got, expected);
  EXPECT_FALSE(r.json().get("data").get("multiCurrency").asBool());
}

TEST(ZepConversionAtStartUp, AFailedConversionLeavesTheDataForTheNextStart) {
  LegacyDataSet data = LegacyDataSet::example();
  LegacyRoot legacy(data);
  // A corrupt currency table makes the first start fail partway through the conversion.
  std::ofstream(legacy.env + "/CURRENCY.dbf", std::ios::trunc) << "not a table";
  {
    itest::Server server = legacy.start();
    EXPECT_NE(server.output().find("Error:"), std::string::npos) << server.output();
  }
  // After the failure, the legacy marker file is still there and the history table still holds all
  // 8 rows, so the next start can try again.
  EXPECT_TRUE(fs::exists(legacy.env + "/AC.XBS"));
  EXPECT_EQ(legacy.tables().count("GLYRTRN"), 8u);

  fs::remove(legacy.env + "/CURRENCY.dbf");
  // With a valid currency table restored, the second start converts normally, renames AC.XBS to
  // .bak and empties the history table.
  data.writeCurrencies(legacy.env);
  itest::Server server = legacy.start();
  EXPECT_NE(server.output().find("Done."), std::string::npos) << server.output();
  EXPECT_TRUE(fs::exists(legacy.env + "/AC.XBS.bak"));
  EXPECT_EQ(legacy.tables().count("GLYRTRN"), 0u);
  EXPECT_EQ(legacy.tables().rows("CCY", {"CURCY"}), (std::vector<std::string>{"HKD", "USD", "EUR"}));
}

}  // namespace
