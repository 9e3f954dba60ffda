// Exchange differences of a three-month multi-currency book land in the
// window in which they arose, worked out by hand below, and every statement
// built on them balances column by column.
//
// Base USD, a EUR bank. Year 2024-01-01..2024-12-31, retained earnings 3100,
// differences 4900 (I). EUR rates in force at each window's end:
//   2023-12-01 1.10   2024-01-31 1.20   2024-02-29 1.15   2024-03-31 1.05
// Vouchers (each line at the rate stored with it):
//   O1 2023-12-10  Dr Bank EUR 1000 = 1100 (1.10)  Cr Capital USD 1100
//   V1 2024-01-15  Dr Bank EUR 500 = 550 (1.10)    Cr Sales EUR 500 = 550
//   V2 2024-02-10  Dr Expenses USD 240             Cr Bank EUR 200 = 240 (1.20)
//   V3 2024-03-05  Dr Bank EUR 100 = 115 (1.15)    Cr Sales EUR 100 = 115
//   V4 2024-03-20  Dr Cash (no currency) 300       Cr Sales USD 300
//   V5 2024-03-25  Dr Cash USD 50                  Cr Sales (no currency) 50
// A line without a currency is in the base currency: cash holds 350 dollars.
// The bank at each month end, against its booked value:
//   Dec 1000 EUR * 1.10 = 1100, booked 1100: no difference (nothing for RT)
//   Jan 1500 * 1.20 = 1800, booked 1650: gain 150 arose in January
//   Feb 1300 * 1.15 = 1495, booked 1410: gain 85 so far, a loss of 65 in February
//   Mar 1400 * 1.05 = 1470, booked 1525: loss 55 so far, a loss of 140 in March
// So the differences account (debit positive) has January -150, February 65,
// March 140: year to date 55, which is what it carries forward today.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>

#include "integration/sheet_dump.h"
#include "integration/statement_books.h"
#include "integration/suites.h"

using process::Value;
using statementbooks::Books;
using statementbooks::line;

namespace {

class ExchangeWindows : public itest::ServerSuite {
 protected:
  static void SetUpTestSuite() {
    ServerSuite::SetUpTestSuite();
    books_ = new Books{*server_, admin_, "fxwindows"};
    const Books& b = *books_;
    b.create();
    b.postEach("/currencyadd", {R"({"ccyCode":"USD","ccyName":"US dollar"})", R"({"ccyCode":"EUR","ccyName":"Euro"})"});
    b.chart({{"1000", "Cash", "", "A", " ", ""},
             {"1100", "Bank EUR", "", "A", " ", ""},
             {"3000", "Capital", "", "C", " ", ""},
             {"3100", "Retained", "", "C", " ", ""},
             {"4000", "Sales", "", "I", " ", ""},
             {"4900", "Exchange differences", "", "I", " ", ""},
             {"5000", "Expenses", "", "E", " ", ""}});
    b.settings(R"("companyName":"Tern Freight Inc","startOfYear":"2024-01-01","endOfYear":"2024-12-31",
        "acEarning":"3100","acExchangeDifferences":"4900","multiCurrency":true,"useSysExRate":false,
        "baseCurrency":"USD")");
    b.postEach("/exrateadd", {R"({"date":"2023-12-01","items":[{"ccyCode":"EUR","base":1,"exRate":1.1}]})",
                              R"({"date":"2024-01-31","items":[{"ccyCode":"EUR","base":1,"exRate":1.2}]})",
                              R"({"date":"2024-02-29","items":[{"ccyCode":"EUR","base":1,"exRate":1.15}]})",
                              R"({"date":"2024-03-31","items":[{"ccyCode":"EUR","base":1,"exRate":1.05}]})"});
    using statementbooks::voucher;
    b.postEach("/voucheradd",
               {voucher("GL", "2023-12-10", {line("1100", "EUR", "1100", "0", "1000", "0", "1.1"),
                                             line("3000", "USD", "0", "1100", "0", "1100", "1")}),
                voucher("GL", "2024-01-15", {line("1100", "EUR", "550", "0", "500", "0", "1.1"),
                                             line("4000", "EUR", "0", "550", "0", "500", "1.1")}),
                voucher("GL", "2024-02-10", {line("5000", "USD", "240", "0", "240", "0", "1"),
                                             line("1100", "EUR", "0", "240", "0", "200", "1.2")}),
                voucher("GL", "2024-03-05", {line("1100", "EUR", "115", "0", "100", "0", "1.15"),
                                             line("4000", "EUR", "0", "115", "0", "100", "1.15")}),
                voucher("GL", "2024-03-20", {line("1000", "", "300", "0", "300", "0", "1"),
                                             line("4000", "USD", "0", "300", "0", "300", "1")}),
                voucher("GL", "2024-03-25", {line("1000", "USD", "50", "0", "50", "0", "1"),
                                             line("4000", "", "0", "50", "0", "50", "1")})});
  }
  static void TearDownTestSuite() {
    delete books_;
    ServerSuite::TearDownTestSuite();
  }

