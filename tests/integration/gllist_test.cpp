// "/gllist" on small books whose figures are worked out by hand:
//   G1 2023-06-01 Cash 1000 / Sales       G2 2023-12-31 Retained 100 / Bank
//   G3 2024-01-15 Cash 300 / Sales        G4 2024-04-10 Cash 200 / Sales
//   G5 2024-05-05 Rent 50 / Cash
// The fiscal year starts on 1 January; retained earnings 3000.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "integration/env_tables.h"
#include "integration/statement_books.h"
#include "integration/suites.h"

using itest::Response;
using process::Value;
using statementbooks::Books;
using statementbooks::plain;
using statementbooks::voucher;

namespace {

// Suite-wide fixture: one set of books is built once and shared by every test here, so the tests
// only read it through "/gllist" and post nothing to it.
class GlList : public itest::ServerSuite {
 protected:
  // The steps run in this order because each needs the one before: the books must exist before
  // their chart is set, and the vouchers post against the codes that chart adds.
  static void SetUpTestSuite() {
    ServerSuite::SetUpTestSuite();
    books_ = new Books{*server_, admin_, "listing"};
    books_->create();
    // The fourth field is the account type letter that the brought-forward cases depend on: 4000
    // is "I" and carries no balance across the year start, while 1100 is "A" and does.
    books_->chart({{"1100", "Cash", "Float", "A", " ", ""},
                   {"1200", "Bank", "", "A", " ", ""},
                   {"3000", "Retained", "", "C", " ", ""},
                   {"4000", "Sales", "", "I", " ", ""},
                   {"5000", "Rent", "", "E", " ", ""}});
    // With "multiCurrency" false, each account has one journals section, keyed by the empty
    // currency; that is why the expected lines read "4000 : ".
    books_->settings(R"("startOfYear":"2024-01-01","endOfYear":"2024-12-31","acEarning":"3000",
        "multiCurrency":false,"baseCurrency":"HKD")");
    // The order of this list sets the voucher and record numbers: the echo test expects the last
    // voucher as "0000000005" and its first line as record 9.
    books_->postEach("/voucheradd", {voucher("GL", "2023-06-01", {plain("1100", "1000", "0"), plain("4000", "0", "1000")}),
                                     voucher("GL", "2023-12-31", {plain("3000", "100", "0"), plain("1200", "0", "100")}),
                                     voucher("GL", "2024-01-15", {plain("1100", "300", "0"), plain("4000", "0", "300")}),
                                     voucher("GL", "2024-04-10", {plain("1100", "200", "0"), plain("4000", "0", "200")}),
                                     voucher("GL", "2024-05-05", {plain("5000", "50", "0"), plain("1100", "0", "50")})});
  }
  // books_ is released before the base class tears down the server it was built with.
  static void TearDownTestSuite() {
    delete books_;
    ServerSuite::TearDownTestSuite();
  }

  // EXPECT rather than ASSERT, so a refused request still returns and the comparison that follows
  // fails with the request and answer printed.
  static Value list(const std::string& body) {
    Response r = books_->post("/gllist", body);
    EXPECT_EQ(r.status, 200) << body << "\n" << r.body;
    return r.json().get("data");
  }

