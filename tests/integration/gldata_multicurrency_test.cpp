// The GL data engine over HTTP on multi-currency books (base HKD, foreign
// USD) whose every figure is worked out by hand in the comments below.
//
// Chart (two-level tree under 1000):
//   1000 Assets (general)            1100 Current assets (general, under 1000)
//   1110 Cash (A, cash flow "O", under 1100)   1120 Bank USD (A, under 1100)
//   1200 Equipment (A, under 1000)   1300 Deposits (A, under 1000)
//   2000 Payables (L)  2100 Accruals (L, never used)  3000 Retained (C)
//   4000 Sales (I)  4900 Exchange differences (I)  5000 Rent (E, cash flow "O")
// Year 2024-01-01..2024-12-31; retained earnings 3000, differences 4900.
//
// USD rates (HKD has none and counts at 1):
//   2023-06-01  base 1,  7.0        -> 7.0 per dollar
//   2023-12-01  base 10, 75.0       -> 7.5 per dollar
//   2024-03-01  base 1,  8.0        -> 8.0 per dollar
// So R0 (rates on 2023-12-31) is 7.5 and R2 (rates on 2024-03-31) is 8.0.
//
// Vouchers ("sys" = stored with balance 0 and rate 0, so valued at the rate
// in force on the line's date):
//   V1  2023-06-15  Dr Bank USD 1000 = 7000 (rate 7)     Cr Sales HKD 7000
//   V2  2023-09-10  Dr Rent HKD 2000                     Cr Cash HKD 2000
//   V3  2023-12-20  Dr Bank USD 200 sys (=1500)          Cr Sales USD 200 sys
//   V4  2024-01-20  Dr Cash HKD 3000                     Cr Sales HKD 3000
//   V11 2024-01-25  Dr Bank USD 20 sys (=150 at 7.5)     Cr Sales USD 20 sys
//   V5  2024-02-10  Dr Rent HKD 780                      Cr Bank USD 100 = 780 (rate 7.8)
//   V9  2024-02-15  Dr Deposits HKD 100                  Cr Cash HKD 100
//   V10 2024-02-20  Dr Cash HKD 100                      Cr Deposits HKD 100
//   V6  2024-03-05  Dr Equipment USD 500 = 3950 (7.9)    Cr Payables USD 500 = 3950
//   V7  2024-03-20  Dr Bank USD 50 sys (=400 at 8)       Cr Sales USD 50 sys
//   V8  2024-04-10  Dr Cash HKD 100                      Cr Sales HKD 100 (after every to date)
//
// Lines before the year start (V1-V3), per line, against 2024:
//   V1 Bank:  at R0 7500, booked 7000: D = 500 -> RT -500, RE USD bf -500,
//             retained of HKD -500; XT -= 8000 - 7500 -> -500; Bank bf 8000.
//   V3 Bank:  at R0 1500, booked 1500: D = 0; XT -= 1600 - 1500 -> -100;
//             Bank bf 1600.
//   V2 Cash:  HKD at every rate is itself: D = 0, XT 0; Cash bf -2000.
//   V1 Sales: RT -7000; RE HKD bf/fbf -7000; retained/fretained of HKD -7000.
//   V3 Sales: booked at 7.5 = -1500: RT -1500; RE USD bf -1500, fbf -200.
//   V2 Rent:  RT +2000; RE HKD bf/fbf +2000.
//   RT = -500 - 7000 - 1500 + 2000 = -7000 (6500 profit plus the 500 gain on
//   the dollars held at the year start).
// Lines of 2024 that are balance-sheet lines add their value at R2 minus
// their booked value to the differences:
//   V11 Bank 160 - 150 -> XT -10; V5 Bank -800 - (-780) -> XT +20;
//   V6 Equipment 4000 - 3950 -> XT -50; V6 Payables -4000 + 3950 -> XT +50;
//   V7 Bank 400 - 400 -> 0.  XT = -500 - 100 - 10 + 20 - 50 + 50 = -590.
// Each window revalues at its own end: brought forward at the rates of the
// day before the period starts, the month at the rates of its end; XT splits
// into the differences of each window, which add up to it.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "integration/gl_books.h"
#include "integration/statement_books.h"
#include "integration/suites.h"

