// The chart-of-accounts workbook as a browser receives it from "/downloadcoa":
// the sheet's layout read back with openpyxl, the download headers, and the
// temporary file that must not outlive the response.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "integration/env_tables.h"
#include "integration/server.h"
#include "integration/suites.h"
#include "platform/digest.h"
#include "process/json.h"

using itest::J;
using itest::Response;
using itest::Server;
using process::Value;

namespace fs = std::filesystem;

namespace {

// A fixed interpreter path. The fixture's SetUp skips each test when this interpreter cannot
// import openpyxl.
constexpr const char* kPython = "/usr/bin/python3";
// The only Content-Type a successful download may carry.
constexpr const char* kXlsxType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// Prints the first sheet of the workbook named by argv[1] as JSON: its name,
// merged ranges, column widths by column number, and per row the values of
// columns A-G with a short style tag of each cell ("b16c" = bold, 16 points,
// centred; "_" = medium bottom border).
constexpr const char* kReaderScript = R"PY(
import json, sys, openpyxl
from openpyxl.utils import get_column_letter
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
def style(c):
    t = ""
    if c.font is not None and c.font.b: t += "b"
    if c.font is not None and c.font.sz and float(c.font.sz) != 11: t += str(int(float(c.font.sz)))
    if c.alignment is not None and c.alignment.horizontal == "center": t += "c"
    if c.border is not None and c.border.bottom is not None and c.border.bottom.style == "medium": t += "_"
    return t
def value(v):
    if isinstance(v, float) and v.is_integer(): return int(v)
    return v
widths = {}
for key, dim in ws.column_dimensions.items():
    if dim.width is None or not dim.customWidth: continue
    for n in range(dim.min or 1, (dim.max or dim.min or 1) + 1):
        widths[str(n)] = int(dim.width)
rows = []
for r in range(1, ws.max_row + 1):
    rows.append({"values": [value(ws.cell(r, c).value) for c in range(1, 8)],
                 "styles": [style(ws.cell(r, c)) for c in range(1, 8)]})
print(json.dumps({"sheets": wb.sheetnames, "sheet": ws.title,
                  "merged": sorted(str(m) for m in ws.merged_cells.ranges),
                  "widths": widths, "maxColumn": ws.max_column, "rows": rows}))
)PY";