  // An inline static member needs no definition outside the class; it stays null until
  // SetUpTestSuite runs.
  static inline Books* books_ = nullptr;
};

// "code ccy: bf=.. dr=.. cr=.. | date amount running; ..." per section.
std::string sections(const Value& data) {
  // One line per account and currency section, with bf, dr and cr first, then each entry's date,
  // signed balance (credits negative) and running balance. For example, Sales with no from date
  // gives "4000 : bf=0 dr=0 cr=1500 | 2023-06-01 -1000 -1000; ...". buf is reused and snprintf
  // cuts anything past 200 bytes.
  std::string out;
  char buf[200];
  for (const Value& a : data.get("data").asList())
    for (const auto& [ccy, s] : a.get("journals").asMap()) {
      std::snprintf(buf, sizeof buf, "%s %s: bf=%g dr=%g cr=%g |", a.get("acCode").asText().c_str(), ccy.c_str(),
                    s.get("bf").asDouble(), s.get("dr").asDouble(), s.get("cr").asDouble());
      out += buf;
      for (const Value& e : s.get("entries").asList()) {
        std::snprintf(buf, sizeof buf, " %s %g %g;", e.get("txDate").asText().c_str(), e.get("balance").asDouble(),
                      e.get("running").asDouble());
        out += buf;
      }
      out += "\n";
    }
  return out;
}

// Worked figures for the income cases: from 1 April, bf is only G3's -300, because the 2023 sale
// is left out at the year start; the running balance then goes -300 - 200 = -500. With a 2023 to
// date, the year start becomes 2023-01-01, so G1's -1000 falls before 1 July and becomes bf, and
// no entries remain.
TEST_F(GlList, BroughtForwardFollowsTheFiscalYearAndTheAccountType) {
  // Worked figures for the rest: the retained bf of -1200 is its own +100 from G2, plus G1's
  // -1000, plus G3's -300. Cash bf is 1000 + 300 = 1300, then 1300 + 200 = 1500 and 1500 - 50 =
  // 1450. In the last case "4" and "5" take in 4000 and 5000, but Rent's only row is on 5 May,
  // after the to date, so it is left out.
  struct Case {
    const char* what;
    const char* body;
    const char* expected;
  } cases[] = {
      {"no from date: every row up to the to date is an entry",
       R"({"fromAcCode":"4000","toAcCode":"4000","toDate":"2024-12-31"})",
       "4000 : bf=0 dr=0 cr=1500 | 2023-06-01 -1000 -1000; 2024-01-15 -300 -1300; 2024-04-10 -200 -1500;\n"},
      {"income from 1 April: January to March form bf, the earlier year is left out",
       R"({"fromAcCode":"4000","toAcCode":"4000","fromDate":"2024-04-01","toDate":"2024-12-31"})",
       "4000 : bf=-300 dr=0 cr=200 | 2024-04-10 -200 -500;\n"},
      {"to date before the configured year start: the year start moves back to 2023",
       R"({"fromAcCode":"4000","toAcCode":"4000","fromDate":"2023-07-01","toDate":"2023-12-31"})",
       "4000 : bf=-1000 dr=0 cr=0 |\n"},
      {"retained earnings take the engine's brought-forward: own 100 and income before April",
       R"({"fromAcCode":"3000","toAcCode":"3000","fromDate":"2024-04-01","toDate":"2024-12-31"})",
       "3000 : bf=-1200 dr=0 cr=0 |\n"},
      {"without unposted rows retained earnings sum their own rows",
       R"({"fromAcCode":"3000","toAcCode":"3000","fromDate":"2024-04-01","toDate":"2024-12-31",
          "includesUnposted":false})",
       "3000 : bf=100 dr=0 cr=0 |\n"},
      {"a balance-sheet account's running balance continues from bf",
       R"({"fromAcCode":"1100","toAcCode":"1100","fromDate":"2024-04-01","toDate":"2024-12-31"})",
       "1100 : bf=1300 dr=200 cr=50 | 2024-04-10 200 1500; 2024-05-05 -50 1450;\n"},
      {"bounds compare on their own length; accounts without rows up to the to date are left out",
       R"({"fromAcCode":"4","toAcCode":"5","fromDate":"2024-04-01","toDate":"2024-04-30"})",
       "4000 : bf=-300 dr=0 cr=200 | 2024-04-10 -200 -500;\n"},
  };
  // c.what labels each failing case.
  for (const Case& c : cases) EXPECT_EQ(sections(list(c.body)), c.expected) << c.what;
}

// The whole text is compared, so key order, number formats (two decimals, six for exRate) and the
// echo of unsent fields as "" or true are all part of what is checked. The running balance of 50
// starts from a bf of 0.
TEST_F(GlList, TheAnswerEchoesTheRequestAndCarriesTheEntryObjects) {
  Response r = books_->post("/gllist", R"({"fromAcCode":"5000","toDate":"2024-12-31"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(itest::withoutNow(r),
            R"({"ok":true,"data":{"fromAcCode":"5000","toAcCode":"","fromDate":"","toDate":"2024-12-31",)"
            R"("includesUnposted":true,"data":[{"acCode":"5000","acName1":"Rent","journals":{"":{"bf":0.00,)"
            R"("dr":50.00,"cr":0.00,"fbf":0.00,"fdr":50.00,"fcr":0.00,"entries":[{"_recordNo":9,"_isDeleted":false,)"
            R"("acCode":"5000","ccyCode":"","txDate":"2024-05-05","postedDate":"    -  -  ","journalCode":"GL",)"
            R"("voucherCode":"0000000005","description1":"line","description2":"","journalNo":"","balance":50.00,)"
            R"("seq":1,"jCcyCode":null,"base":1,"exRate":1.000000,"fBalance":50.00,"user":"","luDate":"    -  -  ",)"
            R"("type":"","reference":"","running":50.00,"frunning":50.00,"dr":50.00,"cr":0.00,"fdr":50.00,)"
            R"("fcr":0.00}]}}}]}})");
}