using glbooks::call;
using itest::Server;
using process::Value;
using statementbooks::line;

namespace {

using Entries = std::vector<std::string>;

// A voucher of two lines in journal "GL".
std::string voucher(const std::string& date, const std::string& a, const std::string& b) {
  return statementbooks::voucher("GL", date, {a, b});
}

class GlDataMultiCurrency : public itest::ServerSuite {
 protected:
  static void SetUpTestSuite() {
    ServerSuite::SetUpTestSuite();
    statementbooks::Books books{*server_, admin_, "default"};
    books.postEach("/currencyadd", {R"({"ccyCode":"HKD","ccyName":"Hong Kong dollar"})",
                                    R"({"ccyCode":"USD","ccyName":"US dollar"})"});
    // code, name, name 2, type, general flag, parent, level, cash-flow type
    books.chart({{"1000", "Assets", "", "A", "Y", "", "1", " "},
                 {"1100", "Current assets", "", "A", "Y", "1000", "2", " "},
                 {"1110", "Cash", "", "A", " ", "1100", "3", "O"},
                 {"1120", "Bank USD", "", "A", " ", "1100", "3", " "},
                 {"1200", "Equipment", "", "A", " ", "1000", "2", " "},
                 {"1300", "Deposits", "", "A", " ", "1000", "2", " "},
                 {"2000", "Payables", "", "L", " ", "", "1", " "},
                 {"2100", "Accruals", "", "L", " ", "", "1", " "},
                 {"3000", "Retained", "", "C", " ", "", "1", " "},
                 {"4000", "Sales", "", "I", " ", "", "1", " "},
                 {"4900", "Exchange differences", "", "I", " ", "", "1", " "},
                 {"5000", "Rent", "", "E", " ", "", "1", "O"}});
    books.settings(R"("startOfYear":"2024-01-01","endOfYear":"2024-12-31","acEarning":"3000",
        "acExchangeDifferences":"4900","multiCurrency":true,"useSysExRate":false,"baseCurrency":"HKD")");
    books.postEach("/exrateadd", {R"({"date":"2023-06-01","items":[{"ccyCode":"USD","base":1,"exRate":7}]})",
                                  R"({"date":"2023-12-01","items":[{"ccyCode":"USD","base":10,"exRate":75}]})",
                                  R"({"date":"2024-03-01","items":[{"ccyCode":"USD","base":1,"exRate":8}]})"});
    books.postEach("/voucheradd", vouchers());
  }

  static std::vector<std::string> vouchers() {
    return {
        voucher("2023-06-15", line("1120", "USD", "7000", "0", "1000", "0", "7"),
                line("4000", "HKD", "0", "7000", "0", "7000", "1")),
        voucher("2023-09-10", line("5000", "HKD", "2000", "0", "2000", "0", "1"),
                line("1110", "HKD", "0", "2000", "0", "2000", "1")),
        voucher("2023-12-20", line("1120", "USD", "0", "0", "200", "0", "0"),
                line("4000", "USD", "0", "0", "0", "200", "0")),
        voucher("2024-01-20", line("1110", "HKD", "3000", "0", "3000", "0", "1"),
                line("4000", "HKD", "0", "3000", "0", "3000", "1")),
        voucher("2024-01-25", line("1120", "USD", "0", "0", "20", "0", "0"),
                line("4000", "USD", "0", "0", "0", "20", "0")),
        voucher("2024-02-10", line("5000", "HKD", "780", "0", "780", "0", "1"),
                line("1120", "USD", "0", "780", "0", "100", "7.8")),
        voucher("2024-02-15", line("1300", "HKD", "100", "0", "100", "0", "1"),
                line("1110", "HKD", "0", "100", "0", "100", "1")),
        voucher("2024-02-20", line("1110", "HKD", "100", "0", "100", "0", "1"),
                line("1300", "HKD", "0", "100", "0", "100", "1")),
        voucher("2024-03-05", line("1200", "USD", "3950", "0", "500", "0", "7.9"),
                line("2000", "USD", "0", "3950", "0", "500", "7.9")),
        voucher("2024-03-20", line("1120", "USD", "0", "0", "50", "0", "0"),
                line("4000", "USD", "0", "0", "0", "50", "0")),
        voucher("2024-04-10", line("1110", "HKD", "100", "0", "100", "0", "1"),
                line("4000", "HKD", "0", "100", "0", "100", "1")),
    };
  }