  // The numbers of the first sheet of a statement download.
  using Numbers = itest::SheetNumbers;
  static Numbers sheet(const std::string& path, const std::string& query) {
    itest::Response r = server_->request("GET", "/api" + path + "?token=" + admin_ + "&env=" + books_->envId() + "&" +
                                                    query);
    EXPECT_EQ(r.status, 200) << path << "\n" << r.body.substr(0, 300);
    return itest::sheetNumbers(itest::sheetDump(r.body, server_->dir(), path.substr(1)));
  }

  // The last row that has a number in column `col`: a total line, whose
  // further currencies follow on rows of their own.
  static const std::map<int, double>& lastWith(const Numbers& n, int col) {
    for (auto it = n.rbegin(); it != n.rend(); ++it)
      if (it->second.count(col)) return it->second;
    static const std::map<int, double> none;
    ADD_FAILURE() << "no row has column " << col;
    return none;
  }

  static inline Books* books_ = nullptr;
};

// "code bf/period/month/cf" of an engine result, detail accounts in order.
std::string figures(const Value& result) {
  std::string out;
  for (const Value& e : result.get("data").asList()) {
    std::ostringstream s;
    s << e.get("acCode").asText() << " " << e.get("bf").asDouble() << "/" << e.get("period").asDouble() << "/"
      << e.get("month").asDouble() << "/" << e.get("cf").asDouble() << "; ";
    out += s.str();
  }
  return out;
}

TEST_F(ExchangeWindows, EachWindowRevaluesAtItsOwnEndAndTheDifferencesLandWhereTheyArose) {
  struct Case {
    const char *from, *to, *expected;
  } cases[] = {
      // March: the bank brought forward at the rate of 29 February (1300 EUR
      // at 1.15), the period adds 105 for V3 and -130 for the fall of the
      // 1300 brought forward; the gain of 85 up to February is brought
      // forward in the differences, March's loss of 140 is the period's.
      {"2024-03-01", "2024-03-31",
       "1000 0/350/350/350; 1100 1495/-25/-25/1470; 3000 -1100/0/0/-1100; 4000 -550/-465/-465/-1015; "
       "4900 -85/140/140/55; 5000 240/0/0/240; "},
      // The whole quarter: brought forward at the year start's rate (1.10),
      // all of the year's differences in the period.
      {"2024-01-01", "2024-03-31",
       "1000 0/350/350/350; 1100 1100/370/370/1470; 3000 -1100/0/0/-1100; 4000 0/-1015/-1015/-1015; "
       "4900 0/55/55/55; 5000 0/240/240/240; "},
      // January alone: valued at the rate of 31 January.
      {"2024-01-01", "2024-01-31", "1100 1100/700/700/1800; 3000 -1100/0/0/-1100; 4000 0/-550/-550/-550; "
                                   "4900 0/-150/-150/-150; "},
  };
  for (const Case& c : cases) {
    itest::Response r = books_->post("/gldata", std::string(R"({"type":"","from":")") + c.from + R"(","to":")" + c.to +
                                                   "\"}");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(figures(r.json().get("data")), c.expected) << c.from << ".." << c.to;
  }
}

TEST_F(ExchangeWindows, EveryDebitCreditPairOfTheTrialBalanceBalances) {
  if (!itest::openpyxlAvailable()) GTEST_SKIP() << "/usr/bin/python3 cannot import openpyxl";
  struct Case {
    const char* query;
    double bf, period, cf;  // the debit (= credit) totals worked out above
  } cases[] = {
      // March: cash 350 and March's loss 140 against the bank's fall of 25
      // and sales 465.
      {"to=2024-03-31&from=2024-03-01&unposted", 1735, 490, 2115},
      // February: bank 1800 against capital 1100, sales 550 and January's
      // gain 150; expenses 240 and February's loss 65 against the bank's 305.
      {"to=2024-02-29&from=2024-02-01&unposted", 1800, 305, 1735},
      {"to=2024-03-31&from=2024-01-01&unposted", 1100, 1015, 2115},
  };
  for (const Case& c : cases) {
    Numbers n = sheet("/downloadtb", c.query);
    const std::map<int, double>& total = lastWith(n, 2);
    if (total.empty()) continue;
    for (int col : {2, 4, 6})
      EXPECT_NEAR(total.at(col), total.at(col + 1), 0.005) << c.query << " columns " << col << "/" << col + 1;
    EXPECT_NEAR(total.at(2), c.bf, 0.005) << c.query;
    EXPECT_NEAR(total.at(4), c.period, 0.005) << c.query;
    EXPECT_NEAR(total.at(6), c.cf, 0.005) << c.query;
  }
}

TEST_F(ExchangeWindows, ComparativeMonthsAddUpToTheYearToDate) {
  if (!itest::openpyxlAvailable()) GTEST_SKIP() << "/usr/bin/python3 cannot import openpyxl";
  Numbers n = sheet("/downloadplcomp", "to=2024-03-31&unposted");
  // Income is shown negated: the differences account (a detail account, odd
  // columns) reads January 150, February -65, March -140, year to date -55.
  bool differences_seen = false;
  for (const auto& [row, cells] : n) {
    for (int detail : {0, 1}) {
      auto at = [&](int col) { return cells.count(col + detail) ? cells.at(col + detail) : 0.0; };
      if (!cells.count(8 + detail)) continue;
      EXPECT_NEAR(at(2) + at(4) + at(6), at(8), 0.005) << "row " << row;
    }
    if (cells.count(3) && cells.count(5) && cells.at(3) == 150) {
      differences_seen = true;
      EXPECT_NEAR(cells.at(5), -65, 0.005);
      EXPECT_NEAR(cells.at(7), -140, 0.005);
      EXPECT_NEAR(cells.at(9), -55, 0.005);
    }
  }
  EXPECT_TRUE(differences_seen) << "no row shows January's gain of 150";
}

TEST_F(ExchangeWindows, BalanceSheetAndIncomeStatementStillAgreeWithTheCarriedForwardFigures) {
  if (!itest::openpyxlAvailable()) GTEST_SKIP() << "/usr/bin/python3 cannot import openpyxl";
  // Balance sheet at 31 March: assets 1820 (cash 350, bank 1470), capital
  // 1100, profit 775 (sales 1015 less expenses 240), differences -55: equity
  // 1820.
  Numbers bs = sheet("/downloadbs", "to=2024-03-31&from=2024-03-01&unposted");
  // Total assets, total equity and total liabilities plus equity.
  int at_1820 = 0;
  for (const auto& [row, cells] : bs)
    if (cells.count(3) && std::abs(cells.at(3) - 1820) < 0.005) ++at_1820;
  EXPECT_EQ(at_1820, 3);
  EXPECT_NEAR(lastWith(bs, 3).at(3), 1820, 0.005);
  // Income statement for March: this period income 465 less the month's
  // loss of 140 and no expenses = 325; year to date 1015 - 55 - 240 = 720.
  Numbers pl = sheet("/downloadpl", "to=2024-03-31&from=2024-03-01&unposted");
  const std::map<int, double>& net = lastWith(pl, 3);
  ASSERT_TRUE(net.count(5));
  EXPECT_NEAR(net.at(3), 325, 0.005);
  EXPECT_NEAR(net.at(5), 720, 0.005);
}

// Lines without a currency and lines in the base currency are one currency:
// one set of figures, one row, one total.
TEST_F(ExchangeWindows, LinesWithoutACurrencyAreFiguresOfTheBaseCurrency) {
  itest::Response r = books_->post("/gldata", R"({"type":"","from":"2024-03-01","to":"2024-03-31"})");
  ASSERT_EQ(r.status, 200) << r.body;
  Value d = r.json().get("data");
  std::string ccys;
  for (const Value& c : d.get("currencies").asList()) ccys += c.asText() + ",";
  EXPECT_EQ(ccys, "USD,EUR,");  // in the order met, account by account
  std::map<std::string, std::string> keys;
  for (const Value& e : d.get("data").asList())
    for (const auto& [ccy, f] : e.get("fbal").asMap())
      keys[e.get("acCode").asText()] += ccy + "=" + std::to_string(static_cast<int>(f.get("fcf").asDouble())) + ",";
  EXPECT_EQ(keys["1000"], "USD=350,");
  EXPECT_EQ(keys["4000"], "EUR=-600,USD=-350,");
  EXPECT_EQ(keys["4900"], "USD=0,");
}

}  // namespace
