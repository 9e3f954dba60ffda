#pragma once
// A small set of books built over HTTP for the voucher and GL data tests.
#include <string>

#include "integration/server.h"
#include "platform/digest.h"
#include "process/json.h"

namespace glbooks {

inline process::Value J(const std::string& json) {
  auto v = process::jsonDecode(json);
  if (!v) throw std::runtime_error("bad test JSON: " + json);
  return *v;
}

inline std::string defaultEnv() { return platform::sha256Hex("default"); }

// Posts `body` (JSON text) with the environment and token added.
inline itest::Response call(const itest::Server& s, const std::string& token, const std::string& path,
                            const std::string& body) {
  process::Value b = J(body);
  b.set("env", defaultEnv());
  return s.post(path, b, token);
}

// A balanced two-line voucher in journal "GL": `dr` debited, `cr` credited.
inline std::string twoLines(const std::string& date, const std::string& dr, const std::string& cr,
                            const std::string& amount, const std::string& number = "") {
  return R"({"journalCode":"GL","voucherCode":")" + number + R"(","txDate":")" + date +
         R"(","items":[{"acCode":")" + dr + R"(","dr":)" + amount + R"(,"cr":0,"description1":"line"},{"acCode":")" +
         cr + R"(","dr":0,"cr":)" + amount + R"(,"description1":"line"}]})";
}

// Chart: 1000 Assets (general) over 1100 Cash and 1200 Bank; 2000 Payables;
// 3000 Retained earnings; 3900 Exchange differences; 4000 Sales; 5000 Rent.
// Year 2024; retained earnings 3000, exchange differences 3900.
inline void makeChart(const itest::Server& s, const std::string& token) {
  const char* accounts[] = {
      R"({"acCode":"1000","acName1":"Assets","acType":"A","isGeneral":"Y","general":"","level":1,"cashFlowType":" "})",
      R"({"acCode":"1100","acName1":"Cash","acType":"A","isGeneral":" ","general":"1000","level":2,"cashFlowType":"O"})",
      R"({"acCode":"1200","acName1":"Bank","acType":"A","isGeneral":" ","general":"1000","level":2,"cashFlowType":" "})",
      R"({"acCode":"2000","acName1":"Payables","acType":"L","isGeneral":" ","general":"","level":1,"cashFlowType":" "})",
      R"({"acCode":"3000","acName1":"Retained","acType":"C","isGeneral":" ","general":"","level":1,"cashFlowType":" "})",
      R"({"acCode":"3900","acName1":"ExDiff","acType":"C","isGeneral":" ","general":"","level":1,"cashFlowType":" "})",
      R"({"acCode":"4000","acName1":"Sales","acType":"I","isGeneral":" ","general":"","level":1,"cashFlowType":" "})",
      R"({"acCode":"5000","acName1":"Rent","acType":"E","isGeneral":" ","general":"","level":1,"cashFlowType":" "})"};
  for (const char* a : accounts) call(s, token, "/accountadd", a);
  process::Value env = J(R"({"startOfYear":"2024-01-01","endOfYear":"2024-12-31","acEarning":"3000",
      "acExchangeDifferences":"3900","multiCurrency":false,"baseCurrency":""})");
  env.set("envId", defaultEnv());
  s.post("/environmentupdate", env, token);
}

}  // namespace glbooks
