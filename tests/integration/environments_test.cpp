// Environments as a client manages them: list, add, update with the
// multi-currency switch, copy, rename, delete and the lock date.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "datastore/engine/table.h"
#include "integration/env_tables.h"
#include "integration/server.h"
#include "integration/suites.h"
#include "platform/digest.h"

using itest::J;
using itest::Response;
using itest::Server;
using process::Value;

namespace {


// Fixture over the shared ServerSuite server: helpers post with the admin token, and an
// environment is addressed by the SHA-256 hex of its name, which the add endpoint answers as
// envId.
class Environments : public itest::ServerSuite {
 protected:
  static Response call(const std::string& path, const std::string& json) {
    return server_->post(path, J(json), admin_);
  }
  static Response add(const std::string& name) {
    // The company is "Co " plus the raw name, so add("  Acme ") sends "Co   Acme", whose inner
    // spaces survive trimming of the ends.
    return call("/environmentadd", R"({"envName":")" + name + R"(","companyName":"Co )" + name + "\"}");
  }
  // Copy and rename rebuild the new environment's indexes in the background;
  // its tables are in use until that task ends.
  static void waitForTasks() {
    // Polls up to 200 times at 50 ms, about ten seconds, and returns as soon as no task in the
    // list reports status 0, which counts as running here.
    for (int i = 0; i < 200; ++i) {
      Response r = server_->post("/tasklist", Value(), admin_);
      bool running = false;
      for (const Value& t : r.json().get("data").asList()) running |= t.get("status").asInt() == 0;
      if (!running) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // FAIL only returns from this helper; the calling test carries on, marked failed.
    FAIL() << "tasks still running";
  }
  static std::string id(const std::string& name) { return platform::sha256Hex(name); }
  // Each environment's tables sit in its own directory under the server's db directory.
  static itest::EnvTables tables(const std::string& name) { return {server_->path("db/" + name)}; }
};

TEST_F(Environments, AddTrimsTheNameCreatesTablesCountersAndIndexesAndRefusesItTwice) {
  // Leading and trailing blanks are trimmed, so the id and directory are those of "Acme".
  Response r = add("  Acme ");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().get("data").get("envId").asText(), id("Acme"));
  EXPECT_EQ(r.json().get("data").get("companyName").asText(), "Co   Acme");  // text fields are trimmed
  EXPECT_TRUE(std::filesystem::exists(server_->path("db/Acme/GLCUTRN.dbf")));
  EXPECT_TRUE(std::filesystem::exists(server_->path("db/Acme/GLCUSEQ.ntx")));
  // A new environment starts with four NUM rows of type J, groups GL, AR, AP and CH, each with
  // LAST 0.
  EXPECT_EQ(tables("Acme").rows("NUM", {"TYPE", "GROUP", "LAST"}),
            (std::vector<std::string>{"J/GL/0", "J/AR/0", "J/AP/0", "J/CH/0"}));
  EXPECT_EQ(add("Acme").body, itest::errdoc::kAlreadyExists);
}

TEST_F(Environments, NamesThatLeaveTheDataDirectoryAreRefusedAndCreateNothing) {
  // The last literal puts two backslashes into the JSON text, which decode to one, so a
  // Windows-style parent path is covered too.
  for (const char* name : {"../evil", "..", "a/b", "..\\\\evil"}) {
    Response r = add(name);
    EXPECT_EQ(r.body, itest::errdoc::kInvalidRequest) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(server_->path("evil")));
  EXPECT_FALSE(std::filesystem::exists(server_->path("db/a")));
}

TEST_F(Environments, ListFiltersByNamePrefixAndCompanyIgnoringCase) {
  add("ACCT");
  add("Bac");
  add("acorn");
  // Posted without a token: "ac" takes ACCT and acorn case-blind but not Bac, and "co a" matches
  // their companies "Co ACCT" and "Co acorn".
  Response r = server_->post("/environmentlist", J(R"({"start":"ac","filters":{"companyName":"co a"}})"));
  std::vector<std::string> names;
  for (const Value& e : r.json().get("data").asList()) names.push_back(e.get("envName").asText());
  EXPECT_EQ(names, (std::vector<std::string>{"ACCT", "acorn"}));
}

