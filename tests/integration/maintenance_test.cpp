// Index rebuilds, clearing an environment, task log downloads and system
// information, as a client sees them over HTTP.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "datastore/catalogue.h"
#include "datastore/engine/table.h"
#include "datastore/engine/workspace.h"
#include "datastore/tables.h"
#include "integration/env_tables.h"
#include "integration/server.h"
#include "platform/digest.h"
#include "process/json.h"

using itest::Response;
using itest::Server;
using process::Value;
namespace engine = datastore::engine;

namespace {

// Requests name the environment by this hex digest of "default", while the tests read and seed its
// tables directly from the db/default directory.
const std::string kDefaultEnv = platform::sha256Hex("default");


using itest::J;
using DefaultEnvironment = itest::EnvTables;

// Members are initialised in declaration order, so server must stay first: admin logs in through
// it and env takes its path from it.
struct Installation {
  Server server;
  std::string admin = server.login("admin", "tulvo");
  DefaultEnvironment env{server.path("db/default")};

  // An empty type_json sends a body with no "type" member at all, which the refused-request cases
  // rely on; an empty token falls back to the administrator's session.
  Response clear(const std::string& type_json, const std::string& token = "") const {
    std::string body = R"({"env":")" + kDefaultEnv + "\"" + (type_json.empty() ? "" : "," + type_json) + "}";
    return server.post("/cleardata", J(body), token.empty() ? admin : token);
  }

  // Ledger rows, accounts, parties and counters of a small company.
  void seedBooks() const {
    // The two ledger rows form one balanced voucher (10 and -10); the counters are J/GJ/7,
    // D/INV/12 and J/GL/3, so a clear can be seen to drop, keep or reset each kind.
    env.seed(datastore::table::GLCUTRN, {{{"JACCT", "1000"}, {"JJRNCODE", "GJ"}, {"JVOUCHER", "1"}, {"JBAL", "10"}},
                                         {{"JACCT", "2000"}, {"JJRNCODE", "GJ"}, {"JVOUCHER", "1"}, {"JBAL", "-10"}}});
    env.seed(datastore::table::AR, {{{"JRNCODE", "AR"}, {"VOUCHER", "1"}}});
    env.seed(datastore::table::CHD, {{{"JRNCODE", "CH"}, {"VOUCHER", "1"}}});
    env.seed(datastore::table::GLMAST, {{{"MACCT", "1000"}}, {{"MACCT", "2000"}}});
    env.seed(datastore::table::CUST, {{{"CODE", "C1"}}});
    env.seed(datastore::table::VEND, {{{"CODE", "V1"}}});
    env.seed(datastore::table::NUM, {{{"TYPE", "J"}, {"GROUP", "GJ"}, {"LAST", "7"}},
                                     {{"TYPE", "D"}, {"GROUP", "INV"}, {"LAST", "12"}},
                                     {{"TYPE", "J"}, {"GROUP", "GL"}, {"LAST", "3"}}});
  }
};

// These are the journal counters a clear leaves behind, each at 0 and in the order the rows come
// back from NUM.
const std::vector<std::string> kFourJournalCounters = {"J/GL/0", "J/AR/0", "J/AP/0", "J/CH/0"};

TEST(ClearData, TransactionsGoCountersRestartAndMasterDataStays) {
  Installation s;
  s.seedBooks();
  Response r = s.clear(R"("type":"tx")");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().get("ok").asBool(), true);
  // Every transaction table is emptied, including ones that were never seeded.
  for (const char* t : {"GLCUTRN", "GLYRTRN", "AR", "ARD", "AP", "APD", "CH", "CHD"})
    EXPECT_EQ(s.env.count(t), 0u) << t;
  // Accounts, customers and vendors keep their seeded counts.
  EXPECT_EQ(s.env.count("GLMAST"), 2u);
  EXPECT_EQ(s.env.count("CUST"), 1u);
  EXPECT_EQ(s.env.count("VEND"), 1u);
  // Traced from the seed: J/GJ/7 disappears, D/INV/12 stays untouched and comes first, and J/GL/3
  // reappears as J/GL/0 among the four rewritten journal counters.
  std::vector<std::string> num = s.env.rows("NUM", {"TYPE", "GROUP", "LAST"});
  std::vector<std::string> expected = {"D/INV/12"};
  expected.insert(expected.end(), kFourJournalCounters.begin(), kFourJournalCounters.end());
  EXPECT_EQ(num, expected);
  // The counters were written with their index: a seek finds them.
  {
    // NUM is opened with its NTX index; a key made of type then group ("JCH", "DINV") finds both a
    // rewritten counter and the one that was kept.
    datastore::TableGuard guard(datastore::DBMUSE(s.env.tablePath("NUM")));
    engine::currentTable().openIndex(s.env.dir + "/NUM.ntx");
    EXPECT_TRUE(engine::currentTable().seek("JCH"));
    EXPECT_TRUE(engine::currentTable().seek("DINV"));
  }

  // "all" also removes master data and the document counter, leaving only the four journal
  // counters at 0.
  ASSERT_EQ(s.clear(R"("type":"all")").status, 200);
  for (const char* t : {"GLMAST", "CUST", "VEND", "GLCUTRN"}) EXPECT_EQ(s.env.count(t), 0u) << t;
  EXPECT_EQ(s.env.rows("NUM", {"TYPE", "GROUP", "LAST"}), kFourJournalCounters);
}

