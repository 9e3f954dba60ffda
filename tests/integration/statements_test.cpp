// The statement and listing workbooks as a browser downloads them, read back
// cell by cell with openpyxl and compared with the layout worked out by hand
// from the books in statement_books.h.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "integration/sheet_dump.h"
#include "integration/statement_books.h"
#include "integration/suites.h"

using itest::Response;
using process::Value;
using statementbooks::Books;

namespace {

// Every golden download must carry this spreadsheet content type.
constexpr const char* kXlsxType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// Both sets of books are built once for the whole suite on the shared server and are used by every
// test below.
class StatementWorkbooks : public itest::ServerSuite {
 protected:
  // The base setup must run first: the Books keep a reference to *server_ and copy admin_, so both
  // must exist before the Books are constructed.
  static void SetUpTestSuite() {
    ServerSuite::SetUpTestSuite();
    single_ = new Books{*server_, admin_, "single"};
    multi_ = new Books{*server_, admin_, "multi"};
    statementbooks::buildSingle(*single_);
    statementbooks::buildMulti(*multi_);
  }
  // Each Books holds a reference to the server, so it is deleted before the base class deletes the
  // server.
  static void TearDownTestSuite() {
    delete single_;
    delete multi_;
    ServerSuite::TearDownTestSuite();
  }

  // The token travels in the query string, as for a browser download; an empty token means the
  // administrator's. A query is appended after '&' only when it is given.
  static Response download(const Books& b, const std::string& path, const std::string& query,
                           const std::string& token = "") {
    return server_->request("GET", "/api" + path + "?token=" + (token.empty() ? admin_ : token) + "&env=" +
                                       b.envId() + (query.empty() ? "" : "&" + query));
  }

  static inline Books* single_ = nullptr;
  static inline Books* multi_ = nullptr;
};

// name is the dump file name and the label in failure messages. multi picks the books. layout is
// the expected sheetDump text without its final newline.
struct Golden {
  const char* name;
  bool multi;
  const char* path;
  const char* query;
  const char* layout;
};

// One entry per workbook, taken from the included table; the same list feeds the layout test and
// the LibreOffice test.
const Golden kGoldens[] = {
#include "integration/statement_goldens.inc"
};

// Each golden is downloaded and dumped, and the whole dump is compared at once, so any cell,
// merge, width or format difference fails the entry.
TEST_F(StatementWorkbooks, EveryCellMergeWidthAndFormatMatchesTheLayoutWorkedOutByHand) {
  if (!itest::openpyxlAvailable()) GTEST_SKIP() << "/usr/bin/python3 cannot import openpyxl";
  for (const Golden& g : kGoldens) {
    Response r = download(g.multi ? *multi_ : *single_, g.path, g.query);
    ASSERT_EQ(r.status, 200) << g.name << "\n" << r.head << r.body.substr(0, 300);
    EXPECT_EQ(r.header("Content-Type"), kXlsxType) << g.name;
    std::string dump = itest::sheetDump(r.body, server_->dir(), g.name);
    // The script's print ends the text with a newline, which the stored layout leaves out.
    EXPECT_EQ(dump, std::string(g.layout) + "\n") << g.name << ":\n" << dump;
  }
}

// The cells of one dumped row: column -> value text (tags removed).
std::map<int, std::string> cellsOf(const std::string& dump_line) {
  // Example: "12: 2=1500[n_]  3=0" gives {2: "1500", 3: "0"}. Splitting is on any whitespace after
  // the first ':'.
  std::map<int, std::string> cells;
  std::istringstream in(dump_line.substr(dump_line.find(':') + 1));
  std::string cell;
  while (in >> cell) {
    size_t eq = cell.find('=');
    cells[std::stoi(cell.substr(0, eq))] = cell.substr(eq + 1, cell.find('[') - eq - 1);
  }
  return cells;
}

// For each set of books, the general ledger data for March 2024 is summed and compared with the
// trial balance's total row.
TEST_F(StatementWorkbooks, TrialBalanceTotalsEqualTheSumsOfTheGlDataFigures) {
  if (!itest::openpyxlAvailable()) GTEST_SKIP() << "/usr/bin/python3 cannot import openpyxl";
  for (const Books* b : {single_, multi_}) {
    Response gl = b->post("/gldata", R"({"type":"","from":"2024-03-01","to":"2024-03-31"})");
    ASSERT_EQ(gl.status, 200) << gl.body;
    // sums[2k] adds positive values and sums[2k+1] adds the magnitudes of negative values, for k =
    // 0 (bf), 1 (period) and 2 (cf).
    double sums[6] = {};
    for (const Value& e : gl.json().get("data").get("data").asList()) {
      // General accounts are left out, so only leaf accounts are added to the sums.
      if (e.get("isGeneral").asBool()) continue;
      for (const auto& [ccy, f] : e.get("fbal").asMap()) {
        const char* keys[] = {"bf", "period", "cf"};
        for (int k = 0; k < 3; ++k) {
          double v = f.get(keys[k]).asDouble();
          // Example: a bf of 500 adds 500 to sums[0]; a bf of -300 adds 300 to sums[1].
          sums[2 * k + (v < 0)] += v < 0 ? -v : v;
        }
      }
    }
    Response tb = download(*b, "/downloadtb", "to=2024-03-31&from=2024-03-01&unposted&general");
    ASSERT_EQ(tb.status, 200) << tb.body.substr(0, 300);
    std::istringstream dump(itest::sheetDump(tb.body, server_->dir(), "tb-totals"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(dump, l);) lines.push_back(l);
    // The total row is the row just after the last line carrying a medium bottom border "[_]".
    size_t rule = 0;
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find("[_]") != std::string::npos) rule = i;
    ASSERT_LT(rule + 1, lines.size());
    std::map<int, std::string> total = cellsOf(lines[rule + 1]);
    // The six totals sit in columns 2 to 7, in the same order as sums.
    for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(std::stod(total[2 + k]), sums[k]) << b->env_name << " column " << 2 + k;
  }
}

// A balance sheet as of no date reads no line of the ledger: every account
// and every total shows nothing but zero, in either kind of books.
TEST_F(StatementWorkbooks, BalanceSheetWithoutToDateReadsNoLine) {
  // The date is tried both left out and given as empty.
  if (!itest::openpyxlAvailable()) GTEST_SKIP() << "/usr/bin/python3 cannot import openpyxl";
  for (const Books* b : {single_, multi_})
    for (const char* query : {"unposted&general&zero", "to=&from=&unposted&general&zero"}) {
      Response r = download(*b, "/downloadbs", query);
      ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
      itest::SheetNumbers n = itest::sheetNumbers(itest::sheetDump(r.body, server_->dir(), "bs-no-date"));
      // Without at least one number the zero check below would pass vacuously.
      EXPECT_FALSE(n.empty()) << b->env_name << " " << query << ": the total lines are written";
      for (const auto& [row, cells] : n)
        for (const auto& [col, v] : cells) EXPECT_EQ(v, 0) << b->env_name << " " << query << " row " << row << " col " << col;
    }
}

// Skipped when soffice cannot be found on PATH.
TEST_F(StatementWorkbooks, LibreOfficeConvertsEveryWorkbookWithoutError) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "soffice is not installed";
  std::string dir = server_->dir() + "/converted";
  std::filesystem::create_directories(dir);
  std::vector<std::string> paths;
  for (const Golden& g : kGoldens) {
    Response r = download(g.multi ? *multi_ : *single_, g.path, g.query);
    ASSERT_EQ(r.status, 200) << g.name << "\n" << r.body.substr(0, 300);
    // The golden names give each file a distinct stem, so no two CSV outputs collide.
    paths.push_back(dir + "/" + g.name + ".xlsx");
    std::ofstream(paths.back(), std::ios::binary) << r.body;
  }
  // An empty result means every workbook produced a non-empty CSV and the log held no error text.
  EXPECT_EQ(itest::convertWithLibreOffice(paths, dir), "");
}