TEST_F(Environments, SwitchingMultiCurrencyOnFillsBlankCurrenciesOnce) {
  add("Multi");
  auto t = tables("Multi");
  // The first row has no currency, base or rate; the second is already a USD line at 7.8, so only
  // the first is blank.
  t.seed("GLCUTRN", {{{"JACCT", "1000"}, {"JJRNCODE", "GJ"}, {"JVOUCHER", "1"}, {"JBAL", "12.50"}},
                     {{"JACCT", "2000"}, {"JCURCY", "USD"}, {"JJRNCODE", "GJ"}, {"JVOUCHER", "1"},
                      {"JBAL", "-12.50"}, {"JBASE", "1"}, {"JEXRATE", "7.8"}, {"JFBAL", "-1.60"}}});
  std::string env = id("Multi");
  // A blank base currency is refused.
  EXPECT_EQ(call("/environmentupdate", R"({"envId":")" + env + R"(","multiCurrency":true,"baseCurrency":" "})").body,
            itest::errdoc::kBaseCurrencyEmpty);
  std::string on = R"({"envId":")" + env + R"(","multiCurrency":true,"baseCurrency":"HKD"})";
  Response r = call("/environmentupdate", on);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(r.json().get("data").get("multiCurrency").asBool());
  // The blank line takes HKD with base 1, rate 1 and a foreign balance equal to JBAL, 12.50; the
  // USD line stays as seeded.
  std::vector<std::string> want = {"1000/HKD/1/1.000000/12.50/12.50", "2000/USD/1/7.800000/-12.50/-1.60"};
  std::vector<std::string> fields = {"JACCT", "JCURCY", "JBASE", "JEXRATE", "JBAL", "JFBAL"};
  EXPECT_EQ(t.rows("GLCUTRN", fields), want);
  // Already on: the second update changes no row, even one left blank since.
  t.seed("GLCUTRN", {{{"JACCT", "3000"}, {"JJRNCODE", "GJ"}, {"JVOUCHER", "2"}, {"JBAL", "1"}}});
  ASSERT_EQ(call("/environmentupdate", on).status, 200);
  // The row seeded after the switch keeps an empty currency and zero base, rate and foreign
  // balance.
  want.push_back("3000//0/0.000000/1.00/0.00");
  EXPECT_EQ(t.rows("GLCUTRN", fields), want);
  // An update without the two keys switches multi-currency off.
  Response off = call("/environmentupdate", R"({"envId":")" + env + R"("})");
  EXPECT_FALSE(off.json().get("data").get("multiCurrency").asBool());
}

TEST_F(Environments, CopyWithoutCountersGetsTheFourDefaultsAndLeavesTheSourceAlone) {
  add("Src");
  // The source gets a fifth NUM row, XX with LAST 9, and one GLMAST account.
  tables("Src").seed("NUM", {{{"TYPE", "J"}, {"GROUP", "XX"}, {"LAST", "9"}}});
  tables("Src").seed("GLMAST", {{{"MACCT", "1000"}}});
  // With copyNum false the copy's NUM holds the four defaults instead of the source's five rows,
  // while GLMAST is still copied.
  Response r = call("/environmentcopy", R"({"envId":")" + id("Src") + R"(","newEnvName":" Dst ","copyNum":false})");
  ASSERT_EQ(r.status, 200) << r.body;
  // Dst's tables are in use until its index rebuild ends, so they are read only after the tasks
  // finish.
  waitForTasks();
  EXPECT_EQ(r.json().get("data").get("envName").asText(), "Dst");
  EXPECT_EQ(tables("Dst").rows("NUM", {"GROUP", "LAST"}),
            (std::vector<std::string>{"GL/0", "AR/0", "AP/0", "CH/0"}));
  EXPECT_EQ(tables("Dst").count("GLMAST"), 1u);
  EXPECT_EQ(tables("Src").count("NUM"), 5u);
  // The trimmed name Dst is taken now, with or without copyNum.
  EXPECT_EQ(call("/environmentcopy", R"({"envId":")" + id("Src") + R"(","newEnvName":"Dst"})").body,
            itest::errdoc::kAlreadyExists);
}

TEST_F(Environments, RenameChangesTheIdAndTheOldIdIsGone) {
  add("Old");
  Response r = call("/environmentrename", R"({"envId":")" + id("Old") + R"(","newEnvName":"Old2"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().get("data").get("envId").asText(), id("Old2"));
  EXPECT_EQ(call("/environmentrename", R"({"envId":")" + id("Old") + R"(","newEnvName":"Old3"})").body,
            itest::errdoc::kNotFound);
}

TEST_F(Environments, LockDateOnlyMovesForward) {
  add("Locked");
  std::string env = id("Locked");
  auto set = [&](const std::string& date) {
    return call("/updatelockdate", R"({"env":")" + env + R"(","lockDate":")" + date + "\"}");
  };
  EXPECT_EQ(set("2024-06-30").status, 200);
  // The same date again is refused, as is an empty one below, so only a later date is accepted.
  EXPECT_EQ(set("2024-06-30").body, itest::errdoc::kZepInvalidDate);
  EXPECT_EQ(set("2024-07-31").status, 200);
  EXPECT_EQ(set("").body, itest::errdoc::kZepInvalidDate);
  Response list = server_->post("/environmentlist", J(R"({"start":"Locked"})"));
  // The list keeps the last accepted date.
  EXPECT_EQ(list.json().get("data").asList()[0].get("lockDate").asText(), "2024-07-31");
}

