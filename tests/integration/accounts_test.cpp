// The chart of accounts as a client keeps it: get, add, update, delete and
// the list walk with its orders, starting points, limits and filters.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "integration/env_tables.h"
#include "integration/server.h"
#include "integration/suites.h"
#include "platform/digest.h"
#include "process/json.h"

using itest::J;
using itest::withoutNow;
using itest::Response;
using itest::Server;
using process::Value;

namespace {

using itest::errdoc::kInvalidRequest;
using itest::errdoc::kNotFound;
using itest::errdoc::kAlreadyExists;


// The codes (and currency, when not blank) of a list answer, joined by ",".
std::string codesOf(const Response& r) {
  std::string out;
  Value data = r.json().get("data");
  // When data is not a list, as in an error answer, nothing is appended and the result stays "",
  // so a failed list compares as an empty list of codes.
  if (const process::List* l = data.tryList())
    for (const Value& a : *l) {
      std::string ccy = a.get("ccyCode").asText();
      // Entries are separated by "," only after the first. A blank currency adds nothing and any
      // other adds "/" and the code, so records 1020 and 1020/USD give "1020,1020/USD".
      out += (out.empty() ? "" : ",") + a.get("acCode").asText() + (ccy.empty() ? "" : "/" + ccy);
    }
  return out;
}

// Tests reach the server through call, server_, admin_, env_id_ and env_name_ from the base. The
// ASSERT_EQ in addAccount ends only this helper, so a failed add is recorded but the calling test
// keeps running.
class Accounts : public itest::EnvironmentPerTest {
 protected:
  void addAccount(const std::string& json) const {
    Response r = call("/accountadd", json);
    ASSERT_EQ(r.status, 200) << json << " -> " << r.body;
  }
  // Reads the environment's files under the server's db directory directly, without the HTTP API,
  // so tests can seed records and check what was actually stored.
  itest::EnvTables tables() const { return {server_->path("db/" + env_name_)}; }
};

// One add shows three things: the code is upper-cased, the unknown key is ignored, and isGeneral
// false is answered as "". The answer holds every field, with _recordNo 1 for the first record.
TEST_F(Accounts, AddStoresTheCodeUpperCasedAndAnswersTheWholeAccountInMapOrder) {
  Response r = call("/accountadd", R"({"acCode":"abc","ccyCode":"","acName1":"Petty cash","acName2":"PC",
      "balType":"D","acType":"A","postType":"Y","isGeneral":false,"general":"1000","level":2,
      "cashFlowType":"O","unknown":"ignored"})");
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string expected =
      R"({"ok":true,"data":{"_recordNo":1,"_isDeleted":false,"acCode":"ABC","ccyCode":"","acName1":"Petty cash",)"
      R"("acName2":"PC","balType":"D","acType":"A","postType":"Y","isGeneral":"","general":"1000","level":2,)"
      R"("cashFlowType":"O"}})";
  // withoutNow drops the changing timestamp so the rest compares exactly. The next line checks
  // only the timestamp's length, 23 characters.
  EXPECT_EQ(withoutNow(r), expected);
  EXPECT_EQ(r.json().get("now").asText().size(), 23u);

  // The mixed-case "aBc" finds the record stored as "ABC", so lookups upper-case the code as adds
  // do.
  Response got = call("/accountget", R"({"acCode":"aBc"})");
  ASSERT_EQ(got.status, 200) << got.body;
  EXPECT_EQ(withoutNow(got), expected);
}

// Both true and "Y" are stored as Y, and a missing key leaves the field blank. The list walks in
// code order, so the flags read 1, 2, 3.
TEST_F(Accounts, GeneralFlagIsStoredAsYAndReadBackAsYOrEmpty) {
  addAccount(R"({"acCode":"1","isGeneral":true})");
  addAccount(R"({"acCode":"2","isGeneral":"Y"})");
  addAccount(R"({"acCode":"3"})");
  Response r = call("/accountlist", "{}");
  ASSERT_EQ(r.status, 200) << r.body;
  std::string flags;
  for (const Value& a : r.json().get("data").asList()) flags += "[" + a.get("isGeneral").asText() + "]";
  EXPECT_EQ(flags, "[Y][Y][]");
}