// std::system answers the shell's status, which is 0 only when the import succeeded; all output is
// thrown away.
bool openpyxlAvailable() {
  std::string cmd = std::string(kPython) + " -c 'import openpyxl' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Runs `command` and answers what it printed on standard output.
std::string capture(const std::string& command) {
  std::string out;
  // When popen fails, the empty answer reaches jsonDecode in readWorkbook and is reported there.
  // The child's exit status from pclose is ignored, so errors are seen only through what was
  // printed.
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The workbook bytes read back through openpyxl (null when unreadable).
Value readWorkbook(const std::string& bytes, const std::string& work_dir) {
  // Both files go into `work_dir` under fixed names, so each read overwrites the previous test's
  // files.
  std::string xlsx = work_dir + "/downloaded-coa.xlsx";
  std::string script = work_dir + "/read-coa.py";
  // The unnamed ofstream is flushed and closed at the end of this statement, before Python opens
  // the file. Binary mode keeps the zip bytes exact.
  std::ofstream(xlsx, std::ios::binary) << bytes;
  std::ofstream(script) << kReaderScript;
  // "2>&1" sends a Python traceback into `out`, so it appears in the failure message below instead
  // of being lost.
  std::string out = capture(std::string(kPython) + " " + script + " " + xlsx + " 2>&1");
  std::optional<Value> book = process::jsonDecode(out);
  if (!book) {
    ADD_FAILURE() << "openpyxl could not read the workbook: " << out;
    // The empty Value fails the callers' ASSERT_TRUE(book.isMap()), which stops the test.
    return Value();
  }
  return *book;
}

// The names of the files in `dir` (none when it is missing).
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overload makes a missing directory give an empty list instead of throwing.
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  return names;
}

class CoaDownload : public itest::EnvironmentPerTest {
 protected:
  void SetUp() override {
    // The skip comes before the base SetUp, so no environment is prepared for a skipped test.
    if (!openpyxlAvailable()) GTEST_SKIP() << kPython << " cannot import openpyxl";
    EnvironmentPerTest::SetUp();
  }

  // An ASSERT in a void helper returns only from the helper, so the calling test goes on after a
  // failed add.
  void addAccount(const std::string& json) const {
    Response r = call("/accountadd", json);
    ASSERT_EQ(r.status, 200) << json << " -> " << r.body;
  }
  // GET "/api/downloadcoa" with the token and environment in the query
  // string, followed by `extra_query`.
  Response download(const std::string& extra_query = "") const {
    // The values are joined without escaping; `extra_query` must begin with "&" to form a further
    // parameter.
    return server_->request("GET", "/api/downloadcoa?token=" + admin_ + "&env=" + env_id_ + extra_query);
  }
  // The directory where the workbook is made on its way to the response. The tests expect it to be
  // empty once a response is read.
  std::string tempDir() const { return server_->path("tmp"); }

};


// How many times the response head carries the header `name`.
int headerCount(const Response& r, const std::string& name) {
  // The leading "\n" matches only at the start of a header line, never the status line, and the
  // match is case-sensitive. For example, "HTTP/1.1 200 OK\r\nContent-Type: x\r\n" counts 1.
  std::string wanted = "\n" + name + ":";
  int n = 0;
  for (size_t at = r.head.find(wanted); at != std::string::npos; at = r.head.find(wanted, at + 1)) ++n;
  return n;
}

// Compared as JSON text, so nulls and whole numbers read as the expected strings spell them.
std::string rowText(const Value& row) { return process::jsonEncode(row.get("values")); }
std::string styleText(const Value& row) { return process::jsonEncode(row.get("styles")); }

TEST_F(CoaDownload, WorkbookShowsTheHeadAndOneRowPerVisibleAccountInCodeOrder) {
  // The company name becomes the title in the first row.
  Response env = server_->post(
      "/environmentupdate", J(R"({"envId":")" + env_id_ + R"(","companyName":"Kestrel Trading Ltd"})"), admin_);
  ASSERT_EQ(env.status, 200) << env.body;
  // Added out of code order: the workbook follows the code index, not arrival.
  addAccount(R"({"acCode":"4000","acName1":"Revenue","acName2":"Rev","acType":"I","balType":"C",
                 "isGeneral":true,"level":1})");
  // The padded, non-ASCII name appears as "Café float", so the stored name is trimmed. acName2,
  // balType, postType and ccyCode appear in no column.
  addAccount(R"({"acCode":"1100","acName1":"  Café float  ","acName2":"Petty","acType":"A","balType":"D",
                 "postType":"Y","general":"1000","level":2,"cashFlowType":"O","ccyCode":""})");
  addAccount(R"({"acCode":"1000","acName1":"Assets","acType":"A","isGeneral":true,"level":1})");
  addAccount(R"({"acCode":"4100","acName1":"Sales","acType":"I","general":"4000","level":2,"cashFlowType":"R"})");
  // Account 1200 is added and then deleted, and it must have no row.
  addAccount(R"({"acCode":"1200","acName1":"Gone","acType":"A","general":"1000","level":2})");
  ASSERT_EQ(call("/accountdelete", R"({"acCode":"1200"})").status, 200);

  Response r = download();
  ASSERT_EQ(r.status, 200) << r.head << r.body.substr(0, 400);
  Value book = readWorkbook(r.body, server_->dir());
  ASSERT_TRUE(book.isMap());

  EXPECT_EQ(process::jsonEncode(book.get("sheets")), R"(["Sheet1"])");
  EXPECT_EQ(process::jsonEncode(book.get("merged")), R"(["A1:G1","A2:G2"])");
  // Column A is 13 wide, B is 40, and C to G are 17 each.
  EXPECT_EQ(process::jsonEncode(book.get("widths")), R"({"1":13,"2":40,"3":17,"4":17,"5":17,"6":17,"7":17})");
  EXPECT_EQ(book.get("maxColumn").asInt(), 7);

  struct Expected {
    const char* values;
    const char* styles;
  };
  // The first five rows are the head: the company title, the sheet title, a blank row, the bold
  // centred column names and a blank row with a medium bottom border. The four accounts follow in
  // code order. "Y" marks isGeneral accounts, and Level is a number.
  const Expected expected[] = {
      {R"(["Kestrel Trading Ltd",null,null,null,null,null,null])", R"(["b16c","","","","","",""])"},
      {R"(["CHART OF ACCOUNT",null,null,null,null,null,null])", R"(["b13c","","","","","",""])"},
      {R"([null,null,null,null,null,null,null])", R"(["","","","","","",""])"},
      {R"(["Account","Account Name","Type","Is General","Parent","Level","Cash Flow Type"])",
       R"(["bc","bc","bc","bc","bc","bc","bc"])"},
      {R"([null,null,null,null,null,null,null])", R"(["_","_","_","_","_","_","_"])"},
      {R"(["1000","Assets","A","Y",null,1,null])", R"(["","","c","c","","","c"])"},
      {R"(["1100","Café float","A",null,"1000",2,"O"])", R"(["","","c","c","","","c"])"},
      {R"(["4000","Revenue","I","Y",null,1,null])", R"(["","","c","c","","","c"])"},
      {R"(["4100","Sales","I",null,"4000",2,"R"])", R"(["","","c","c","","","c"])"},
  };
  Value rows = book.get("rows");
  ASSERT_TRUE(rows.isList());
  // Checking the size first keeps the indexing in the loop inside the list.
  ASSERT_EQ(rows.asList().size(), std::size(expected)) << process::jsonEncode(rows);
  for (size_t i = 0; i < std::size(expected); ++i) {
    Value row = rows.asList()[i];
    EXPECT_EQ(rowText(row), expected[i].values) << "row " << i;
    // The merged title cells other than the first carry the merge's format
    // in some readers and none in others; only the first is compared there.
    if (i < 2) {
      Value styles = row.get("styles");
      Value wanted = J(expected[i].styles);
      EXPECT_EQ(styles.asList()[0].asText(), wanted.asList()[0].asText()) << "row " << i;
    } else {
      EXPECT_EQ(styleText(row), expected[i].styles) << "row " << i;
    }
  }
}

