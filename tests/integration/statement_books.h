#pragma once
// Two small sets of books for the statement and listing tests, built over
// HTTP in environments of their own. Every figure they give is worked out
// by hand where the tests use it.
//
// "single" (Kestrel Trading Ltd, base HKD, one currency, lines without a
// currency code; year 2024, retained earnings 3000, differences 3900):
//   1000 Assets (general) over 1100 Cash and 1200 Bank; 2000 Payables (L);
//   3000 Retained (C); 3900 ExDiff (C); 4000 Sales/Trade (I); 5000 Rent (E).
//   V1 GL 2023-06-01 Cash 1000 / Sales      V2 GL 2023-07-01 Rent 300 / Bank
//   V3 GL 2024-02-10 Cash 500 / Sales       V4 GJ 2024-03-05 Rent 200 / Payables
//   V5 XB 2024-03-20 Bank 50 / Cash         V6 GL 2024-03-25 Cash 10 "=SUM(A1:A2)"
//                                              / Sales "+tip" / text line "@note"
//
// "multi" (Orchid Imports Ltd, base HKD, foreign USD and EUR; year 2024,
// retained earnings 3000, differences 4900 (I)); rates 2023-12-01 USD 7.8,
// EUR 8.5; 2024-03-01 USD 8.0, EUR 9.0:
//   1000 Assets (general) over 1100 Cash, 1120 Bank USD, 1130 Bank EUR;
//   2000 Payables; 3000 Retained; 4000 Sales; 4900 ExDiff (I); 5000 Rent.
//   M1 2023-12-15 Bank USD 100 = 780 (7.8) / Sales HKD 780
//   M2 2024-02-10 Bank EUR 200 = 1700 (8.5) / Sales EUR 200 = 1700
//   M3 2024-03-10 Rent HKD 400 / Cash HKD 400
//   M4 2024-03-15 Rent USD 10 = 80 (8.0) / Bank USD 10 = 80
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/server.h"
#include "platform/digest.h"
#include "process/json.h"

namespace statementbooks {

struct Books {
  const itest::Server& server;
  std::string token, env_name;

  std::string envId() const { return platform::sha256Hex(env_name); }

  itest::Response post(const std::string& path, const std::string& json) const {
    std::optional<process::Value> body = process::jsonDecode(json);
    if (!body) throw std::runtime_error("bad test JSON: " + json);
    body->set("env", process::Value(envId()));
    return server.post(path, *body, token);
  }

  void mustPost(const std::string& path, const std::string& json) const {
    itest::Response r = post(path, json);
    ASSERT_EQ(r.status, 200) << path << " " << json << "\n" << r.body;
  }

  // Posts each body to `path` in order.
  void postEach(const std::string& path, const std::vector<std::string>& bodies) const {
    for (const std::string& body : bodies) mustPost(path, body);
  }

  void create() const {
    process::Value body = process::Value::map();
    body.set("envName", env_name);
    itest::Response r = server.post("/environmentadd", body, token);
    ASSERT_EQ(r.status, 200) << r.body;
  }

  // code, name1, name2, type, general flag, parent and, when given, level
  // (else 1) and cash-flow type (else " ").
  void chart(const std::vector<std::vector<std::string>>& accounts) const {
    for (const auto& a : accounts)
      mustPost("/accountadd", R"({"acCode":")" + a[0] + R"(","acName1":")" + a[1] + R"(","acName2":")" + a[2] +
                                  R"(","acType":")" + a[3] + R"(","isGeneral":")" + a[4] + R"(","general":")" + a[5] +
                                  R"(","level":)" + (a.size() > 6 ? a[6] : "1") + R"(,"cashFlowType":")" +
                                  (a.size() > 7 ? a[7] : " ") + "\"}");
  }

  void settings(const std::string& json_members) const {
    mustPost("/environmentupdate", R"({"envId":")" + envId() + R"(",)" + json_members + "}");
  }
};

// One voucher line: base dr/cr, foreign fdr/fcr, currency and rate.
inline std::string line(const std::string& ac, const std::string& ccy, const std::string& dr, const std::string& cr,
                        const std::string& fdr, const std::string& fcr, const std::string& rate,
                        const std::string& desc = "line") {
  return R"({"acCode":")" + ac + R"(","ccyCode":")" + ccy + R"(","dr":)" + dr + R"(,"cr":)" + cr + R"(,"fdr":)" +
         fdr + R"(,"fcr":)" + fcr + R"(,"exRate":)" + rate + R"(,"description1":")" + desc + "\"}";
}