// Each case fixes the status, the Content-Disposition of a successful answer and whether a
// cross-origin header is present; all cases use the single-currency books.
TEST_F(StatementWorkbooks, QueryDatesFlagsAndHeadersFollowEachEndpointsRules) {
  struct Case {
    const char* path;
    const char* query;
    int status;
    const char* disposition;  // of a 200; an error answers the "Invalid request" document
    bool cross_origin;
  } cases[] = {
      {"/downloadtb", "from=2024-03-01", 400, "Invalid request", true},
      {"/downloadtb", "to=2024-03-31", 400, "Invalid request", true},
      {"/downloadpl", "to=2024-02-30&from=2024-02-01", 400, "Invalid request", true},
      {"/downloadplcomp", "", 400, "Invalid request", true},
      {"/downloadbs", "to=someday", 400, "Invalid request", true},
      {"/downloadbs", "", 200, "attachment; filename=\"BS.xlsx\"", false},
      {"/downloadtb", "to=2024-03-31&from=2024-03-01&inline", 200, "inline; filename=\"TB.xlsx\"", false},
      {"/downloadplcomp", "to=2024-03-31", 200, "attachment; filename=\"PL.xlsx\"", false},
      {"/downloadactvtyrpt", "from=someday&to=2024-13-01", 200, "attachment; filename=\"ActivityReport.xlsx\"", true},
      {"/downloadjl", "inline=1", 200, "inline; filename=\"Journals.xlsx\"", true},
  };
  // A failing request must answer exactly the "Invalid request" document.
  for (const Case& c : cases) {
    Response r = download(*single_, c.path, c.query);
    std::string what = std::string(c.path) + "?" + c.query;
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.body.substr(0, 200);
    if (c.status == 200) EXPECT_EQ(r.header("Content-Disposition"), c.disposition) << what;
    else EXPECT_EQ(r.body, itest::errdoc::kInvalidRequest) << what;
    // Only the presence of Access-Control-Allow-Origin is checked, not its value.
    EXPECT_EQ(!r.header("Access-Control-Allow-Origin").empty(), c.cross_origin) << what;
  }
  std::error_code ec;
  // is_empty with an error_code returns false when the directory cannot be read, so a missing tmp
  // directory also fails this check.
  EXPECT_TRUE(std::filesystem::is_empty(server_->path("tmp"), ec)) << "a temporary workbook was left behind";
}

}  // namespace
