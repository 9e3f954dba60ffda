// The import inbox over HTTP: uploads written under their plain name,
// unsafe names and bodies refused, each kind of export recognised, and the
// imports started as tasks, end to end with the chart workbook that
// "/downloadcoa" writes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "import/legacy_fixture.h"
#include "integration/env_tables.h"
#include "integration/server.h"
#include "integration/suites.h"
#include "process/json.h"

using itest::J;
using itest::Response;
using process::Value;
using import::testing::crlf;
using import::testing::Line;
namespace fs = std::filesystem;

namespace {

// upload() sends this same value in its Content-Type header, and multipart() uses it to separate
// the parts; the two must agree.
constexpr const char* kBoundary = "----corvaneBoundary7";

// An empty file_name makes a plain form field; a non-empty one makes a file part sent as
// application/octet-stream.
struct Part {
  std::string name, file_name, content;
};

// Each part is "--" plus the boundary, a Content-Disposition line (with filename and type for
// files), a blank line, the content and CRLF; the body ends with "--" plus the boundary plus "--".
// For example, {"note","","hello"} becomes the boundary line, `Content-Disposition: form-data;
// name="note"`, an empty line, then "hello".
std::string multipart(const std::vector<Part>& parts) {
  std::string body;
  for (const Part& p : parts) {
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (!p.file_name.empty()) body += "; filename=\"" + p.file_name + "\"\r\nContent-Type: application/octet-stream";
    body += "\r\n\r\n" + p.content + "\r\n";
  }
  return body + "--" + kBoundary + "--\r\n";
}

// Read in binary, so CRLF and bytes such as \xff compare exactly. A missing file gives an empty
// string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ImportInbox : public itest::EnvironmentPerTest {
 protected:
  // Empties the inbox before each test, so files left by an earlier test never show up in
  // everything().
  void SetUp() override {
    EnvironmentPerTest::SetUp();
    post("/importdeleteall");
  }
  // An empty token sends no Authorization header, leaving authentication to a "token" form field,
  // or to nothing at all.
  Response upload(const std::string& body, const std::string& token) const {
    std::vector<std::string> headers = {std::string("Content-Type: multipart/form-data; boundary=") + kBoundary};
    if (!token.empty()) headers.push_back("Authorization: Bearer " + token);
    return server_->request("POST", "/api/importupload", body, headers);
  }
  Response post(const std::string& path) const { return call(path, "{}"); }
  std::string inbox() const { return server_->path("imports"); }
  // Every file below the inbox, spooled uploads included.
  std::vector<std::string> everything() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(inbox()))
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), inbox()).string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Waits for every task of the administrator and answers the records.
  Value settledTasks() const {
    // Polls up to 400 times with 25 ms between tries, about ten seconds in all. A task with status
    // 0 counts as still running. If the limit is reached, the test fails and gets an empty list.
    for (int i = 0; i < 400; ++i) {
      Value tasks = server_->post("/tasklist", Value(), admin_).json().get("data");
      bool running = false;
      for (const Value& t : tasks.asList()) running |= t.get("status").asInt() == 0;
      if (!running) return tasks;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "import tasks still running";
    return Value::list();
  }
};

TEST_F(ImportInbox, UploadsAreStoredUnderTheirNamePartAndTheFormMayCarryTheToken) {
  // The token comes only as a form field. Just the last part of each name is kept: "a.csv" and
  // "x/y/a.csv" both land on a.csv, so the later content wins, and "..\\..\\evil.txt" becomes
  // evil.txt. Three file parts are counted, but only two files remain.
  Response r = upload(multipart({{"token", "", admin_},
                                 {"f1", "a.csv", "first"},
                                 {"f2", "x/y/a.csv", "second\r\nbytes\x01\xff"},
                                 {"f3", "..\\..\\evil.txt", "contained"}}),
                      "");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().get("uploaded").asInt(), 3);
  EXPECT_EQ(everything(), (std::vector<std::string>{"a.csv", "evil.txt"}));
  EXPECT_EQ(slurp(inbox() + "/a.csv"), "second\r\nbytes\x01\xff");
  EXPECT_EQ(r.json().get("data").asList().size(), 2u);

  // A form with fields only uploads nothing, and the inbox listing still shows the two files.
  Response fields_only = upload(multipart({{"note", "", "hello"}}), admin_);
  EXPECT_EQ(fields_only.json().get("uploaded").asInt(), 0) << fields_only.body;
  EXPECT_EQ(fields_only.json().get("data").asList().size(), 2u);
  // A body holding only the closing boundary is answered with ok false.
  Response nothing = upload(std::string("--") + kBoundary + "--\r\n", admin_);
  EXPECT_EQ(itest::withoutNow(nothing), R"({"ok":false})");
}