TEST(ClearData, RefusedRequestsRemoveNothing) {
  Installation s;
  s.seedBooks();
  // The clerk exists only to be refused: its clearData access is "N".
  ASSERT_EQ(s.server.post("/useradd", J(R"({"userId":"clerk","password":"pw","access":{"clearData":"N"}})"),
                          s.admin)
                .status,
            200);
  std::string clerk = s.server.login("clerk", "pw");
  // A missing type, an upper-case type and an unknown type are invalid; the clerk is denied; a
  // token that is no session is a session error; every case answers 400.
  struct Case {
    std::string type_json, token, expected;
  } cases[] = {
      {"", s.admin, itest::errdoc::kInvalidRequest},
      {R"("type":"TX")", s.admin, itest::errdoc::kInvalidRequest},
      {R"("type":"everything")", s.admin, itest::errdoc::kInvalidRequest},
      {R"("type":"all")", clerk, itest::errdoc::kAccessDenied},
      {R"("type":"all")", "garbage", itest::errdoc::kSessionError},
  };
  for (const Case& c : cases) {
    Response r = s.clear(c.type_json, c.token);
    EXPECT_EQ(r.status, 400) << c.type_json;
    EXPECT_EQ(r.body, c.expected) << c.type_json;
  }
  // An unknown environment id answers the not-found document.
  Response unknown = s.server.post("/cleardata", J(R"({"type":"all","env":"nope"})"), s.admin);
  EXPECT_EQ(unknown.body, itest::errdoc::kNotFound);
  // The counts still match the seed, so none of the refused requests removed anything.
  EXPECT_EQ(s.env.count("GLCUTRN"), 2u);
  EXPECT_EQ(s.env.count("GLMAST"), 2u);
  EXPECT_EQ(s.env.count("NUM"), 3u);
}

TEST(ClearData, ATableInUseElsewhereLeavesTheEnvironmentWhole) {
  Installation s;
  s.seedBooks();
  Response r;
  {
    // Another program keeps the receivables open while the clear runs.
    datastore::TableGuard held(datastore::DBMUSE(s.env.tablePath("AR")));
    r = s.clear(R"("type":"tx")");
  }
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(s.env.count("GLCUTRN"), 2u) << "tables before the busy one were not cleared either";
  EXPECT_EQ(s.env.count("AR"), 1u);
  EXPECT_EQ(s.env.count("NUM"), 3u);
  // Leaving the block released AR, so the same request now succeeds.
  EXPECT_EQ(s.clear(R"("type":"tx")").status, 200) << "once it is free the clear goes through";
  EXPECT_EQ(s.env.count("GLCUTRN"), 0u);
}

TEST(RebuildIndexes, StartsATaskOwnedByTheCallerThatCompletes) {
  Installation s;
  s.seedBooks();
  // The answer's data is a list holding the one task that was started, carrying its ref,
  // description and owner.
  Response r = s.server.post("/rebuildindexes", J(R"({"env":")" + kDefaultEnv + "\"}"), s.admin);
  ASSERT_EQ(r.status, 200) << r.body;
  Value tasks = r.json().get("data");
  ASSERT_EQ(tasks.asList().size(), 1u);
  Value task = tasks.asList()[0];
  EXPECT_EQ(task.get("ref").asText(), "rebuildindexes");
  EXPECT_EQ(task.get("description").asText(), "Rebuild indexes");
  EXPECT_EQ(task.get("userId").asText(), "admin");
  int64_t status = 0;
  // Polls /tasklist every 50 ms for at most 200 rounds (about 10 s); status 0 means the task is
  // still running, and 1 is expected once it ends.
  for (int i = 0; i < 200 && status == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Value listed = s.server.post("/tasklist", Value::list({task.get("id")}), s.admin).json().get("data");
    if (listed.isList() && !listed.asList().empty()) status = listed.asList()[0].get("status").asInt();
  }
  EXPECT_EQ(status, 1);
  // A rebuild leaves the rows in place.
  EXPECT_EQ(s.env.count("GLCUTRN"), 2u);

  // A user whose db access is "N" is denied, and an unknown environment answers not found.
  ASSERT_EQ(s.server.post("/useradd", J(R"({"userId":"clerk","password":"pw","access":{"db":"N"}})"), s.admin)
                .status,
            200);
  Response denied =
      s.server.post("/rebuildindexes", J(R"({"env":")" + kDefaultEnv + "\"}"), s.server.login("clerk", "pw"));
  EXPECT_EQ(denied.body, itest::errdoc::kAccessDenied);
  EXPECT_EQ(s.server.post("/rebuildindexes", J(R"({"env":"nope"})"), s.admin).body, itest::errdoc::kNotFound);
}