TEST_F(Environments, SettingsDatesThatAreNoDatesAreRefusedAndChangeNothing) {
  add("Dated");
  std::string env = id("Dated");
  auto update = [&](const std::string& settings) {
    return call("/environmentupdate", R"({"envId":")" + env + "\"," + settings + "}");
  };
  ASSERT_EQ(update(R"("lockDate":"2024-06-30","startOfYear":"2024-01-01")").status, 200);
  // Wrong order, 29 February in a non-leap year, month 13, and an unpadded month and day.
  for (const char* bad : {R"("lockDate":"31/12/2024")", R"("lockDate":"2023-02-29")", R"("endOfYear":"2024-13-01")",
                          R"("startOfYear":"2024-3-5")"})
    EXPECT_EQ(update(std::string(R"("companyName":"Changed",)") + bad).body, itest::errdoc::kApiInvalidDate) << bad;
  Value stored = server_->post("/environmentlist", J(R"({"start":"Dated"})")).json().get("data").asList()[0];
  EXPECT_EQ(stored.get("lockDate").asText(), "2024-06-30");
  EXPECT_EQ(stored.get("companyName").asText(), "Co Dated");
  // The empty date's own text, as the list answers it, still means no lock date.
  ASSERT_EQ(update(R"("lockDate":"    -  -  ")").status, 200);
  EXPECT_EQ(server_->post("/environmentlist", J(R"({"start":"Dated"})")).json().get("data").asList()[0]
                .get("lockDate").asText(), "    -  -  ");
  // A bad startOfYear on add is refused before the environment's directory is made.
  EXPECT_EQ(call("/environmentadd", R"({"envName":"BadStart","startOfYear":"2024-02-30"})").body,
            itest::errdoc::kApiInvalidDate);
  EXPECT_FALSE(std::filesystem::exists(server_->path("db/BadStart")));
}

// Another program holds the settings record: an update or a new lock date
// that cannot be stored is answered "Lock failed", never as done, and the
// stored settings stay as they were.
TEST_F(Environments, SettingsThatCannotBeLockedAreAnsweredLockFailedAndNothingChanges) {
  add("Held");
  std::string env = id("Held");
  // ZEPX is opened shared from the test process and its first record locked, as another program
  // holding the settings record would.
  auto held = datastore::engine::Table::open(tables("Held").tablePath("ZEPX"), datastore::engine::OpenMode::kShared);
  held->goTop();
  ASSERT_TRUE(held->lockRecord());
  struct Case {
    const char *path, *body;
  } cases[] = {
      {"/environmentupdate", R"("envId":"%s","companyName":"Changed","lockDate":"2024-06-30")"},
      {"/updatelockdate", R"("env":"%s","lockDate":"2024-06-30")"},
  };
  for (const Case& c : cases) {
    std::string body = c.body;
    // Puts the environment id where %s stands.
    body.replace(body.find("%s"), 2, env);
    EXPECT_EQ(call(c.path, "{" + body + "}").body, itest::errdoc::kLockFailed) << c.path;
  }
  held->unlock();
  Value stored = server_->post("/environmentlist", J(R"({"start":"Held"})")).json().get("data").asList()[0];
  EXPECT_EQ(stored.get("companyName").asText(), "Co Held");
  // The lock date is still the empty-date text a new environment has.
  EXPECT_EQ(stored.get("lockDate").asText(), "    -  -  ");
  // Once the record is unlocked, the same date is stored.
  EXPECT_EQ(call("/updatelockdate", R"({"env":")" + env + R"(","lockDate":"2024-06-30"})").status, 200);
}

TEST_F(Environments, DeleteRemovesTheDirectoryAndUnknownIdsAreNotFound) {
  add("Gone");
  Response r = call("/environmentdelete", R"({"envId":")" + id("Gone") + R"("})");
  // The delete answer carries envId at the top level, not under data.
  EXPECT_EQ(r.json().get("envId").asText(), id("Gone"));
  EXPECT_FALSE(std::filesystem::exists(server_->path("db/Gone")));
  EXPECT_EQ(call("/environmentdelete", R"({"envId":")" + id("Gone") + R"("})").body,
            itest::errdoc::kNotFound);
}

TEST_F(Environments, ARequestNamingNoEnvironmentIsNotFound) {
  // A body with no env key is answered as not found, not as an invalid request.
  Response r = call("/updatelockdate", R"({"lockDate":"2024-01-01"})");
  EXPECT_EQ(r.body, itest::errdoc::kNotFound);
}

TEST_F(Environments, AUserWithoutTheEnvRightIsRefused) {
  // A user whose access map sets env to N.
  ASSERT_EQ(call("/useradd", R"({"userId":"clerk","password":"pw","access":{"env":"N"}})").status, 200);
  std::string clerk = server_->login("clerk", "pw");
  Response r = server_->post("/environmentadd", J(R"({"envName":"Nope"})"), clerk);
  EXPECT_EQ(r.body, itest::errdoc::kAccessDenied);
  // The same user can still list environments; only the add is refused.
  EXPECT_EQ(server_->post("/environmentlist", J("{}"), clerk).status, 200);
}

}  // namespace
