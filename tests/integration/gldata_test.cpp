// The GL data engine over HTTP on a small set of books whose figures are
// worked out by hand below.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "integration/gl_books.h"
#include "integration/suites.h"

using glbooks::call;
using glbooks::J;
using itest::Server;
using process::Value;

namespace {

class GlDataTest : public itest::ServerSuite {
 protected:
  static void SetUpTestSuite() {
    ServerSuite::SetUpTestSuite();
    glbooks::makeChart(*server_, admin_);
    // Earlier year: V1 sales 1000 in cash, V2 rent 300 from the bank.
    // This year: V3 (Feb) sales 500 in cash, V4 (Mar) rent 200 on account,
    // V5 (Mar) 50 from cash to bank.
    for (auto v : {glbooks::twoLines("2023-06-01", "1100", "4000", "1000"),
                   glbooks::twoLines("2023-07-01", "5000", "1200", "300"),
                   glbooks::twoLines("2024-02-10", "1100", "4000", "500"),
                   glbooks::twoLines("2024-03-05", "5000", "2000", "200"),
                   glbooks::twoLines("2024-03-20", "1200", "1100", "50")}) {
      auto r = call(*server_, admin_, "/voucheradd", v);
      ASSERT_EQ(r.status, 200) << r.body;
    }
  }

  static Value gldata(const std::string& body) {
    auto r = call(*server_, admin_, "/gldata", body);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json().get("data");
  }
};

// "code:bf/period/month/cf" for every entry of a list result.
std::string figures(const Value& data) {
  std::string out;
  for (const Value& e : data.get("data").asList()) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "%s:%g/%g/%g/%g ", e.get("acCode").asText().c_str(), e.get("bf").asDouble(),
                  e.get("period").asDouble(), e.get("month").asDouble(), e.get("cf").asDouble());
    out += buf;
  }
  return out;
}

TEST_F(GlDataTest, TrialBalanceFiguresMatchTheHandComputedBooks) {
  Value d = gldata(R"({"type":"","from":"2024-03-01","to":"2024-03-31"})");
  // Cash: 1000 earlier + 500 in Feb brought forward, -50 in March.
  // Bank: -300 earlier, +50 in March. Assets rolls both up.
  // Retained: earlier sales -1000 and rent +300 = -700.
  // Sales: Feb -500 brought forward (this year only). Rent: March +200.
  // Exchange differences stay zero and are suppressed.
  EXPECT_EQ(figures(d),
            "1000:1200/0/0/1200 1100:1500/-50/-50/1450 1200:-300/50/50/-250 2000:0/-200/-200/-200 "
            "3000:-700/0/0/-700 4000:-500/0/0/-500 5000:0/200/200/200 ");
  EXPECT_EQ(d.get("retainedEarning").asDouble(), -700);
  EXPECT_EQ(d.get("netIncome").asDouble(), -300);
  EXPECT_EQ(d.get("exchangeDifferences").asDouble(), 0);
  EXPECT_EQ(process::jsonEncode(d.get("incomes")),
            R"({"":{"retained":-700.00,"fretained":-700.00,"income":-300.00,"fincome":-300.00}})");
  EXPECT_EQ(d.get("from").asText(), "2024-01-01");
  EXPECT_EQ(d.get("thisFrom").asText(), "2024-03-01");
}

TEST_F(GlDataTest, DetailAccountsOfATrialBalanceSumToZero) {
  for (const char* to : {"2024-01-31", "2024-02-29", "2024-03-31", "2024-12-31"}) {
    Value d = gldata(std::string(R"({"type":"","from":"2024-01-01","to":")") + to + "\"}");
    double sum = 0;
    for (const Value& e : d.get("data").asList())
      if (!e.get("isGeneral").asBool()) sum += e.get("cf").asDouble();
    EXPECT_NEAR(sum, 0, 1e-9) << to;
  }
}