// A line without currency: base amounts only.
inline std::string plain(const std::string& ac, const std::string& dr, const std::string& cr,
                         const std::string& desc = "line") {
  return R"({"acCode":")" + ac + R"(","dr":)" + dr + R"(,"cr":)" + cr + R"(,"description1":")" + desc + "\"}";
}

inline std::string voucher(const std::string& journal, const std::string& date, const std::vector<std::string>& lines) {
  std::string items;
  for (const std::string& l : lines) items += (items.empty() ? "" : ",") + l;
  return R"({"journalCode":")" + journal + R"(","voucherCode":"","txDate":")" + date + R"(","items":[)" + items + "]}";
}

inline void buildSingle(const Books& b) {
  b.create();
  b.chart({{"1000", "Assets", "", "A", "Y", ""},
           {"1100", "Cash", "", "A", " ", "1000"},
           {"1200", "Bank", "", "A", " ", "1000"},
           {"2000", "Payables", "", "L", " ", ""},
           {"3000", "Retained", "", "C", " ", ""},
           {"3900", "ExDiff", "", "C", " ", ""},
           {"4000", "Sales", "Trade", "I", " ", ""},
           {"5000", "Rent", "", "E", " ", ""}});
  b.settings(R"("companyName":"Kestrel Trading Ltd","startOfYear":"2024-01-01","endOfYear":"2024-12-31",
      "acEarning":"3000","acExchangeDifferences":"3900","multiCurrency":false,"baseCurrency":"HKD")");
  b.postEach("/voucheradd",
             {voucher("GL", "2023-06-01", {plain("1100", "1000", "0"), plain("4000", "0", "1000")}),
        voucher("GL", "2023-07-01", {plain("5000", "300", "0"), plain("1200", "0", "300")}),
        voucher("GL", "2024-02-10", {plain("1100", "500", "0"), plain("4000", "0", "500")}),
        voucher("GJ", "2024-03-05", {plain("5000", "200", "0"), plain("2000", "0", "200")}),
        voucher("XB", "2024-03-20", {plain("1200", "50", "0"), plain("1100", "0", "50")}),
        voucher("GL", "2024-03-25",
                {plain("1100", "10", "0", "=SUM(A1:A2)"), plain("4000", "0", "10", "+tip"), plain("C", "0", "0", "@note")})});
}

inline void buildMulti(const Books& b) {
  b.create();
  b.postEach("/currencyadd", {R"({"ccyCode":"HKD","ccyName":"Hong Kong dollar"})",
                               R"({"ccyCode":"USD","ccyName":"US dollar"})", R"({"ccyCode":"EUR","ccyName":"Euro"})"});
  b.chart({{"1000", "Assets", "", "A", "Y", ""},
           {"1100", "Cash", "", "A", " ", "1000"},
           {"1120", "Bank USD", "", "A", " ", "1000"},
           {"1130", "Bank EUR", "", "A", " ", "1000"},
           {"2000", "Payables", "", "L", " ", ""},
           {"3000", "Retained", "", "C", " ", ""},
           {"4000", "Sales", "", "I", " ", ""},
           {"4900", "ExDiff", "", "I", " ", ""},
           {"5000", "Rent", "", "E", " ", ""}});
  b.settings(R"("companyName":"Orchid Imports Ltd","startOfYear":"2024-01-01","endOfYear":"2024-12-31",
      "acEarning":"3000","acExchangeDifferences":"4900","multiCurrency":true,"useSysExRate":false,
      "baseCurrency":"HKD")");
  b.postEach("/exrateadd", {R"({"date":"2023-12-01","items":[{"ccyCode":"USD","base":1,"exRate":7.8},
                                                             {"ccyCode":"EUR","base":1,"exRate":8.5}]})",
                             R"({"date":"2024-03-01","items":[{"ccyCode":"USD","base":1,"exRate":8},
                                                             {"ccyCode":"EUR","base":1,"exRate":9}]})"});
  b.postEach("/voucheradd",
       {voucher("GL", "2023-12-15", {line("1120", "USD", "780", "0", "100", "0", "7.8"),
                                     line("4000", "HKD", "0", "780", "0", "780", "1")}),
        voucher("GL", "2024-02-10", {line("1130", "EUR", "1700", "0", "200", "0", "8.5"),
                                     line("4000", "EUR", "0", "1700", "0", "200", "8.5")}),
        voucher("GL", "2024-03-10", {line("5000", "HKD", "400", "0", "400", "0", "1"),
                                     line("1100", "HKD", "0", "400", "0", "400", "1")}),
        voucher("GL", "2024-03-15", {line("5000", "USD", "80", "0", "10", "0", "8"),
                                     line("1120", "USD", "0", "80", "0", "10", "8")})});
}

}  // namespace statementbooks