  static itest::Response post(const std::string& path, const std::string& body) {
    return call(*server_, admin_, path, body);
  }

  static Value gldata(const std::string& body) {
    auto r = post("/gldata", body);
    EXPECT_EQ(r.status, 200) << body << "\n" << r.body;
    return r.json().get("data");
  }
};

// "code:bf/period/month/cf" and, per currency in order,
// " CCY[bf,period,month,cf,fbf,fperiod,fmonth,fcf]".
Entries entries(const Value& result) {
  Entries out;
  for (const Value& e : result.get("data").asList()) {
    char buf[600];
    std::snprintf(buf, sizeof buf, "%s:%g/%g/%g/%g", e.get("acCode").asText().c_str(), e.get("bf").asDouble(),
                  e.get("period").asDouble(), e.get("month").asDouble(), e.get("cf").asDouble());
    std::string s = buf;
    Value fbal = e.get("fbal");
    for (const auto& [ccy, f] : fbal.asMap()) {
      std::snprintf(buf, sizeof buf, " %s[%g,%g,%g,%g,%g,%g,%g,%g]", ccy.c_str(), f.get("bf").asDouble(),
                    f.get("period").asDouble(), f.get("month").asDouble(), f.get("cf").asDouble(),
                    f.get("fbf").asDouble(), f.get("fperiod").asDouble(), f.get("fmonth").asDouble(),
                    f.get("fcf").asDouble());
      s += buf;
    }
    out.push_back(s);
  }
  return out;
}

std::string currencies(const Value& result) {
  std::string out;
  for (const Value& c : result.get("currencies").asList()) out += c.asText() + ",";
  return out;
}

// Main window: period and month are March 2024, to 2024-03-31.
//   Cash 1110: -2000 (V2) + 3000 (V4) - 100 + 100 (V9, V10) brought forward.
//   Bank 1120: USD 1000 + 200 + 20 - 100 = 1120 brought forward at the rates
//     of 2024-02-29 (7.5): 8400; V7 +400 (USD 50) and the rise of the 1120
//     dollars to 8.0 (+560) in the period; carried 9360 = USD 1170 at 8.
//   Equipment 1200 / Payables 2000: V6 at R2, +-4000 (USD 500) in the period.
//   Deposits 1300: V9 and V10 cancel in base and in dollars: dropped.
//   Retained 3000: RT -7000; its currencies hold HKD -7000 + 2000 = -5000
//     (foreign the same) and USD -500 - 1500 = -2000 (foreign -200).
//   Sales 4000: V4 -3000 and V11 -150 (booked at 7.5) brought forward, V7
//     -400 (booked at 8) in the period; the currencies keep the earlier-year
//     lines out (they sit in retained earnings).
//   Differences 4900: up to February only V5 moved, -100 dollars booked at
//     7.8 and worth 7.5 at the end of February: -30 brought forward; the rest
//     of XT, -560, arose in March (period and month); carried -590, under HKD.
//   Rent 5000: V5 780 brought forward.
//   1100 = 1110 + 1120; 1000 = 1100's children + 1200 (+ 1300, all zero).
const Entries kMarch = {
    "1000:9400/4960/4960/14360 HKD[1000,0,0,1000,1000,0,0,1000] USD[8400,4960,4960,13360,1120,550,550,1670]",
    "1100:9400/960/960/10360 HKD[1000,0,0,1000,1000,0,0,1000] USD[8400,960,960,9360,1120,50,50,1170]",
    "1110:1000/0/0/1000 HKD[1000,0,0,1000,1000,0,0,1000]",
    "1120:8400/960/960/9360 USD[8400,960,960,9360,1120,50,50,1170]",
    "1200:0/4000/4000/4000 USD[0,4000,4000,4000,0,500,500,500]",
    "2000:0/-4000/-4000/-4000 USD[0,-4000,-4000,-4000,0,-500,-500,-500]",
    "3000:-7000/0/0/-7000 HKD[-5000,0,0,-5000,-5000,0,0,-5000] USD[-2000,0,0,-2000,-200,0,0,-200]",
    "4000:-3150/-400/-400/-3550 HKD[-3000,0,0,-3000,-3000,0,0,-3000] USD[-150,-400,-400,-550,-20,-50,-50,-70]",
    "4900:-30/-560/-560/-590 HKD[-30,-560,-560,-590,0,0,0,0]",
    "5000:780/0/0/780 HKD[780,0,0,780,780,0,0,780]",
};

TEST_F(GlDataMultiCurrency, TrialBalanceRevaluesForeignBalancesAtTheRatesInForce) {
  Value d = gldata(R"({"type":"","from":"2024-03-01","to":"2024-03-31"})");
  EXPECT_EQ(entries(d), kMarch);
  EXPECT_EQ(d.get("from").asText(), "2024-01-01");
  EXPECT_EQ(d.get("to").asText(), "2024-03-31");
  EXPECT_EQ(d.get("thisFrom").asText(), "2024-03-01");
  EXPECT_EQ(d.get("thisTo").asText(), "2024-03-31");
  EXPECT_TRUE(d.get("multiCurrency").asBool());
  EXPECT_EQ(d.get("baseCurrency").asText(), "HKD");
  EXPECT_EQ(currencies(d), "HKD,USD,");
  EXPECT_DOUBLE_EQ(d.get("retainedEarning").asDouble(), -7000);
  EXPECT_DOUBLE_EQ(d.get("exchangeDifferences").asDouble(), -590);
  // Sales -3550 plus rent 780; the differences are not income of the lines.
  EXPECT_DOUBLE_EQ(d.get("netIncome").asDouble(), -2770);
  // HKD: retained -7000 (V1 sales) + 2000 (V2 rent) - 500 (revaluation of
  // V1 up to the year start, always under the base currency); income of the
  // year from stored base amounts: V4 -3000, V5 +780.
  // USD: retained V3 sales booked -1500 (200 dollars); the year's dollar
  // sales V11 and V7 were stored with base amount 0, so income stays 0.
  Value inc = d.get("incomes");
  struct Case {
    const char *ccy, *key;
    double expected;
  };
  for (const Case& c : {Case{"HKD", "retained", -5500}, Case{"HKD", "fretained", -5000},
                        Case{"HKD", "income", -2220}, Case{"HKD", "fincome", -2220},
                        Case{"USD", "retained", -1500}, Case{"USD", "fretained", -200},
                        Case{"USD", "income", 0}, Case{"USD", "fincome", -70}}) {
    Value rec = inc.get(c.ccy);
    EXPECT_DOUBLE_EQ(rec.get(c.key).asDouble(), c.expected) << c.ccy << " " << c.key;
  }
  std::string keys;
  for (const auto& [k, v] : inc.asMap()) keys += k + ",";
  EXPECT_EQ(keys, "HKD,USD,");
}

// Same March window per statement type. Currency figures are filled for
// every account whatever the type, so accounts outside the type stay in
// with zero totals while a foreign figure is not 0; the differences account
// (no currency figures of its own unless XT lands in it) drops out of "BS"
// and "CF".
TEST_F(GlDataMultiCurrency, StatementTypesKeepOnlyTheirOwnTotalsButEveryCurrencyFigure) {
  const Entries bs = {
      kMarch[0], kMarch[1], kMarch[2], kMarch[3], kMarch[4], kMarch[5], kMarch[6],
      "4000:0/0/0/0 HKD[-3000,0,0,-3000,-3000,0,0,-3000] USD[-150,-400,-400,-550,-20,-50,-50,-70]",
      "5000:0/0/0/0 HKD[780,0,0,780,780,0,0,780]",
  };
  // PL: balance-sheet totals zero, retained earnings gets no RT, the
  // differences account takes XT because it is not 0.
  const Entries pl = {
      "1000:0/0/0/0 HKD[1000,0,0,1000,1000,0,0,1000] USD[8400,4960,4960,13360,1120,550,550,1670]",
      "1100:0/0/0/0 HKD[1000,0,0,1000,1000,0,0,1000] USD[8400,960,960,9360,1120,50,50,1170]",
      "1110:0/0/0/0 HKD[1000,0,0,1000,1000,0,0,1000]",
      "1120:0/0/0/0 USD[8400,960,960,9360,1120,50,50,1170]",
      "1200:0/0/0/0 USD[0,4000,4000,4000,0,500,500,500]",
      "2000:0/0/0/0 USD[0,-4000,-4000,-4000,0,-500,-500,-500]",
      "3000:0/0/0/0 HKD[-5000,0,0,-5000,-5000,0,0,-5000] USD[-2000,0,0,-2000,-200,0,0,-200]",
      kMarch[7], kMarch[8], kMarch[9],
  };
  // CF: only Cash (rolled up to 1100 and 1000) and Rent carry a cash-flow
  // type.
  const Entries cf = {
      "1000:1000/0/0/1000 HKD[1000,0,0,1000,1000,0,0,1000] USD[8400,4960,4960,13360,1120,550,550,1670]",
      "1100:1000/0/0/1000 HKD[1000,0,0,1000,1000,0,0,1000] USD[8400,960,960,9360,1120,50,50,1170]",
      kMarch[2],
      pl[3], pl[4], pl[5], pl[6],
      "4000:0/0/0/0 HKD[-3000,0,0,-3000,-3000,0,0,-3000] USD[-150,-400,-400,-550,-20,-50,-50,-70]",
      kMarch[9],
  };
  struct Case {
    const char* type;
    const Entries& expected;
  };
  for (const Case& c : {Case{"BS", bs}, Case{"PL", pl}, Case{"CF", cf}, Case{"", kMarch}}) {
    Value d = gldata(std::string(R"({"type":")") + c.type + R"(","from":"2024-03-01","to":"2024-03-31"})");
    EXPECT_EQ(entries(d), c.expected) << "type " << c.type;
    // The running figures do not depend on the type.
    EXPECT_DOUBLE_EQ(d.get("retainedEarning").asDouble(), -7000) << c.type;
    EXPECT_DOUBLE_EQ(d.get("exchangeDifferences").asDouble(), -590) << c.type;
    EXPECT_DOUBLE_EQ(d.get("netIncome").asDouble(), -2770) << c.type;
  }
}

TEST_F(GlDataMultiCurrency, GeneralAndZeroSwitchesShapeTheAccountList) {
  // Without general accounts nothing is rolled up and the details stand as
  // they are.
  Entries no_general(kMarch.begin() + 2, kMarch.end());
  EXPECT_EQ(entries(gldata(R"({"from":"2024-03-01","to":"2024-03-31","includesGeneral":false})")), no_general);
  // With zero accounts: Deposits (lines cancelling in both currencies, its
  // all-zero HKD figures kept) and Accruals (no lines, no currencies) come
  // back in code order.
  Entries with_zero = kMarch;
  with_zero.insert(with_zero.begin() + 5, "1300:0/0/0/0 HKD[0,0,0,0,0,0,0,0]");
  with_zero.insert(with_zero.begin() + 7, "2100:0/0/0/0");
  EXPECT_EQ(entries(gldata(R"({"from":"2024-03-01","to":"2024-03-31","includesZero":true})")), with_zero);
  Entries both = with_zero;
  both.erase(both.begin(), both.begin() + 2);
  EXPECT_EQ(entries(gldata(R"({"from":"2024-03-01","to":"2024-03-31","includesZero":true,
      "includesGeneral":false})")), both);
}

// Revaluation moves base amounts between accounts and the differences, but
// the detail accounts of every window still sum to zero; this includes lines
// valued at the rate of their date that are brought forward (V11 before a
// March period).
TEST_F(GlDataMultiCurrency, DetailAccountsOfEveryWindowSumToZero) {
  struct Case {
    const char *from, *to;
  };
  for (const Case& c : {Case{"2024-03-01", "2024-03-31"}, Case{"2024-02-01", "2024-02-29"},
                        Case{"2024-01-01", "2024-01-31"}, Case{"2024-04-01", "2024-12-31"},
                        Case{"", "2024-03-31"}, Case{"2024-03-01", "2024-03-10"},
                        Case{"2023-01-01", "2023-12-31"}, Case{"2023-07-01", "2023-07-31"}}) {
    Value d = gldata(std::string(R"({"type":"","from":")") + c.from + R"(","to":")" + c.to + "\"}");
    double sum = 0;
    for (const Value& e : d.get("data").asList())
      if (!e.get("isGeneral").asBool()) sum += e.get("cf").asDouble();
    EXPECT_NEAR(sum, 0, 1e-6) << c.from << ".." << c.to;
  }
}

// "/gldatacomp" for 2024-03-31: this month March, last month February,
// the month before January, last year 2023; zero accounts always in.
TEST_F(GlDataMultiCurrency, ComparisonAnswersFourHandComputedWindows) {
  auto r = post("/gldatacomp", R"({"type":"","to":"2024-03-31"})");
  ASSERT_EQ(r.status, 200) << r.body;
  Value j = r.json();
  std::string keys;
  for (const auto& [k, v] : j.asMap()) keys += k + ",";
  EXPECT_EQ(keys, "ok,data,dataLY,dataLM,dataL2M,now,");

  Entries march = kMarch;
  march.insert(march.begin() + 5, "1300:0/0/0/0 HKD[0,0,0,0,0,0,0,0]");
  march.insert(march.begin() + 7, "2100:0/0/0/0");

  // February as the period (to 2024-03-31, so carried forward as in March):
  //   Cash: V9 -100 and V10 +100 in the period and month.
  //   Bank: USD 1000 + 200 + 20 brought forward at the rates of 2024-01-31
  //     (7.5) = 9150 (USD 1220); in the period V5 -800 and V7 +400 at 8.0
  //     and the rise of the 1220 dollars (+610): 210; in the month (ending
  //     at 7.5) only V5, -750.
  //   Differences: nothing arose before February; in February V5, booked
  //     at 7.8, is worth 7.5 at its end: -30; the period has all of -590.
  //   Equipment/Payables: V6 in the period, after the month end.
  //   Sales: V4 -3000 and V11 -150 brought forward, V7 -400 in the period.
  //   Rent: V5 780 in period and month.
  //   1100 = 1110 + 1120; 1000 adds Equipment (period 4000, USD 500).
  const Entries feb = {
      "1000:10150/4210/-750/14360 HKD[1000,0,0,1000,1000,0,0,1000] USD[9150,4210,-750,13360,1220,450,-100,1670]",
      "1100:10150/210/-750/10360 HKD[1000,0,0,1000,1000,0,0,1000] USD[9150,210,-750,9360,1220,-50,-100,1170]",
      "1110:1000/0/0/1000 HKD[1000,0,0,1000,1000,0,0,1000]",
      "1120:9150/210/-750/9360 USD[9150,210,-750,9360,1220,-50,-100,1170]",
      "1200:0/4000/0/4000 USD[0,4000,0,4000,0,500,0,500]",
      "1300:0/0/0/0 HKD[0,0,0,0,0,0,0,0]",
      "2000:0/-4000/0/-4000 USD[0,-4000,0,-4000,0,-500,0,-500]",
      "2100:0/0/0/0",
      kMarch[6],
      "4000:-3150/-400/0/-3550 HKD[-3000,0,0,-3000,-3000,0,0,-3000] USD[-150,-400,0,-550,-20,-50,0,-70]",
      "4900:0/-590/-30/-590 HKD[0,-590,-30,-590,0,0,0,0]",
      "5000:0/780/780/780 HKD[0,780,780,780,0,780,780,780]",
  };
  // January as the period (its start is the year start, so only earlier
  // years are brought forward):
  //   Cash: V2 -2000 brought forward; V4 +3000 in period and month.
  //   Bank: USD 1200 brought forward at the year start's rates (7.5): 9000;
  //     in the period the rest up to 9360 (V11, V5, V7 and the rise to 8.0):
  //     360 (USD -30); in the month (ending at 7.5) V11 at 7.5: 150.
  //   Differences: nothing arose in January (the rate stayed 7.5).
  //   Sales: V4 -3000 and V11 -150 in period and month, V7 -400 period only.
  //   Rent: V5 780 in the period only.
  const Entries jan = {
      "1000:7000/7360/3150/14360 HKD[-2000,3000,3000,1000,-2000,3000,3000,1000] "
      "USD[9000,4360,150,13360,1200,470,20,1670]",
      "1100:7000/3360/3150/10360 HKD[-2000,3000,3000,1000,-2000,3000,3000,1000] "
      "USD[9000,360,150,9360,1200,-30,20,1170]",
      "1110:-2000/3000/3000/1000 HKD[-2000,3000,3000,1000,-2000,3000,3000,1000]",
      "1120:9000/360/150/9360 USD[9000,360,150,9360,1200,-30,20,1170]",
      feb[4], feb[5], feb[6], feb[7], kMarch[6],
      "4000:0/-3550/-3150/-3550 HKD[0,-3000,-3000,-3000,0,-3000,-3000,-3000] USD[0,-550,-150,-550,0,-70,-20,-70]",
      "4900:0/-590/0/-590 HKD[0,-590,0,-590,0,0,0,0]",
      "5000:0/780/0/780 HKD[0,780,0,780,0,780,0,780]",
  };
  // Last year 2023 in full, period and month the whole year. R0 is the rates
  // of 2022-12-31 (none earlier: the earliest day, 7.0), R2 those of
  // 2023-12-31 (7.5). No line lies before 2023, so RT is 0 and Retained
  // shows only the empty currency figures every line creates.
  //   Cash: V2 -2000.  Bank: V1 7500 (XT -= 7500 - 7000 -> -500), V3 1500
  //   booked at 7.5 and valued at 7.5 (XT 0): 9000, USD 1200.
  //   Sales: V1 -7000, V3 -1500 (USD -200).  Rent: V2 2000.
  //   Differences: XT -500.
  const Entries last_year = {
      "1000:0/7000/7000/7000 HKD[0,-2000,-2000,-2000,0,-2000,-2000,-2000] USD[0,9000,9000,9000,0,1200,1200,1200]",
      "1100:0/7000/7000/7000 HKD[0,-2000,-2000,-2000,0,-2000,-2000,-2000] USD[0,9000,9000,9000,0,1200,1200,1200]",
      "1110:0/-2000/-2000/-2000 HKD[0,-2000,-2000,-2000,0,-2000,-2000,-2000]",
      "1120:0/9000/9000/9000 USD[0,9000,9000,9000,0,1200,1200,1200]",
      "1200:0/0/0/0",
      "1300:0/0/0/0",
      "2000:0/0/0/0",
      "2100:0/0/0/0",
      "3000:0/0/0/0 HKD[0,0,0,0,0,0,0,0] USD[0,0,0,0,0,0,0,0]",
      "4000:0/-8500/-8500/-8500 HKD[0,-7000,-7000,-7000,0,-7000,-7000,-7000] USD[0,-1500,-1500,-1500,0,-200,-200,-200]",
      "4900:0/-500/-500/-500 HKD[0,-500,-500,-500,0,0,0,0]",
      "5000:0/2000/2000/2000 HKD[0,2000,2000,2000,0,2000,2000,2000]",
  };
  struct Window {
    const char* key;
    const Entries& expected;
    const char *from, *to, *this_from, *this_to;
    double rt, xt, ni;
  };
  for (const Window& w : {Window{"data", march, "2024-01-01", "2024-03-31", "2024-03-01", "2024-03-31", -7000, -590,
                                 -2770},
                          Window{"dataLM", feb, "2024-01-01", "2024-03-31", "2024-02-01", "2024-02-29", -7000, -590,
                                 -2770},
                          Window{"dataL2M", jan, "2024-01-01", "2024-03-31", "2024-01-01", "2024-01-31", -7000,
                                 -590, -2770},
                          Window{"dataLY", last_year, "2023-01-01", "2023-12-31", "2023-01-01", "2023-12-31", 0,
                                 -500, -6500}}) {
    Value d = j.get(w.key);
    EXPECT_EQ(entries(d), w.expected) << w.key;
    EXPECT_EQ(d.get("from").asText(), w.from) << w.key;
    EXPECT_EQ(d.get("to").asText(), w.to) << w.key;
    EXPECT_EQ(d.get("thisFrom").asText(), w.this_from) << w.key;
    EXPECT_EQ(d.get("thisTo").asText(), w.this_to) << w.key;
    EXPECT_TRUE(d.get("includesZero").asBool()) << w.key;
    EXPECT_DOUBLE_EQ(d.get("retainedEarning").asDouble(), w.rt) << w.key;
    EXPECT_DOUBLE_EQ(d.get("exchangeDifferences").asDouble(), w.xt) << w.key;
    EXPECT_DOUBLE_EQ(d.get("netIncome").asDouble(), w.ni) << w.key;
    EXPECT_EQ(currencies(d), "HKD,USD,") << w.key;
  }
}

// In the first month of the year last month and the month before lie in
// the previous year: their windows move the year start back a whole year,
// and every window still balances.
TEST_F(GlDataMultiCurrency, ComparisonInTheFirstMonthMovesEarlierWindowsIntoLastYear) {
  auto r = post("/gldatacomp", R"({"type":"","to":"2024-01-31"})");
  ASSERT_EQ(r.status, 200) << r.body;
  Value j = r.json();
  struct Window {
    const char *key, *from, *to, *this_from, *this_to;
  };
  for (const Window& w : {Window{"data", "2024-01-01", "2024-01-31", "2024-01-01", "2024-01-31"},
                          Window{"dataLM", "2023-01-01", "2024-01-31", "2023-12-01", "2023-12-31"},
                          Window{"dataL2M", "2023-01-01", "2024-01-31", "2023-11-01", "2023-11-30"},
                          Window{"dataLY", "2023-01-01", "2023-12-31", "2023-01-01", "2023-12-31"}}) {
    Value d = j.get(w.key);
    EXPECT_EQ(d.get("from").asText(), w.from) << w.key;
    EXPECT_EQ(d.get("to").asText(), w.to) << w.key;
    EXPECT_EQ(d.get("thisFrom").asText(), w.this_from) << w.key;
    EXPECT_EQ(d.get("thisTo").asText(), w.this_to) << w.key;
    double sum = 0;
    for (const Value& e : d.get("data").asList())
      if (!e.get("isGeneral").asBool()) sum += e.get("cf").asDouble();
    EXPECT_NEAR(sum, 0, 1e-6) << w.key;
  }
}

// A euro line stored with its own rate can be entered, but a balance sheet
// revalued at the rates in force needs a euro rate that does not exist: the
// whole request fails and names the voucher. Runs last; it removes the
// voucher again so the books stay as the other tests expect.
TEST_F(GlDataMultiCurrency, MissingRateOfALineCurrencyFailsTheWholeRequest) {
  auto added = post("/voucheradd", R"({"journalCode":"GL","voucherCode":"EUR1","txDate":"2024-03-10","items":[)" +
                                       line("1200", "EUR", "900", "0", "100", "0", "9") + "," +
                                       line("2000", "EUR", "0", "900", "0", "100", "9") + "]}");
  ASSERT_EQ(added.status, 200) << added.body;
  auto r = post("/gldata", R"({"type":"","from":"2024-03-01","to":"2024-03-31"})");
  EXPECT_EQ(r.body, R"x({"subSystem":"ZEP","subCode":10000,"description":"Exchange rate for EUR not found. (GL EUR1)"})x");
  auto comp = post("/gldatacomp", R"({"type":"BS","to":"2024-03-31"})");
  EXPECT_EQ(comp.status, 400) << comp.body;
  ASSERT_EQ(post("/voucherdelete", R"({"journalCode":"GL","voucherCode":"EUR1"})").status, 200);
  EXPECT_EQ(entries(gldata(R"({"type":"","from":"2024-03-01","to":"2024-03-31"})")), kMarch);
}

}  // namespace