TEST_F(GlDataTest, StatementTypesKeepOnlyTheirAccountsTotals) {
  // BS: income and expense totals stay zero but their currency figures keep
  // them in; retained earnings takes RT because it is not zero.
  Value bs = gldata(R"({"type":"BS","from":"2024-03-01","to":"2024-03-31"})");
  EXPECT_EQ(figures(bs),
            "1000:1200/0/0/1200 1100:1500/-50/-50/1450 1200:-300/50/50/-250 2000:0/-200/-200/-200 "
            "3000:-700/0/0/-700 4000:0/0/0/0 5000:0/0/0/0 ");
  Value pl = gldata(R"({"type":"PL","from":"2024-03-01","to":"2024-03-31"})");
  EXPECT_EQ(figures(pl),
            "1000:0/0/0/0 1100:0/0/0/0 1200:0/0/0/0 2000:0/0/0/0 3000:0/0/0/0 4000:-500/0/0/-500 "
            "5000:0/200/200/200 ");
  // CF: only accounts with a cash-flow type (Cash).
  Value cf = gldata(R"({"type":"CF","from":"2024-03-01","to":"2024-03-31"})");
  EXPECT_EQ(cf.get("data").asList()[1].get("cf").asDouble(), 1450);
  EXPECT_EQ(cf.get("data").asList()[0].get("cf").asDouble(), 1450);
}

TEST_F(GlDataTest, GeneralAndZeroSwitchesShapeTheAccountList) {
  Value no_general = gldata(R"({"from":"2024-03-01","to":"2024-03-31","includesGeneral":false})");
  EXPECT_EQ(figures(no_general).find("1000:"), std::string::npos);
  Value with_zero = gldata(R"({"from":"2024-03-01","to":"2024-03-31","includesZero":true})");
  EXPECT_NE(figures(with_zero).find("3900:0/0/0/0"), std::string::npos);
}

TEST_F(GlDataTest, BadRequestsAreRefused) {
  for (const char* body : {R"({"type":"bs","to":"2024-03-31"})", R"({"type":"XX","to":"2024-03-31"})",
                           R"({"type":"","to":""})", R"({"type":""})", R"({"type":"","to":"2024-13-01"})"}) {
    auto r = call(*server_, admin_, "/gldata", body);
    EXPECT_EQ(r.body, itest::errdoc::kInvalidRequest) << body;
  }
}

TEST_F(GlDataTest, ComparisonAnswersFourWindowsOfTheSameAccounts) {
  auto r = call(*server_, admin_, "/gldatacomp", R"({"type":"","to":"2024-03-31"})");
  ASSERT_EQ(r.status, 200) << r.body;
  Value j = r.json();
  std::string keys;
  for (const auto& [k, v] : j.asMap()) keys += k + ",";
  EXPECT_EQ(keys, "ok,data,dataLY,dataLM,dataL2M,now,");
  // Last month (Feb): Cash month = 500 movement in February... as period
  // start Feb 1, V3 and V5 fall in the period, only V3 in the month.
  Value lm = j.get("dataLM");
  EXPECT_EQ(lm.get("thisFrom").asText(), "2024-02-01");
  EXPECT_EQ(lm.get("thisTo").asText(), "2024-02-29");
  Value cash = lm.get("data").asList()[1];
  EXPECT_EQ(cash.get("acCode").asText(), "1100");
  EXPECT_EQ(cash.get("month").asDouble(), 500);
  EXPECT_EQ(cash.get("period").asDouble(), 450);
  // Last year: 2023 in full; Sales -1000 for the year.
  Value ly = j.get("dataLY");
  EXPECT_EQ(ly.get("from").asText(), "2023-01-01");
  EXPECT_EQ(ly.get("to").asText(), "2023-12-31");
  EXPECT_EQ(ly.get("data").asList().size(), j.get("data").get("data").asList().size());
  Value l2m = j.get("dataL2M");
  EXPECT_EQ(l2m.get("thisFrom").asText(), "2024-01-01");
}

}  // namespace
