// One pass through the main paths of a server in service mode: login, a new
// environment, a chart, vouchers, the trial balance and a workbook download.
// It is also the smoke run of the Windows build: CORVANE_SERVER_BINARY and
// CORVANE_SERVER_LAUNCHER (see server.h) point it at corvane.exe under Wine.
#include <gtest/gtest.h>

#include "integration/gl_books.h"
#include "integration/server.h"

using glbooks::J;
using itest::Response;
using itest::Server;
using process::Value;

namespace {

TEST(ServiceSmoke, LoginEnvironmentChartVouchersTrialBalanceAndWorkbook) {
  Server s;
  std::string token = s.login("admin", "tulvo");
  ASSERT_FALSE(token.empty()) << s.output();

  Response sys = s.post("/sysinfo", Value(), token);
  ASSERT_EQ(sys.status, 200) << sys.body;
  EXPECT_FALSE(sys.json().get("data").get("os").asText().empty()) << sys.body;

  // A name outside ASCII: the environment's folder is named after it.
  Response env = s.post("/environmentadd", J(R"({"envName":"Büro 帳簿","companyName":"Smoke"})"), token);
  ASSERT_EQ(env.status, 200) << env.body;
  std::string env_id = env.json().get("data").get("envId").asText();
  ASSERT_EQ(env_id, platform::sha256Hex("Büro 帳簿"));

  auto call = [&](const std::string& path, const std::string& json) {
    Value body = J(json);
    body.set("env", env_id);
    return s.post(path, body, token);
  };
  for (const char* a : {R"({"acCode":"1100","acName1":"Cash","acType":"A","level":1})",
                        R"({"acCode":"3000","acName1":"Retained","acType":"C","level":1})",
                        R"({"acCode":"4000","acName1":"Sales","acType":"I","level":1})"}) {
    Response r = call("/accountadd", a);
    ASSERT_EQ(r.status, 200) << a << " -> " << r.body;
  }
  Value settings = J(R"({"startOfYear":"2024-01-01","endOfYear":"2024-12-31","acEarning":"3000"})");
  settings.set("envId", env_id);
  ASSERT_EQ(s.post("/environmentupdate", settings, token).status, 200);

  for (const char* amount : {"100", "250.5"}) {
    Response r = call("/voucheradd", glbooks::twoLines("2024-03-01", "1100", "4000", amount));
    ASSERT_EQ(r.status, 200) << r.body;
  }
  Response tb = call("/gldata", R"({"type":"","from":"2024-03-01","to":"2024-03-31"})");
  ASSERT_EQ(tb.status, 200) << tb.body;
  double cash = 0, sales = 0;
  for (const Value& e : tb.json().get("data").get("data").asList()) {
    if (e.get("acCode").asText() == "1100") cash = e.get("period").asDouble();
    if (e.get("acCode").asText() == "4000") sales = e.get("period").asDouble();
  }
  EXPECT_EQ(cash, 350.5) << tb.body;
  EXPECT_EQ(sales, -350.5) << tb.body;

  Response coa = s.request("GET", "/api/downloadcoa?token=" + token + "&env=" + env_id);
  ASSERT_EQ(coa.status, 200) << coa.head;
  EXPECT_EQ(coa.body.substr(0, 2), "PK") << "not a zip package";
  EXPECT_GT(coa.body.size(), 1000u);
}

}  // namespace