TEST_F(CoaDownload, EmptyChartGivesTheHeadOnlyWithABlankCompanyName) {
  Response r = download();
  ASSERT_EQ(r.status, 200) << r.head << r.body.substr(0, 400);
  Value book = readWorkbook(r.body, server_->dir());
  ASSERT_TRUE(book.isMap());
  Value rows = book.get("rows");
  // With no accounts, only the five head rows remain.
  ASSERT_EQ(rows.asList().size(), 5u) << process::jsonEncode(rows);
  EXPECT_EQ(rowText(rows.asList()[1]), R"(["CHART OF ACCOUNT",null,null,null,null,null,null])");
  EXPECT_EQ(styleText(rows.asList()[4]), R"(["_","_","_","_","_","_","_"])");
  EXPECT_EQ(process::jsonEncode(book.get("merged")), R"(["A1:G1","A2:G2"])");
}

TEST_F(CoaDownload, InlineInTheQueryChoosesTheDispositionAndTheFileIsGoneAfterwards) {
  addAccount(R"({"acCode":"1000","acName1":"Assets","level":1})");
  struct Case {
    std::string query;
    std::string disposition;
  };
  // "inline" with any value, or none, gives inline. "notinline" does not count, so the parameter
  // is matched by its whole name.
  const Case cases[] = {
      {"", "attachment; filename=\"COA.xlsx\""},
      {"&inline=1", "inline; filename=\"COA.xlsx\""},
      {"&inline", "inline; filename=\"COA.xlsx\""},
      {"&inline=", "inline; filename=\"COA.xlsx\""},
      {"&notinline=1", "attachment; filename=\"COA.xlsx\""},
  };
  // The directory must exist, or the later empty listing could not show that the file was removed.
  ASSERT_TRUE(fs::is_directory(tempDir())) << tempDir();
  for (const Case& c : cases) {
    Response r = download(c.query);
    ASSERT_EQ(r.status, 200) << "query " << c.query << "\n" << r.head << r.body.substr(0, 400);
    EXPECT_EQ(r.header("Content-Disposition"), c.disposition) << "query " << c.query;
    EXPECT_EQ(r.header("Content-Type"), kXlsxType) << "query " << c.query;
    // Exactly one Content-Type header, not one per layer that sets it.
    EXPECT_EQ(headerCount(r, "Content-Type"), 1) << "query " << c.query << "\n" << r.head;
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "") << "query " << c.query;
    // An xlsx workbook is a zip package, and zip data starts with "PK".
    EXPECT_EQ(r.body.substr(0, 2), "PK") << "query " << c.query << ": not a zip package";
    // Checked after the whole response was read: the file must already be gone.
    EXPECT_TRUE(filesIn(tempDir()).empty()) << "query " << c.query << ": temporary file left behind";
  }
}