// An answer too large to hold in memory is written to a file and sent from
// there: it carries the same bytes as the answers of its parts, which are
// small enough to be held, and leaves no file behind.
TEST_F(GlList, AListingWrittenToAFileArrivesAsTheListingsOfItsParts) {
  // A separate set of books, local to this test, so its 2400 lines never reach the shared books;
  // it is destroyed when the test ends.
  Books big{*server_, admin_, "biglisting"};
  big.create();
  big.chart({{"1100", "Cash", "", "A", " ", ""}, {"1200", "Bank", "", "A", " ", ""}});
  big.settings(R"("startOfYear":"2024-01-01","endOfYear":"2024-12-31","multiCurrency":false,"baseCurrency":"HKD")");
  // About 1.4 MB of entries in all, half of that per account: three
  // vouchers of 800 lines.
  for (int v = 0; v < 3; ++v) {
    std::vector<std::string> lines;
    for (int i = 1; i <= 400; ++i) {
      // n runs from 1 to 1200 across the three vouchers, so every amount "n.25" differs. The dates
      // are 2024-02-01 to 2024-02-03.
      std::string n = std::to_string(400 * v + i);
      lines.push_back(plain("1100", n + ".25", "0", "in " + n));
      lines.push_back(plain("1200", "0", n + ".25", "out " + n));
    }
    big.mustPost("/voucheradd", voucher("GL", "2024-02-0" + std::to_string(v + 1), lines));
  }
  // The listed accounts, as the text of the "data" array's members.
  auto listed = [&](const std::string& from, const std::string& to) {
    // The slice starts 8 characters after the match, which skips `"data":[` and keeps the opening
    // brace of the first account. It ends at the `]` that closes the account list, so only the
    // members remain.
    Response r = big.post("/gllist", R"({"fromAcCode":")" + from + R"(","toAcCode":")" + to + R"(","toDate":"2024-12-31"})");
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 300);
    size_t begin = r.body.find(R"("data":[{)");
    size_t end = r.body.rfind(R"(]},"now":)");
    EXPECT_TRUE(begin != std::string::npos && end != std::string::npos) << r.body.substr(0, 300);
    // Returns an empty string when either marker is missing, so the comparisons fail instead of
    // substr throwing.
    return begin == std::string::npos || end == std::string::npos ? std::string() : r.body.substr(begin + 8, end - begin - 8);
  };
  std::string whole = listed("1100", "1200");
  // The whole listing must exceed 1 MiB, the size this test relies on to make the answer go
  // through a file.
  EXPECT_GT(whole.size(), size_t{1} << 20);
  // Joining the two single-account listings with a comma must give exactly the bytes of the
  // combined listing.
  EXPECT_EQ(whole, listed("1100", "1100") + "," + listed("1200", "1200"));
  // Once the answer has been sent, the server's tmp directory must hold no leftover file.
  EXPECT_TRUE(std::filesystem::is_empty(server_->path("tmp")));
}

TEST_F(GlList, BadDatesAndMissingRightsAreRefused) {
  // A month of 13 and a non-date word are both rejected as invalid requests.
  for (const char* body : {R"({"toDate":"2024-13-01"})", R"({"fromDate":"yesterday"})"}) {
    Response r = books_->post("/gllist", body);
    EXPECT_EQ(r.body, itest::errdoc::kInvalidRequest) << body;
  }
  Response add = server_->post("/useradd", itest::J(R"({"userId":"clerk","password":"pw","access":{"report":"N"}})"),
                               admin_);
  ASSERT_EQ(add.status, 200) << add.body;
  std::string clerk = server_->login("clerk", "pw");
  // The post goes through server_ rather than books_, so the environment id has to be added to the
  // body by hand.
  Value body = itest::J(R"({"toDate":"2024-12-31"})");
  body.set("env", Value(books_->envId()));
  EXPECT_EQ(server_->post("/gllist", body, clerk).body, itest::errdoc::kAccessDenied);
  for (const char* path : {"/downloadtb?to=2024-03-31&from=2024-03-01", "/downloadbs", "/downloadpl?to=2024-03-31&from=2024-03-01",
                           "/downloadplcomp?to=2024-03-31", "/downloadjl", "/downloadactvtyrpt"}) {
    // Paths that already have a query string take "&" before the token; the others take "?".
    std::string sep = std::string(path).find('?') == std::string::npos ? "?" : "&";
    // The downloads are GET requests, so the token and environment travel in the query string;
    // every one of them must be denied to a user whose report right is "N".
    Response r = server_->request("GET", std::string("/api") + path + sep + "token=" + clerk + "&env=" + books_->envId());
    EXPECT_EQ(r.body, itest::errdoc::kAccessDenied) << path;
  }
}

}  // namespace
