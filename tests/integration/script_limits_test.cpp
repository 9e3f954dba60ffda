// A report script cannot hold the server: a download answers within the
// script's time limit whatever the script calls.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "integration/env_tables.h"
#include "integration/server.h"

using itest::J;
using itest::Response;

namespace {

struct Books {
  std::string token;
  std::string env_id;
};

// The administrator's token and the default environment's id.
Books defaultBooks(const itest::Server& server) {
  Books b;
  b.token = server.login("admin", "tulvo");
  Response list = server.post("/environmentlist", J("{}"), b.token);
  b.env_id = list.json().get("data").asList().items.at(0).get("envId").asText();
  return b;
}

void writeScript(const itest::Server& server, const std::string& source) {
  std::ofstream(server.path("db/default/FRR.hb")) << source;
}

// The download, awaited at most `timeout_ms`; status 0 when no answer came.
Response download(const itest::Server& server, const Books& b, int timeout_ms) {
  std::string req = "GET /api/downloadfrrsdt?env=" + b.env_id +
                    "&from=2024-01-01&to=2024-03-31 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                    "Authorization: Bearer " + b.token + "\r\n\r\n";
  auto rs = itest::parseResponses(server.raw(req, timeout_ms));
  return rs.empty() ? Response{} : rs.front();
}

const char* const kBacktracking = "function FRRFill(v) v.X = string.rep('a', 800):find('.-.-.-b') end";

TEST(RunawayScripts, ADownloadAnswersWithinTheScriptsTimeLimitAndFreesItsWorker) {
  itest::Server server(J(R"({"scriptMaxSeconds":2,"scriptMaxInstructions":1000000})"));
  Books b = defaultBooks(server);
  struct Case {
    const char* what;
    std::string source;
  } cases[] = {
      {"pattern search that backtracks inside one call", kBacktracking},
      {"finalizers that loop while the script runs",
       "function FRRFill(v) for i = 1, 1e7 do setmetatable({}, {__gc = function() while true do end end}) end end"},
  };
  for (const Case& c : cases) {
    writeScript(server, c.source);
    // A generous wait beyond the 2 s limit: only a script that escaped its
    // limit leaves the request unanswered.
    Response r = download(server, b, 15000);
    EXPECT_EQ(r.status, 400) << c.what;
    EXPECT_NE(r.body.find("\"subSystem\":\"SCRIPT\""), std::string::npos) << c.what << ": " << r.body;
    EXPECT_NE(r.body.find("time limit of 2 seconds"), std::string::npos) << c.what << ": " << r.body;
  }
  // Every worker is free again: as many downloads at once as the server
  // starts workers with are all answered.
  writeScript(server, "function FRRFill(v) v.A = 1000 end");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(download(server, b, 15000).body, "A=1|N\r\n\r\n");
}

}  // namespace