// Each refused add must answer 400 with exactly the expected error document. The later table check
// confirms that none of them left a record.
TEST_F(Accounts, AddRefusesBadCodesAndDuplicatesAndChangesNothing) {
  addAccount(R"({"acCode":"1000"})");
  struct Case {
    const char* body;
    std::string answer;
  } cases[] = {
      {R"({"acCode":"c"})", kInvalidRequest},            // the comment-line code, in any case
      {R"({"acCode":"C"})", kInvalidRequest},
      {R"({"acCode":""})", kInvalidRequest},
      {R"({"acCode":"ABCDEFGHIJK"})", kInvalidRequest},  // 11 characters
      {R"({"acCode":"1000"})", kAlreadyExists},
  };
  for (const Case& c : cases) {
    Response r = call("/accountadd", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
  }
  // A value too wide for its field is refused after the append: the record
  // stays behind marked deleted and no list shows it.
  Response wide = call("/accountadd", R"({"acCode":"9000","level":12345})");
  EXPECT_EQ(wide.status, 400) << wide.body;
  // Only 1000 comes back, so the 9000 record appended by the failed add is not among the rows read
  // here.
  EXPECT_EQ(tables().rows("GLMAST", {"MACCT"}), (std::vector<std::string>{"1000"}));
  EXPECT_EQ(call("/accountget", R"({"acCode":"9000"})").body, kNotFound);
  // A later add of 9000 with a level that fits succeeds, so the leftover deleted record does not
  // hold the code.
  EXPECT_EQ(call("/accountadd", R"({"acCode":"9000","level":12})").status, 200);
}

// None of the four endpoints creates a record from such a body. The count of 0 covers accountadd
// too.
TEST_F(Accounts, BodyWithoutACodeIsAnErrorDocumentOnEveryEndpointThatNeedsOne) {
  for (const char* path : {"/accountget", "/accountadd", "/accountupdate", "/accountdelete"}) {
    Response r = call(path, R"({"acName1":"x"})");
    EXPECT_EQ(r.status, 400) << path;
    EXPECT_EQ(r.json().get("subSystem").asText(), "VALUE") << path << ": " << r.body;
  }
  EXPECT_EQ(tables().count("GLMAST"), 0u);
}

// A stored code has at most 10 characters, so an 11-character code never matches it. Get and
// delete answer not found and update answers invalid request. The lower-cased 10-character code
// still finds the record.
TEST_F(Accounts, ElevenCharacterCodeIsNeverFound) {
  addAccount(R"({"acCode":"ABCDEFGHIJ"})");
  EXPECT_EQ(call("/accountget", R"({"acCode":"ABCDEFGHIJK"})").body, kNotFound);
  EXPECT_EQ(call("/accountdelete", R"({"acCode":"ABCDEFGHIJK"})").body, kNotFound);
  EXPECT_EQ(call("/accountupdate", R"({"acCode":"ABCDEFGHIJK","acName1":"x"})").body, kInvalidRequest);
  EXPECT_EQ(call("/accountget", R"({"acCode":"abcdefghij"})").status, 200);
}

TEST_F(Accounts, TheBlankCurrencyRecordOfACodeIsTheOneFound) {
  // The foreign-currency record comes first in the file; the index puts the
  // blank currency first.
  tables().seed("GLMAST", {{{"MACCT", "1000"}, {"MCURCY", "USD"}, {"MNAME", "Cash USD"}},
                           {{"MACCT", "1000"}, {"MCURCY", ""}, {"MNAME", "Cash"}},
                           {{"MACCT", "10001"}, {"MNAME", "Longer code"}}});
  Response got = call("/accountget", R"({"acCode":"1000"})");
  ASSERT_EQ(got.status, 200) << got.body;
  // Record 2 is the second seeded record, the one with the blank currency. The seeded 10001 is a
  // longer code and is not taken for 1000.
  EXPECT_EQ(got.json().get("data").get("_recordNo").asInt(), 2);
  EXPECT_EQ(got.json().get("data").get("acName1").asText(), "Cash");

  Response upd = call("/accountupdate", R"({"acCode":"1000","acName1":"Cash on hand"})");
  ASSERT_EQ(upd.status, 200) << upd.body;
  EXPECT_EQ(upd.json().get("data").get("_recordNo").asInt(), 2);
  // rows joins the fields with "/", so the blank currency shows as "1000//". Only record 2 got the
  // new name.
  EXPECT_EQ(tables().rows("GLMAST", {"MACCT", "MCURCY", "MNAME"}),
            (std::vector<std::string>{"1000/USD/Cash USD", "1000//Cash on hand", "10001//Longer code"}));
  // The add is refused even though no EUR record of 1000 exists: any record of the code counts as
  // a duplicate.
  EXPECT_EQ(call("/accountadd", R"({"acCode":"1000","ccyCode":"EUR"})").body, kAlreadyExists);
}

// Only acName1 changes. acName2, acType, level and the Y flag keep the values from the add, and
// keys never sent stay "".
TEST_F(Accounts, UpdateChangesOnlyTheKeysSentAndNeverTheCode) {
  addAccount(R"({"acCode":"1000","acName1":"Bank","acName2":"B","acType":"A","level":3,"isGeneral":true})");
  Response r = call("/accountupdate", R"({"acCode":"1000","acName1":"Cash"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(withoutNow(r),
            R"({"ok":true,"data":{"_recordNo":1,"_isDeleted":false,"acCode":"1000","ccyCode":"","acName1":"Cash",)"
            R"("acName2":"B","balType":"","acType":"A","postType":"","isGeneral":"Y","general":"","level":3,)"
            R"("cashFlowType":""}})");
  EXPECT_EQ(call("/accountupdate", R"({"acCode":"2000","acName1":"x"})").body, kNotFound);
  // A level too wide for its field is refused and nothing of the body is written.
  Response bad = call("/accountupdate", R"({"acCode":"1000","acName1":"Changed","level":12345})");
  EXPECT_EQ(bad.status, 400) << bad.body;
  // "Cash/3" shows that neither the new name nor the level of the refused update reached the
  // record.
  EXPECT_EQ(tables().rows("GLMAST", {"MNAME", "MLEVEL"}), (std::vector<std::string>{"Cash/3"}));
}

TEST_F(Accounts, DeletedAccountLeavesListsUnlessDeletedOnesAreIncluded) {
  addAccount(R"({"acCode":"1000"})");
  addAccount(R"({"acCode":"2000"})");
  Response del = call("/accountdelete", R"({"acCode":"1000"})");
  ASSERT_EQ(del.status, 200) << del.body;
  // A delete answers only the code, with no account data.
  EXPECT_EQ(withoutNow(del), R"({"ok":true,"acCode":"1000"})");

  EXPECT_EQ(codesOf(call("/accountlist", "{}")), "2000");
  Response all = call("/accountlist", R"({"includesDeleted":true})");
  EXPECT_EQ(codesOf(all), "1000,2000");
  // Code order puts 1000 first, so element 0 is the deleted account.
  EXPECT_TRUE(all.json().get("data").asList()[0].get("_isDeleted").asBool());
  EXPECT_EQ(call("/accountget", R"({"acCode":"1000"})").body, kNotFound);
  EXPECT_EQ(call("/accountdelete", R"({"acCode":"1000"})").body, kNotFound);
  EXPECT_EQ(call("/accountupdate", R"({"acCode":"1000"})").body, kNotFound);
  // The code is free again.
  addAccount(R"({"acCode":"1000"})");
}

TEST_F(Accounts, ListWalksByCodeByNameAndByRecordNumberBothWays) {
  // Added out of code order so that the three orders differ.
  addAccount(R"({"acCode":"3000","acName1":"Sales"})");         // record 1
  addAccount(R"({"acCode":"1000","acName1":"Petty Cash"})");    // 2
  addAccount(R"({"acCode":"5000","acName1":"Wages"})");         // 3
  addAccount(R"({"acCode":"2000","acName1":"accounts payable"})");  // 4
  addAccount(R"({"acCode":"4000","acName1":"Rent"})");          // 5
  addAccount(R"({"acCode":"1100","acName1":"Bank"})");          // 6
  addAccount(R"({"acCode":"1200","acName1":"Debtors"})");       // 7
  // Traced through the records below. A start selects the first key not below it, so "2" starts at
  // 2000 and "25" at 3000. Walking backward from "3000" includes 3000. A limit of 0 means no
  // limit, and a limit given as text works the same. By name the order ignores case: "accounts
  // payable", Bank, Debtors, Petty Cash, Rent, Sales, Wages. By record number, start 5 with limit
  // 2 gives records 5 and 6, and an empty order behaves the same.
  struct Case {
    const char* request;
    const char* codes;
  } cases[] = {
      {"{}", "1000,1100,1200,2000,3000,4000,5000"},
      {R"({"backward":true})", "5000,4000,3000,2000,1200,1100,1000"},
      {R"({"start":"2"})", "2000,3000,4000,5000"},
      {R"({"start":"25"})", "3000,4000,5000"},
      {R"({"start":"3000","backward":true,"limit":2})", "3000,2000"},
      {R"({"limit":3})", "1000,1100,1200"},
      {R"({"limit":"2"})", "1000,1100"},
      {R"({"limit":0})", "1000,1100,1200,2000,3000,4000,5000"},
      {R"({"start":"9"})", ""},
      {R"({"by":"acName"})", "2000,1100,1200,1000,4000,3000,5000"},
      {R"({"by":"acName","start":"r"})", "4000,3000,5000"},
      {R"({"by":"acName","backward":true,"limit":2})", "5000,3000"},
      {R"({"by":"_recordNo","start":"5","limit":2})", "4000,1100"},
      {R"({"by":"_recordNo","start":5,"limit":2})", "4000,1100"},
      {R"({"by":"","start":"6"})", "1100,1200"},
      {R"({"by":"_recordNo","backward":true,"limit":3})", "1200,1100,4000"},
      {R"({"by":"_recordNo","start":"3","backward":true})", "5000,1000,3000"},
      {R"({"by":"_recordNo","start":"99"})", ""},
  };
  // Every list answer, empty ones included, must carry a count equal to the number of entries and
  // no "ok" key.
  for (const Case& c : cases) {
    Response r = call("/accountlist", c.request);
    ASSERT_EQ(r.status, 200) << c.request << " -> " << r.body;
    EXPECT_EQ(codesOf(r), c.codes) << c.request;
    EXPECT_EQ(r.json().get("count").asInt(), static_cast<int64_t>(r.json().get("data").asList().size()))
        << c.request;
    EXPECT_FALSE(r.json().has("ok")) << c.request;
  }
}

TEST_F(Accounts, ListAnswersCountThenDataThenNow) {
  addAccount(R"({"acCode":"1000"})");
  // Walking by record number from 1 with limit 1 yields exactly one entry, so count must be 1.
  Response r = call("/accountlist", R"({"by":"_recordNo","start":"1","limit":1})");
  std::string keys;
  for (const auto& [k, v] : r.json().asMap()) keys += k + ",";
  EXPECT_EQ(keys, "count,data,now,");
  EXPECT_EQ(r.json().get("count").asInt(), 1);
}

// The names are matched as substrings in either name field, ignoring case. "cash" finds Petty
// Cash, the "cash at bank" second name of 1020, and Cashback income, but not "Bank USD". The code
// is matched as a substring too: "01" finds 1010 and 4010 only. A detail-only filter leaves out
// the MGFLAG Y records 1000 and 4000. Several filters must all hold.
TEST_F(Accounts, ListFiltersSelectByCodeCurrencyTypeNameAndDetail) {
  tables().seed("GLMAST",
                {{{"MACCT", "1000"}, {"MNAME", "Current assets"}, {"MATYPE", "A"}, {"MGFLAG", "Y"}},
                 {{"MACCT", "1010"}, {"MNAME", "Petty Cash"}, {"MATYPE", "A"}},
                 {{"MACCT", "1020"}, {"MNAME", "Bank"}, {"MNAME2", "cash at bank"}, {"MATYPE", "A"}},
                 {{"MACCT", "1020"}, {"MCURCY", "USD"}, {"MNAME", "Bank USD"}, {"MATYPE", "A"}},
                 {{"MACCT", "4000"}, {"MNAME", "Sales"}, {"MATYPE", "I"}, {"MGFLAG", "Y"}},
                 {{"MACCT", "4010"}, {"MNAME", "Cashback income"}, {"MATYPE", "I"}}});
  struct Case {
    const char* filters;
    const char* codes;
  } cases[] = {
      {R"({"acName":"cash"})", "1010,1020,4010"},  // either name, any case
      {R"({"acName":""})", "1000,1010,1020,1020/USD,4000,4010"},
      {R"({"isDetailOnly":"y"})", "1010,1020,1020/USD,4010"},
      {R"({"isDetailOnly":true})", "1010,1020,1020/USD,4010"},
      {R"({"isDetailOnly":false})", "1000,1010,1020,1020/USD,4000,4010"},
      {R"({"acCode":"01"})", "1010,4010"},
      {R"({"acCode":"40"})", "4000,4010"},
      {R"({"ccyCode":"USD"})", "1020/USD"},
      {R"({"ccyCode":"usd"})", ""},  // codes compare case-sensitively
      {R"({"acType":"I"})", "4000,4010"},
      {R"({"acType":"I","isDetailOnly":"Y","acName":"CASH"})", "4010"},
  };
  for (const Case& c : cases) {
    // Each case is sent as the value of the "filters" key in an otherwise empty request.
    Response r = call("/accountlist", std::string(R"({"filters":)") + c.filters + "}");
    ASSERT_EQ(r.status, 200) << c.filters << " -> " << r.body;
    EXPECT_EQ(codesOf(r), c.codes) << c.filters;
  }
}

TEST_F(Accounts, ListWithAnUnknownOrderIsAnInvalidRequest) {
  addAccount(R"({"acCode":"1000"})");
  // Both an unrecognized order name and a recognized-looking one in other letter case are refused,
  // even when other keys are valid.
  for (const char* body : {R"({"by":"acType"})", R"({"by":"ACCODE","backward":true})"}) {
    Response r = call("/accountlist", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body, kInvalidRequest) << body;
  }
}

TEST_F(Accounts, ListWithoutABodyWalksEverything) {
  addAccount(R"({"acCode":"2000"})");
  addAccount(R"({"acCode":"1000"})");
  // The raw request sends an empty body, with the token and the environment id carried in headers.
  // The answer is still the full list in code order, although 2000 was added first.
  Response r = server_->request("POST", "/api/accountlist", "", {"Authorization: Bearer " + admin_,
                                                                  "Zepx-Env: " + env_id_});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(codesOf(r), "1000,2000");
}

// Six threads add the same code at once. Exactly one may succeed and all others must be refused as
// duplicates, with no other error and one stored record. The counters are atomic because the
// threads update them concurrently.
TEST_F(Accounts, ConcurrentAddsOfOneCodeCreateOneAccount) {
  constexpr int kClients = 6;
  std::atomic<int> added{0}, refused{0}, other{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      Response r = call("/accountadd", R"({"acCode":"7000","acName1":"client )" + std::to_string(i) + "\"}");
      if (r.status == 200) ++added;
      else if (r.body == kAlreadyExists) ++refused;
      else ++other;
    });
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(added.load(), 1);
  EXPECT_EQ(refused.load(), kClients - 1);
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(tables().count("GLMAST"), 1u);
}

TEST_F(Accounts, EndpointsNeedAKnownEnvironment) {
  // The environment "0000" is not known, so a get answers not found rather than a session error.
  // The list sent with no token answers a session error.
  Value body = J(R"({"acCode":"1000","env":"0000"})");
  EXPECT_EQ(server_->post("/accountget", body, admin_).body, kNotFound);
  EXPECT_EQ(server_->post("/accountlist", J("{}"), "").body, itest::errdoc::kSessionError);
}

}  // namespace