TEST_F(ImportInbox, UnsafeNamesMalformedBodiesAndStrangersWriteNothing) {
  const std::string invalid = itest::errdoc::kInvalidRequest;
  for (const char* name : {"..", "dir/.", "a\tb.txt", "x/"}) {
    // Each unsafe name follows a valid part, and the final empty-inbox check shows that even that
    // first part is not kept.
    Response r = upload(multipart({{"ok", "fine.txt", "1"}, {"f", name, "x"}}), admin_);
    EXPECT_EQ(r.status, 400) << name;
    EXPECT_EQ(r.body, invalid) << name;
  }
  std::string cut = multipart({{"f", "cut.txt", "abc"}});
  // Cutting the last 10 bytes removes the closing boundary, so the body is malformed.
  EXPECT_EQ(upload(cut.substr(0, cut.size() - 10), admin_).body, invalid);
  EXPECT_EQ(upload(multipart({{"f", "anon.txt", "abc"}}), "").body, itest::errdoc::kSessionError);
  EXPECT_TRUE(everything().empty());
}

TEST_F(ImportInbox, ListingRecognisesEachKindOfExport) {
  using import::testing::cp950;
  using import::testing::listingHead;
  const std::string tb_head = crlf({"Trial balance", R"("                   BEG. BALANCE","                    THIS PERIOD","                   CURRENT BAL.")",
                                    R"("Account","Account Name","Debit","Credit","Debit","Credit","Debit","Credit")"});
  struct Case {
    std::string name, content, type, records;
  } cases[] = {
      {"gl.txt",
       listingHead("General Ledger Listing Report", "Journal  Tran.                             Account",
                   "Code     Number      Refer.     Date       Number     Account Name         Description              "
                   "Debits       Credits      Posted", 4),
       "\"qlngljournal\"", "9"},
      {"ap.txt",
       listingHead("應付帳 列表", "交易  供應商                                                 交易      發票      欠       折扣額   交易",
                   "No.        編號       供應商名稱                發票號 #     日期      日期      日期     可用的   類型       借方       貸方   已過帳", 3),
       "\"qlnapjournal\"", "8"},
      {"badheads.txt", listingHead("Accounts Receivable Listing", "Tran", "No.", 3), "null", "null"},
      {"coa.txt", crlf({cp950(R"("1000","資產類","資產","1","GENERAL","")"), R"("1100","Cash","Asset","2","DETAIL","1000")"}),
       "\"qlnchartofaccounts\"", "1"},
      {"tb.txt", tb_head + crlf({"a", "b", "c"}), "\"qlntrialbalance\"", "1"},
      {"JV.csv", "R1,20240105,1000,a,,1,,1,1,1\r\nR1,20240105,2000,a,,-1,,1,1,-1", "\"zepgljorunal.csv\"", "2"},
      {"wide.csv", "R1,20240105,1000,a,,1,,1,1,1,extra\r\n", "\"unknown\"", "0"},
      {"broken.xlsx", "not a zip package", "\"unknown\"", "0"},
      {"notes.txt", "hello\r\n", "\"unknown\"", "0"},
  };
  // All cases go up in a single request, with each part named after its file.
  std::vector<Part> parts;
  for (const Case& c : cases) parts.push_back({c.name, c.name, c.content});
  ASSERT_EQ(upload(multipart(parts), admin_).status, 200);
  Response list = post("/importlist");
  ASSERT_EQ(list.status, 200) << list.body;
  std::map<std::string, Value> by_name;
  // by_name's operator[] gives an empty Value for a file that is not listed, so a missing file
  // shows up as a failed expectation rather than a crash.
  for (const Value& info : list.json().get("data").asList()) by_name[info.get("fileName").asText()] = info;
  for (const Case& c : cases) {
    const Value& info = by_name[c.name];
    // type and records are compared as encoded JSON, so a null is told apart from a string.
    EXPECT_EQ(process::jsonEncode(info.get("type")), c.type) << c.name;
    EXPECT_EQ(process::jsonEncode(info.get("records")), c.records) << c.name;
  }
  // The second row of JV.csv comes back as ten strings, with empty fields kept as "".
  EXPECT_EQ(process::jsonEncode(by_name["JV.csv"].get("data").asList()[1]),
            R"(["R1","20240105","2000","a","","-1","","1","1","-1"])");

  // The delete answer has one entry per file removed, one for each case.
  Response gone = post("/importdeleteall");
  EXPECT_EQ(gone.json().get("data").asList().size(), std::size(cases));
  EXPECT_TRUE(everything().empty());
}

