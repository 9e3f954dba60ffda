// Exchange rates as a client sees them over HTTP: the day in force, whole
// days replaced, invalid items refused, listing and the lock date.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "integration/env_tables.h"
#include "integration/server.h"
#include "integration/suites.h"
#include "platform/digest.h"
#include "process/json.h"

using itest::J;
using itest::Response;
using itest::Server;
using process::Value;

namespace {

// The default environment's id is the SHA-256 hex of its name; call() adds it as "env" to every
// body that names no environment itself.
const std::string kEnv = platform::sha256Hex("default");

// All tests share one server and its rate tables for the whole suite, so each test works on its
// own dates (May, June, July) or on days that adding again simply replaces.
class Rates : public itest::ServerSuite {
 protected:
  // Fills the environment's currency table directly with three codes, then switches the
  // environment to multi-currency with HKD as base; every expectation below treats HKD as the
  // base, reported with base 1 and rate 1.
  static void SetUpTestSuite() {
    ServerSuite::SetUpTestSuite();
    itest::EnvTables env{server_->path("db/default")};
    env.seed("CCY", {{{"CURCY", "EUR"}}, {{"CURCY", "HKD"}}, {{"CURCY", "USD"}}});
    // The body carries "envId", so call() leaves it without an "env" field.
    Response r = call("/environmentupdate", R"({"envId":")" + kEnv + R"(","multiCurrency":true,"baseCurrency":"HKD"})");
    ASSERT_EQ(r.status, 200) << r.body;
  }

  // Rates on 1 March (USD, EUR) and 1 April (USD); adding a day again
  // replaces it, so any test may call this.
  static void seedMarchApril() {
    ASSERT_EQ(call("/exrateadd", R"({"date":"2025-03-01","items":[{"ccyCode":"USD","base":1,"exRate":7.8},
        {"ccyCode":"EUR","base":1,"exRate":8.5}]})").status, 200);
    ASSERT_EQ(call("/exrateadd", R"({"date":"2025-04-01","items":[{"ccyCode":"USD","base":1,"exRate":7.75}]})").status,
              200);
  }

  // Parses the JSON text, adds `env` only when neither "env" nor "envId" is present, and posts
  // with the suite's admin_ token; e.g. {"date":"2025-07-01"} goes out as
  // {"date":"2025-07-01","env":kEnv}.
  static Response call(const std::string& path, const std::string& body, const std::string& env = kEnv) {
    Value b = J(body);
    if (!b.has("env") && !b.has("envId")) b.set("env", Value(env));
    return server_->post(path, b, admin_);
  }

  // The day object's items as "code:date:base:rate" texts.
  static std::vector<std::string> items(const Response& r) {
    // Base and rate go through jsonEncode, so the texts show the server's number form: a stored
    // 8.5 comes back as "8.500000" while a base of 1 reads "1".
    std::vector<std::string> out;
    Value data = r.json().get("data");
    for (const Value& it : data.get("items").asList())
      out.push_back(it.get("ccyCode").asText() + ":" + it.get("date").asText() + ":" +
                    process::jsonEncode(it.get("base")) + ":" + process::jsonEncode(it.get("exRate")));
    return out;
  }
};

