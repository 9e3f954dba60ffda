// Document number counters: the counter endpoints over HTTP, and the counter
// operations run from two threads of another program on the server's data,
// as two requests adding vouchers would.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "datastore/engine/workspace.h"
#include "datastore/tables.h"
#include "integration/env_tables.h"
#include "integration/server.h"
#include "integration/suites.h"
#include "masterdata/numbering.h"
#include "platform/digest.h"
#include "process/json.h"

using itest::J;
using itest::Response;
using itest::Server;
using process::Value;

namespace {

// The environment id that call() adds to every body.
const std::string kEnv = platform::sha256Hex("default");

// All tests of the suite share one server and one admin token, so counters persist from test to
// test; each test therefore uses groups of its own (SALES, FULL, K/L, FRESH, RACEn).
class Counters : public itest::ServerSuite {
 protected:
  static void SetUpTestSuite() {
    ServerSuite::SetUpTestSuite();
  }

  // The env member is set on whatever body is given, replacing one the body may already hold.
  static Response call(const std::string& path, const std::string& body) {
    Value b = J(body);
    b.set("env", Value(kEnv));
    return server_->post(path, b, admin_);
  }
  static std::string counterText(const Value& c) {
    // "last" is JSON-encoded: J/SALES/7 shows the counter stored as the number 7 even though it
    // was sent as the string "7".
    return c.get("type").asText() + "/" + c.get("group").asText() + "/" + process::jsonEncode(c.get("last"));
  }

  // Opens the environment's NUM table in the calling thread as the counter
  // operations expect it.
  static datastore::TableHandle openNum() {
    std::string dir = server_->path("db/default");
    // NUM is opened under the alias "NUM" with its index from the same directory; the caller
    // closes the handle and then calls closeAllTables.
    datastore::TableHandle h = datastore::DBMUSE(dir + "/NUM.dbf", "NUM");
    datastore::DBMSETINDEX({"NUM"}, dir);
    return h;
  }
};

TEST_F(Counters, EndpointsUpperCaseKeysAndAnswerTheCatalogueErrors) {
  // Lower-case type and group are stored upper-cased, so a mixed-case get finds the same counter.
  Response add = call("/numadd", R"({"type":"j","group":"sales","last":"7"})");
  ASSERT_EQ(add.status, 200) << add.body;
  EXPECT_EQ(counterText(add.json().get("data")), "J/SALES/7");
  EXPECT_EQ(counterText(call("/numget", R"({"type":"J","group":"SaLeS"})").json().get("data")), "J/SALES/7");

  struct Case {
    const char* path;
    const char* body;
    std::string expected;
  };
  // Add refuses a duplicate, a two-letter or empty type, a 16-character group, an 11-digit,
  // negative or fractional last; every other verb answers not found for a missing counter, even
  // when the type is too long.
  const std::vector<Case> cases = {
      {"/numadd", R"({"type":"J","group":"SALES"})", itest::errdoc::kAlreadyExists},
      {"/numadd", R"({"type":"JX","group":"GL"})", itest::errdoc::kInvalidRequest},
      {"/numadd", R"({"type":"J","group":"ABCDEFGHIJKLMNOP"})", itest::errdoc::kInvalidRequest},
      {"/numadd", R"({"type":"","group":"GL"})", itest::errdoc::kInvalidRequest},
      {"/numadd", R"({"type":"J","group":"BIG","last":99999999999})", itest::errdoc::kInvalidRequest},
      {"/numadd", R"({"type":"J","group":"NEG","last":-5})", itest::errdoc::kInvalidRequest},
      {"/numadd", R"({"type":"J","group":"NEG","last":"-5"})", itest::errdoc::kInvalidRequest},
      {"/numadd", R"({"type":"J","group":"PART","last":2.5})", itest::errdoc::kInvalidRequest},
      {"/numget", R"({"type":"JX","group":"GL"})", itest::errdoc::kNotFound},
      {"/numget", R"({"type":"J","group":"NONE"})", itest::errdoc::kNotFound},
      {"/numupdate", R"({"type":"J","group":"NONE","last":1})", itest::errdoc::kNotFound},
      {"/numdelete", R"({"type":"J","group":"NONE"})", itest::errdoc::kNotFound},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.path, c.body).body, c.expected) << c.path << " " << c.body;
  // A get without a group is a bad request.
  EXPECT_EQ(call("/numget", R"({"type":"J"})").status, 400);

  Response upd = call("/numupdate", R"({"type":"j","group":"sales","last":20})");
  EXPECT_EQ(counterText(upd.json().get("data")), "J/SALES/20");
  Response del = call("/numdelete", R"({"type":"j","group":"sales"})");
  ASSERT_EQ(del.status, 200) << del.body;
  // A delete answers the upper-cased keys at the top level rather than under "data".
  EXPECT_EQ(del.json().get("type").asText(), "J");
  EXPECT_EQ(del.json().get("group").asText(), "SALES");
  EXPECT_EQ(call("/numget", R"({"type":"J","group":"SALES"})").body, itest::errdoc::kNotFound);
}