TEST_F(ImportInbox, TheChartWorkbookTravelsBackThroughTheInbox) {
  for (const char* a : {R"({"acCode":"1000","acName1":"Assets","acType":"A","isGeneral":true,"level":1})",
                        R"({"acCode":"1100","acName1":"Café float","acType":"A","general":"1000","level":2,"cashFlowType":"O"})"})
    ASSERT_EQ(call("/accountadd", a).status, 200);
  // The workbook is taken while both accounts exist. Deleting 1100 afterwards means the import has
  // to restore it.
  Response workbook = server_->request("GET", "/api/downloadcoa?token=" + admin_ + "&env=" + env_id_);
  ASSERT_EQ(workbook.status, 200);
  ASSERT_EQ(call("/accountdelete", R"({"acCode":"1100"})").status, 200);
  ASSERT_EQ(upload(multipart({{"f", "chart.xlsx", workbook.body}, {"g", "notes.txt", "plain"}}), admin_).status, 200);

  // Clears older tasks so settledTasks() sees only the two tasks started here, which the map below
  // keys by file name.
  server_->post("/taskpurge", Value(), admin_);
  Response started = post("/importfiles");
  ASSERT_EQ(started.status, 200) << started.body;
  ASSERT_EQ(started.json().get("data").asList().size(), 2u);
  std::map<std::string, Value> tasks;
  Value settled = settledTasks();
  for (const Value& t : settled.asList()) tasks[t.get("ref").asText()] = t;
  EXPECT_EQ(tasks["chart.xlsx"].get("status").asInt(), 1) << process::jsonEncode(tasks["chart.xlsx"]);
  std::string description = tasks["chart.xlsx"].get("description").asText();
  EXPECT_TRUE(description.starts_with("Import chartofaccounts.xlsx ") && description.ends_with("imports/chart.xlsx"))
      << description;
  EXPECT_EQ(tasks["notes.txt"].get("status").asInt(), 3);
  EXPECT_EQ(tasks["notes.txt"].get("message").asText(), "Not implemented");
  // The imported workbook is gone from the inbox; notes.txt, whose task got status 3, stays.
  EXPECT_EQ(everything(), std::vector<std::string>{"notes.txt"});

  Response accounts = call("/accountlist", "{}");
  Value listed = accounts.json().get("data");
  std::string codes;
  for (const Value& a : listed.asList())
    codes += a.get("acCode").asText() + ":" + a.get("acName1").asText() + ":" + a.get("general").asText() + ":" +
             a.get("cashFlowType").asText() + " ";
  // 1100 comes back with its non-ASCII name, its general account and its cash-flow type; 1000 has
  // neither a general account nor a cash-flow type.
  EXPECT_EQ(codes, "1000:Assets:: 1100:Café float:1000:O ");
}

TEST_F(ImportInbox, TheInboxNeedsTheImportRight) {
  Response add = server_->post("/useradd", J(R"({"userId":"clerk","password":"pw","userName":"Clerk","access":{"import":"N"}})"),
                               admin_);
  ASSERT_EQ(add.status, 200) << add.body;
  std::string clerk = server_->login("clerk", "pw");
  const std::string denied = itest::errdoc::kAccessDenied;
  EXPECT_EQ(server_->post("/importlist", Value::map(), clerk).body, denied);
  // A user without the import right is refused both the listing and the upload, and nothing
  // reaches the inbox.
  EXPECT_EQ(upload(multipart({{"f", "a.txt", "x"}}), clerk).body, denied);
  EXPECT_TRUE(everything().empty());
  server_->post("/userdelete", J(R"({"userId":"clerk"})"), admin_);
}

}  // namespace