TEST(RebuildIndexes, CallsWhileARebuildRunsAnswerTheRunningTaskInsteadOfFailing) {
  Installation s;
  std::vector<itest::Row> rows;
  // 4000 rows make the rebuild run long enough for the five concurrent calls to overlap it.
  for (int i = 0; i < 4000; ++i)
    rows.push_back({{"JACCT", "1000"}, {"JJRNCODE", "GJ"}, {"JVOUCHER", std::to_string(i)}, {"JBAL", "1"}});
  s.env.seed(datastore::table::GLCUTRN, rows);
  // Five clicks at once, as an impatient user's.
  std::vector<Response> answers(5);
  std::vector<std::thread> clicks;
  for (Response& a : answers)
    clicks.emplace_back([&s, &a] { a = s.server.post("/rebuildindexes", J(R"({"env":")" + kDefaultEnv + "\"}"), s.admin); });
  for (std::thread& t : clicks) t.join();
  Value ids = Value::list();
  for (const Response& a : answers) {
    ASSERT_EQ(a.status, 200) << a.body;
    // The first task id of every answer is collected, and the same id may appear more than once.
    ids.asList().push(a.json().get("data").asList()[0].get("id"));
  }
  std::vector<int64_t> statuses;
  // Polls for up to 600 × 50 ms (about 30 s) and stops once no listed task reports status 0.
  for (int i = 0; i < 600; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Value listed = s.server.post("/tasklist", ids, s.admin).json().get("data");
    statuses.clear();
    for (const Value& t : listed.asList()) statuses.push_back(t.get("status").asInt());
    if (std::count(statuses.begin(), statuses.end(), 0) == 0) break;
  }
  // Without this check, an empty list would let the loop below pass with nothing tested.
  EXPECT_FALSE(statuses.empty());
  for (int64_t st : statuses) EXPECT_EQ(st, 1) << "every task answered completes";
  EXPECT_EQ(s.env.count("GLCUTRN"), 4000u);
}

TEST(LogDownload, ServesFilesBelowTheLogDirectoryOnly) {
  Installation s;
  // The layout holds one nested log, a PDF and a .bin file directly under logs, secret.txt outside
  // logs, a link to that file and a link to the server root.
  std::filesystem::create_directories(s.server.path("logs/20250301"));
  std::ofstream(s.server.path("logs/20250301/rebuild.log")) << "line one\r\n";
  std::ofstream(s.server.path("logs/report.pdf")) << "%PDF";
  std::ofstream(s.server.path("logs/data.bin")) << "bin";
  std::ofstream(s.server.path("secret.txt")) << "secret";
  std::filesystem::create_symlink(s.server.path("secret.txt"), s.server.path("logs/link.log"));
  std::filesystem::create_symlink(s.server.path("."), s.server.path("logs/up"));
  std::string auth = "Authorization: Bearer " + s.admin;

  // Cases with an empty body expect 404. A bare or "=0" inline gives inline and its absence gives
  // attachment; a backslash works as a separator; the type follows the extension (.log text/plain,
  // .pdf application/pdf, .bin text/html). A "../" that stays inside logs is served; names that
  // leave logs, whether by "..", an encoded slash, an absolute path or a link, are 404, as are a
  // case-mismatched name, a directory, a missing file and an empty or absent name.
  struct Case {
    std::string query, disposition, type, body;  // body "" : 404
  } cases[] = {
      {"filename=20250301/rebuild.log&inline", "inline; filename=\"20250301/rebuild.log\"", "text/plain",
       "line one\r\n"},
      {"filename=20250301/rebuild.log", "attachment; filename=\"20250301/rebuild.log\"", "text/plain",
       "line one\r\n"},
      {"filename=20250301\\rebuild.log&inline=0", "inline; filename=\"20250301\\rebuild.log\"", "text/plain",
       "line one\r\n"},
      {"filename=report.PDF", "", "", ""},
      {"filename=report.pdf", "attachment; filename=\"report.pdf\"", "application/pdf", "%PDF"},
      {"filename=20250301/../data.bin", "attachment; filename=\"20250301/../data.bin\"", "text/html", "bin"},
      {"filename=../secret.txt", "", "", ""},
      {"filename=20250301/../../secret.txt", "", "", ""},
      {"filename=..%2Fsecret.txt", "", "", ""},
      {"filename=" + s.server.path("secret.txt"), "", "", ""},
      {"filename=link.log", "", "", ""},
      {"filename=up/secret.txt", "", "", ""},
      {"filename=20250301", "", "", ""},
      {"filename=missing.log", "", "", ""},
      {"filename=", "", "", ""},
      {"inline", "", "", ""},
  };
  for (const Case& c : cases) {
    Response r = s.server.request("GET", "/api/logdownload?" + c.query, "", {auth});
    if (c.body.empty()) {
      EXPECT_EQ(r.status, 404) << c.query;
      // The not-found document carries a changing "now" member, so only the part before it is
      // compared.
      EXPECT_NE(r.body.find(R"({"ok":false,"message":"Not found","now":")"), std::string::npos) << c.query;
      continue;
    }
    EXPECT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(r.body, c.body) << c.query;
    // The escaped file name in the header keeps its backslash out.
    std::string disposition = c.disposition;
    std::erase(disposition, '\\');
    EXPECT_EQ(r.header("Content-Disposition"), disposition) << c.query;
    EXPECT_EQ(r.header("Content-Type"), c.type) << c.query;
    // No cross-origin header is sent with a download.
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "") << c.query;
  }

  // The form body is decoded: %2F becomes "/", and "inline=" with an empty value still counts as
  // inline.
  Response form = s.server.request("POST", "/api/logdownload", "filename=20250301%2Frebuild.log&inline=",
                                   {auth, "Content-Type: application/x-www-form-urlencoded"});
  EXPECT_EQ(form.status, 200);
  EXPECT_EQ(form.body, "line one\r\n");
  EXPECT_EQ(form.header("Content-Disposition"), "inline; filename=\"20250301/rebuild.log\"");

  // A request without an Authorization header is a session error with status 400, not a 404.
  Response anonymous = s.server.request("GET", "/api/logdownload?filename=20250301/rebuild.log");
  EXPECT_EQ(anonymous.status, 400);
  EXPECT_EQ(anonymous.body, itest::errdoc::kSessionError);
}