TEST_F(Counters, ACounterAtTheLastTenDigitNumberRefusesTheNextOneClearlyAndStays) {
  // Two accounts give the voucher valid lines, so only the counter can refuse it.
  for (const char* a : {R"({"acCode":"1000"})", R"({"acCode":"2000"})"}) ASSERT_EQ(call("/accountadd", a).status, 200);
  ASSERT_EQ(call("/numadd", R"({"type":"J","group":"FULL","last":9999999999})").status, 200);
  // An empty voucherCode draws the next number from FULL; after 9999999999 it would need eleven
  // digits, and documentNumber pads to ten.
  Response add = call("/voucheradd", R"({"journalCode":"FULL","voucherCode":"","txDate":"2024-01-05","items":[
      {"acCode":"1000","dr":1,"cr":0,"description1":"a"},{"acCode":"2000","dr":0,"cr":1,"description1":"b"}]})");
  EXPECT_EQ(add.body, itest::errorDocument(process::kCounterExhausted));
  // The refused add leaves the counter at its last value.
  EXPECT_EQ(counterText(call("/numget", R"({"type":"J","group":"FULL"})").json().get("data")), "J/FULL/9999999999");
}

TEST_F(Counters, ListShowsTheCountersOfATypeInGroupOrder) {
  call("/numadd", R"({"type":"K","group":"B","last":3})");
  call("/numadd", R"({"type":"K","group":"A"})");
  call("/numadd", R"({"type":"L","group":"A"})");
  Response j = call("/numlist", R"({"type":"K"})");
  ASSERT_EQ(j.status, 200) << j.body;
  std::vector<std::string> got;
  for (const Value& c : j.json().get("data").asList()) got.push_back(counterText(c));
  // Group A sorts before B even though B was added first, and type L is left out.
  EXPECT_EQ(got, (std::vector<std::string>{"K/A/0", "K/B/3"}));
  EXPECT_EQ(j.json().get("count").asNumber().value, 2);
  // An unknown type gives an empty list with count 0, and a limit without any type still caps the
  // answer.
  EXPECT_EQ(call("/numlist", R"({"type":"KX"})").json().get("count").asNumber().value, 0);
  EXPECT_EQ(call("/numlist", R"({"limit":1})").json().get("data").asList().size(), 1u);
}

TEST_F(Counters, ACounterStartsAtOneAndRaisingItOnlyMovesItUp) {
  datastore::TableGuard num(openNum());
  // A first use creates the missing counter and returns 1; the lower-case call reaches the same
  // counter and gets 2.
  EXPECT_EQ(masterdata::NUMGETNEXT("J", "FRESH"), 1);
  EXPECT_EQ(masterdata::NUMGETNEXT("j", "fresh"), 2);
  // Raising to 500 takes effect, so the next number is 501; raising to 100 is below the current
  // value and changes nothing, so 502 follows.
  masterdata::NUMSETLASTGT("J", "FRESH", 500);
  datastore::engine::currentTable().commit();
  EXPECT_EQ(masterdata::NUMGETNEXT("J", "FRESH"), 501);
  masterdata::NUMSETLASTGT("J", "FRESH", 100);
  EXPECT_EQ(masterdata::NUMGETNEXT("J", "FRESH"), 502);
  EXPECT_EQ(masterdata::documentNumber(7), "0000000007");
  num.close();
  datastore::closeAllTables();
}

// Two threads using a new counter at the same moment create it once and
// take 1 and 2 from it, never 1 twice.
TEST_F(Counters, TwoFirstUsesAtTheSameMomentGetDifferentNumbersFromOneCounter) {
  constexpr int kTrials = 200;
  std::vector<int64_t> first(kTrials), second(kTrials);
  std::atomic<int> ready{0};
  auto worker = [&](std::vector<int64_t>& out) {
    datastore::TableGuard num(openNum());
    for (int i = 0; i < kTrials; ++i) {
      // Both threads reach each new counter together.
      int target = 2 * (i + 1);
      ready.fetch_add(1);
      while (ready.load() < target) std::this_thread::yield();
      // Every trial uses a new group, so both threads meet a counter that does not exist yet.
      out[static_cast<size_t>(i)] = masterdata::NUMGETNEXT("J", "RACE" + std::to_string(i));
    }
    num.close();
    datastore::closeAllTables();
  };
  std::thread a(worker, std::ref(first));
  std::thread b(worker, std::ref(second));
  a.join();
  b.join();
  for (int i = 0; i < kTrials; ++i) {
    std::set<int64_t> got{first[static_cast<size_t>(i)], second[static_cast<size_t>(i)]};
    EXPECT_EQ(got, (std::set<int64_t>{1, 2})) << "trial " << i;
  }
  itest::EnvTables env{server_->path("db/default")};
  size_t race_counters = 0;
  // rfind(..., 0) == 0 tests for the "RACE" prefix; exactly one row per trial shows no counter was
  // created twice.
  for (const std::string& row : env.rows("NUM", {"GROUP"}))
    if (row.rfind("RACE", 0) == 0) ++race_counters;
  EXPECT_EQ(race_counters, static_cast<size_t>(kTrials));
}

}  // namespace