TEST_F(CoaDownload, RefusedRequestsAnswerTheErrorDocumentAndLeaveNoTemporaryFile) {
  struct Case {
    const char* what;
    std::string target;
    std::string error;
  };
  // A well-formed environment id that names no environment. The same hash of "default" below gives
  // the default environment's id.
  const std::string unknown_env = platform::sha256Hex("no such environment");
  const Case cases[] = {
      {"unknown environment", "/api/downloadcoa?token=" + admin_ + "&env=" + unknown_env,
       itest::errdoc::kNotFound},
      {"no token", "/api/downloadcoa?env=" + env_id_,
       itest::errdoc::kSessionError},
  };
  for (const Case& c : cases) {
    // Each refusal is a 400 with a JSON error document, no attachment header and no file left in
    // tmp.
    Response r = server_->request("GET", c.target);
    EXPECT_EQ(r.status, 400) << c.what << ": " << r.head;
    EXPECT_EQ(process::jsonEncode(r.json()), c.error) << c.what;
    EXPECT_EQ(r.header("Content-Disposition"), "") << c.what;
    EXPECT_TRUE(filesIn(tempDir()).empty()) << c.what << ": temporary file left behind";
  }
}

TEST_F(CoaDownload, TheEnvironmentMayComeFromTheHeaderAndTheTokenFromAuthorization) {
  addAccount(R"({"acCode":"2000","acName1":"Payables","acType":"L","level":1})");
  // No query string: the token comes as a Bearer credential and the environment comes in the
  // "Zepx-Env" header.
  Response r = server_->request("GET", "/api/downloadcoa", "",
                                {"Authorization: Bearer " + admin_, "Zepx-Env: " + env_id_});
  ASSERT_EQ(r.status, 200) << r.head << r.body.substr(0, 400);
  Value book = readWorkbook(r.body, server_->dir());
  ASSERT_TRUE(book.isMap());
  Value rows = book.get("rows");
  // Five head rows plus the one account; the account is row index 5.
  ASSERT_EQ(rows.asList().size(), 6u) << process::jsonEncode(rows);
  EXPECT_EQ(rowText(rows.asList()[5]), R"(["2000","Payables","L",null,null,1,null])");
  EXPECT_TRUE(filesIn(tempDir()).empty());
}

// A temporary directory that cannot be made: the workbook cannot be created,
// and the caller gets the JSON error document, not a broken download.
TEST(CoaDownloadWithoutTemporaryDirectory, AnswersCreateFailedAsAJsonErrorDocument) {
  if (!openpyxlAvailable()) GTEST_SKIP() << kPython << " cannot import openpyxl";
  // "config.json" is a file, so no directory can be made beneath it.
  Server server(J(R"({"tempPath":"config.json/tmp"})"));
  std::string token = server.login("admin", "tulvo");
  ASSERT_FALSE(token.empty());
  // The default environment's id, the hash of its name.
  std::string env = platform::sha256Hex("default");
  Response r = server.request("GET", "/api/downloadcoa?token=" + token + "&env=" + env);
  EXPECT_EQ(r.status, 400) << r.head << r.body.substr(0, 200);
  // A failure to create the workbook must come back as the create-failed JSON document with a JSON
  // content type, not as a download.
  EXPECT_EQ(process::jsonEncode(r.json()), itest::errdoc::kCreateFailed);
  EXPECT_EQ(r.header("Content-Type"), "application/json") << r.head;
  EXPECT_EQ(r.header("Content-Disposition"), "") << r.head;
}

}  // namespace