// Runs first: the table is still empty.
TEST_F(Rates, RatesInForceFollowTheLatestDayOnOrBeforeTheDateElseTheEarliest) {
  // With no rate stored at all, the answer holds only the base currency item, with base and rate 1
  // and a blank-filled date text.
  Response empty = call("/exrategetlatest", R"({"date":"2025-03-15"})");
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(items(empty), std::vector<std::string>{"HKD:    -  -  :1:1"});

  seedMarchApril();

  struct Case {
    const char* date;
    std::vector<std::string> expected;
  };
  // Traces: 2025-03-15 takes the latest day on or before it (1 March: EUR, USD, plus HKD);
  // 2025-04-01 matches April exactly (USD only); 2025-02-15 precedes every day, so the earliest, 1
  // March, is used; 2026-01-01 takes April. Only stored currencies and the base appear; no EUR
  // default is added in April.
  const std::vector<Case> cases = {
      {"2025-03-15", {"EUR:2025-03-01:1:8.500000", "HKD:2025-03-01:1:1", "USD:2025-03-01:1:7.800000"}},
      {"2025-04-01", {"HKD:2025-04-01:1:1", "USD:2025-04-01:1:7.750000"}},
      {"2025-02-15", {"EUR:2025-03-01:1:8.500000", "HKD:2025-03-01:1:1", "USD:2025-03-01:1:7.800000"}},
      {"2026-01-01", {"HKD:2025-04-01:1:1", "USD:2025-04-01:1:7.750000"}},
  };
  for (const Case& c : cases) {
    Response r = call("/exrategetlatest", std::string(R"({"date":")") + c.date + "\"}");
    ASSERT_EQ(r.status, 200) << r.body;
    // The answer echoes the asked date, while each item carries the day its rate actually came
    // from.
    EXPECT_EQ(r.json().get("data").get("date").asText(), c.date);
    EXPECT_EQ(items(r), c.expected) << "date " << c.date;
  }
}

TEST_F(Rates, AddingADayAgainReplacesItAsAWhole) {
  ASSERT_EQ(call("/exrateadd", R"({"date":"2025-05-01","items":[{"ccyCode":"USD","base":1,"exRate":7.8},
      {"ccyCode":"EUR","base":1,"exRate":8.5}]})").status, 200);
  // The second call names only EUR, with base and rate as strings; they are accepted and read back
  // as the numbers 100 and 9.1.
  Response second = call("/exrateupdate", R"({"date":"2025-05-01","items":[{"ccyCode":"EUR","base":"100","exRate":"9.1"}]})");
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(items(second), std::vector<std::string>{"EUR:2025-05-01:100:9.100000"});
  // USD has no stored rate on the day any more: it gets the default; the base
  // currency never does.
  Response day = call("/exrateget", R"({"date":"2025-05-01"})");
  EXPECT_EQ(items(day), (std::vector<std::string>{"EUR:2025-05-01:100:9.100000", "USD:2025-05-01:1:1"}));
  // Index 1 is USD: a default item has no "_recordNo", while stored rates do.
  EXPECT_FALSE(day.json().get("data").get("items").asList()[1].has("_recordNo"));
}

TEST_F(Rates, AnInvalidItemIsRefusedAndTheDayStaysAsItWas) {
  ASSERT_EQ(call("/exrateadd", R"({"date":"2025-06-01","items":[{"ccyCode":"USD","base":1,"exRate":7.8}]})").status,
            200);
  // Each bad item follows a valid EUR item; because the whole request is refused, EUR is not
  // stored either, as the check on 1 June below shows.
  const std::vector<std::string> bad_items = {
      R"({"base":1,"exRate":7.8})",
      R"({"ccyCode":"","base":1,"exRate":7.8})",
      R"({"ccyCode":"USD","exRate":7.8})",
      R"({"ccyCode":"USD","base":0,"exRate":7.8})",
      R"({"ccyCode":"USD","base":1,"exRate":0})",
      R"({"ccyCode":"USD","base":1,"exRate":-2})",
      R"({"ccyCode":"USD","base":1,"exRate":"abc"})",
      R"({"ccyCode":"USD","base":1,"exRate":0.0000001})",
      R"({"ccyCode":"USD","base":1000000,"exRate":1})",
      R"({"ccyCode":"USDX","base":1,"exRate":1})",
      R"("USD")",
  };
  for (const std::string& bad : bad_items) {
    Response r = call("/exrateadd", R"({"date":"2025-06-01","items":[{"ccyCode":"EUR","base":1,"exRate":8},)" + bad + "]}");
    EXPECT_EQ(r.body, itest::errdoc::kInvalidRequest) << bad;
  }
  Response day = call("/exrateget", R"({"date":"2025-06-01"})");
  EXPECT_EQ(items(day), (std::vector<std::string>{"EUR:2025-06-01:1:1", "USD:2025-06-01:1:7.800000"}));
  // A request without a date is refused with the date error even though its empty item list gives
  // nothing else to reject.
  EXPECT_EQ(call("/exrateadd", R"({"items":[]})").body, itest::errdoc::kApiInvalidDate);
}