// A log is sent from the file in pieces: one far larger than a piece
// arrives whole, and the connection serves the next request after it.
TEST(LogDownload, LargeFileArrivesWholeInPieces) {
  Installation s;
  std::string big;
  // About 700000 bytes of numbered CRLF lines are written in binary mode, so the bytes on disk are
  // exactly `big`.
  for (int i = 0; big.size() < 700000; ++i) big += "line " + std::to_string(i) + "\r\n";
  std::ofstream(s.server.path("logs/big.log"), std::ios::binary) << big;
  std::string auth = "Authorization: Bearer " + s.admin;
  for (int round = 0; round < 2; ++round) {
    Response r = s.server.request("GET", "/api/logdownload?filename=big.log", "", {auth});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(big.size()));
    // EXPECT_TRUE is used so that a mismatch prints the body size instead of two 700 KB strings.
    EXPECT_TRUE(r.body == big) << "round " << round << ": " << r.body.size() << " bytes";
  }
}

TEST(SysInfo, ServiceModeReportsNetworkEditionPortOsAndInterfaces) {
  Server s;
  // The request carries an empty body and no session token.
  Response r = s.post("/sysinfo", Value());
  ASSERT_EQ(r.status, 200) << r.body;
  Value data = r.json().get("data");
  std::string keys;
  // Comparing the joined keys checks both which members are present and the order asMap yields
  // them in.
  for (const auto& [k, v] : data.asMap()) keys += (keys.empty() ? "" : ",") + k;
  EXPECT_EQ(keys, "appId,version,versionString,edition,os,port,ips");
  EXPECT_EQ(data.get("appId").asText(), "CVA");
  EXPECT_EQ(data.get("version").asText(), "1");
  EXPECT_EQ(data.get("versionString").asText(), "1.0.23");
  EXPECT_EQ(data.get("edition").asText(), "network");
  EXPECT_EQ(data.get("os").asText(), "linux");
  EXPECT_EQ(data.get("port").asInt(), s.port());
  bool loopback = false;
  for (const Value& itf : data.get("ips").asList())
    if (itf.get("ip").asText() == "127.0.0.1") loopback = itf.get("mask").asText() == "255.0.0.0";
  EXPECT_TRUE(loopback) << process::jsonEncode(data.get("ips"));
}

TEST(SysInfo, DesktopModeIsTheStandaloneEdition) {
  Value config = Value::map();
  config.set("mode", "");
  // An empty mode on a free port is enough for the server to report the standalone edition.
  config.set("port", Value::integer(itest::freePort()));
  Server s(config);
  EXPECT_EQ(s.post("/sysinfo", Value()).json().get("data").get("edition").asText(), "standalone");
}

}  // namespace