TEST_F(Rates, ListCountsDaysAndWalksBackwardFromTheLatest) {
  seedMarchApril();
  ASSERT_EQ(call("/exrateadd", R"({"date":"2025-06-01","items":[{"ccyCode":"USD","base":1,"exRate":7.8}]})").status,
            200);
  // Forward listing starts at the earliest day: limit 2 yields 1 March and 1 April, and "count"
  // equals the number of days returned.
  Response two = call("/exratelist", R"({"limit":2})");
  ASSERT_EQ(two.status, 200) << two.body;
  EXPECT_FALSE(two.json().has("ok"));
  EXPECT_EQ(two.json().get("count").asNumber().value, 2);
  Value days = two.json().get("data");
  ASSERT_EQ(days.asList().size(), 2u);
  EXPECT_EQ(days.asList()[0].get("date").asText(), "2025-03-01");
  EXPECT_EQ(days.asList()[1].get("date").asText(), "2025-04-01");
  // 1 April has USD only: EUR is completed with its default.
  EXPECT_EQ(days.asList()[1].get("items").asList().size(), 2u);

  // Backward listing starts at the latest day, 1 June here.
  Response back = call("/exratelist", R"({"backward":true,"limit":1})");
  ASSERT_EQ(back.json().get("count").asNumber().value, 1) << back.body;
  EXPECT_EQ(back.json().get("data").asList()[0].get("date").asText(), "2025-06-01");
  EXPECT_EQ(call("/exratelist", R"({"by":"ccyCode"})").body, itest::errdoc::kInvalidRequest);
}

TEST_F(Rates, DeletingADayRemovesEveryRateOfIt) {
  ASSERT_EQ(call("/exrateadd", R"({"date":"2025-07-01","items":[{"ccyCode":"USD","base":1,"exRate":7.8}]})").status,
            200);
  // Deleting removes the day's stored rates; the answer echoes the deleted date.
  Response del = call("/exratedelete", R"({"date":"2025-07-01"})");
  ASSERT_EQ(del.status, 200) << del.body;
  EXPECT_EQ(del.json().get("date").asText(), "2025-07-01");
  // With nothing stored, both non-base currencies fall back to base 1 and rate 1.
  EXPECT_EQ(items(call("/exrateget", R"({"date":"2025-07-01"})")),
            (std::vector<std::string>{"EUR:2025-07-01:1:1", "USD:2025-07-01:1:1"}));
}

TEST_F(Rates, ChangesOnOrBeforeTheLockDateAreRefused) {
  // A fresh environment keeps the lock out of the shared default one; its id is the SHA-256 hex of
  // its name.
  ASSERT_EQ(call("/environmentadd", R"({"envName":"RatesLocked"})").status, 200);
  std::string env = platform::sha256Hex("RatesLocked");
  Response lock = call("/updatelockdate", R"({"lockDate":"2025-01-31"})", env);
  ASSERT_EQ(lock.status, 200) << lock.body;
  const std::string refused = itest::errdoc::kLockDate;
  // The lock date itself is refused, as are earlier dates; a delete without a date gets the lock
  // error too, and 1 February, the day after the lock, is accepted.
  EXPECT_EQ(call("/exrateadd", R"({"date":"2025-01-31","items":[]})", env).body, refused);
  EXPECT_EQ(call("/exrateupdate", R"({"date":"2024-12-31","items":[]})", env).body, refused);
  EXPECT_EQ(call("/exratedelete", R"({"date":"2025-01-15"})", env).body, refused);
  EXPECT_EQ(call("/exratedelete", R"({})", env).body, refused);
  EXPECT_EQ(call("/exrateadd", R"({"date":"2025-02-01","items":[{"ccyCode":"USD","base":1,"exRate":7.8}]})", env)
                .status,
            200);
}

}  // namespace
