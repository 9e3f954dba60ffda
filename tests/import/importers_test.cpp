/*
 * Tests for the import tasks, run against a fresh data directory holding one environment, "acme".
 * Each test writes a file into the inbox, runs one importer on it as a task, and checks four
 * things: the task's status, the lines of its log, the rows stored, and whether the file is still
 * there. The fixture upgrades the environment, builds each table's indexes and seeds a chart of
 * accounts, which the importers check lines against. The tests expect a file that fails to leave
 * every table untouched and stay in the inbox. They expect completed and cancelled runs to delete
 * the file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "datastore/catalogue.h"
#include "datastore/data_dir_fixture.h"
#include "datastore/engine/workspace.h"
#include "datastore/tables.h"
#include "datastore/upgrade.h"
#include "import/importers.h"
#include "import/legacy_text.h"
#include "import/legacy_fixture.h"
#include "import/zip_fixture.h"
#include "process/tasks.h"
#include "process/text.h"

namespace import {
namespace {

using process::Value;
using testing::crlf;
using testing::Line;
namespace ds = datastore;
using Importer = void (*)(const Value&, const std::string&, const std::string&);

// The two column-heading lines of the general ledger report; the importer is expected to recognise
// the listing by them.
const char* const kGlHeadings[] = {
    "Journal  Tran.                             Account",
    "Code     Number      Refer.     Date       Number     Account Name         Description              Debits       "
    "Credits      Posted"};

// A general ledger listing line: journal, voucher, reference, date, account,
// description, debit, credit at their columns (blank texts left out).
std::string glLine(const std::string& jrn, const std::string& voucher, const std::string& ref, const std::string& date,
                   const std::string& acct, const std::string& desc, const std::string& dr, const std::string& cr) {
  // Texts are placed with at() and the debit and credit with right(), at the columns the listing
  // importer reads. A line whose journal and voucher are blank continues the voucher of the line
  // before.
  return Line().at(1, jrn).at(10, voucher).at(22, ref).at(33, date).at(44, acct).at(76, desc).right(112, dr).right(125, cr);
}

// A whole listing: the report head built by the fixture, then each given line ended by CRLF.
std::string glListing(std::initializer_list<std::string> lines) {
  std::string text = testing::listingHead("General Ledger Listing Report", kGlHeadings[0], kGlHeadings[1], 4,
                                          listingReports()[0].englishMore[0]);
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

// The fixture gives each test an upgraded, indexed "acme" environment and an inbox under the test
// root.
class Importers : public ds::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    env_dir_ = makeEnv("acme");
    // The upgrade must succeed before any table is opened; a failure stops the test here.
    ASSERT_TRUE(ds::UPGRADEALLDB(env_dir_));
    // Every indexed table gets its index tags created, so the importers can rely on them.
    for (const ds::TableDef* t : ds::indexedTables()) {
      ds::TableGuard g(ds::ENVOPENDB("acme", t->name, "", false));
      for (const ds::TagDef& tag : t->tags) ds::ENVCREATEINDEX("acme", tag.name, tag.expression, tag.unique);
    }
    inbox_ = root_ + "/imports";
    std::filesystem::create_directories(inbox_);
    // The accounts the listings post to (總01 names one in code page 950's
    // characters), and 9000, a general account.
    ds::TableGuard g(ds::ENVOPENDB("acme", ds::table::GLMAST, "", false));
    ds::engine::Table& chart = ds::engine::currentTable();
    ds::ENVOPENALLINDEX(chart, "acme", ds::table::GLMAST);
    // 9000 is flagged general and 9999 is left out, so the tests can check refusals on general and
    // unknown accounts. 總01 tests account codes outside ASCII.
    for (const char* code : {"1000", "1010", "1200", "2000", "3000", "4000", "4100", "9000", "總01"}) {
      ASSERT_TRUE(chart.append());
      chart.putString(ds::field::MACCT, code);
      chart.putString(ds::field::MGFLAG, std::string(code) == "9000" ? "Y" : "");
      chart.commit();
    }
  }

  std::string put(const std::string& name, const std::string& bytes) {
    std::string path = inbox_ + "/" + name;
    // The stream is a temporary, so the file is written and closed before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Runs the importer on the file as a task and answers the ended task
  // record; with `stop_first` the stop is posted before the first unit.
  Value run(Importer importer, const std::string& path, bool stop_first = false) {
    // The body runs on the task and captures the importer, path and flag by copy. Posting the stop
    // inside the body, before the import starts, makes the cancel pending from the very first
    // unit.
    Value task = process::TASKCREATE("t", "import", "tester", [=](const Value& t) {
      if (stop_first) process::TASKSTOP(t.get("id").asText());
      importer(t, path, "acme");
    });
    // Waits for the task to end, so the snapshot below shows its final status and message.
    process::TASKWAIT({task}, true);
    return process::taskSnapshot(task);
  }

  std::string logOf(const Value& task) {
    // The task record names its log file, which lives under the root's logs directory.
    std::ifstream in(root_ + "/logs/" + task.get("logFile").asText(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The visible records of a table, each its fields trimmed and joined by "/".
  std::vector<std::string> rows(const char* table, std::initializer_list<const char*> fields) {
    ds::TableGuard g(ds::ENVOPENDB("acme", table, "", true));
    ds::engine::Table& t = ds::engine::currentTable();
    std::vector<std::string> out;
    for (t.goTop(); !t.eof(); t.skip()) {
      std::string r;
      for (const char* f : fields) {
        // Numbers and dates are turned into text; other fields are trimmed of blanks so the fixed
        // field width does not show.
        std::string v = t.field(f).type == 'N'   ? std::to_string(t.getNumber(f))
                        : t.field(f).type == 'D' ? t.getDate(f)
                                                 : process::trimBlanks(t.getString(f));
        // The number's text is cut to the field's decimals: 1234.000000 with dec 2 gives 1234.00.
        // With dec 0 the dot goes too, so 1.000000 gives 1.
        if (t.field(f).type == 'N') v = v.substr(0, v.find('.') + (t.field(f).dec ? 1 + t.field(f).dec : 0));
        r += (r.empty() ? "" : "/") + v;
      }
      out.push_back(r);
    }
    return out;
  }
  // Unlike rows(), this is the table's record count. The tests use it to show that replaced or
  // refused lines left no stored records behind.
  uint32_t physicalCount(const char* table) {
    ds::TableGuard g(ds::ENVOPENDB("acme", table, "", true));
    return ds::engine::currentTable().recCount();
  }

  std::string env_dir_, inbox_;
};

using Strings = std::vector<std::string>;

// The listing has five lines. Continuation lines take the voucher above, and credits are stored
// negated: credit 1,234.00 gives -1234.00, while credit (50.00) gives +50.00. Dates 15/01/24
// become 20240115. The zero line on 9999 is expected to be left out without failing the file.
// Amount 12abc is expected to be read as 12.00.
TEST_F(Importers, GeneralLedgerListingStoresLinesReplacesVouchersAndRaisesTheCounter) {
  std::string text = glListing({
      glLine("GL", "0000000123", "INV-7", "15/01/24", "1000", "Cash sale", "1,234.00", "0.00"),
      glLine("", "", "", "", "4000", "Sales", "", "1,234.00"),
      glLine("", "", "", "", "9999", "Zero line", "0.00", ""),
      glLine("CH", "0000000005", "R-1", "16/01/24", "1000", "Paid out", "", "(50.00)"),
      Line().at(44, "2000").at(76, "Rent").right(112, "12abc"),
  });
  const Strings expected = {"1000/GL/0000000123//INV-7/20240115/Cash sale/1234.00/1234.00/1/1.000000/0",
                            "4000/GL/0000000123//INV-7/20240115/Sales/-1234.00/-1234.00/1/1.000000/0",
                            "1000/CH/0000000005/P/R-1/20240116/Paid out/50.00/50.00/1/1.000000/0",
                            "2000/CH/0000000005/P/R-1/20240116/Rent/12.00/12.00/1/1.000000/0"};
  auto stored = [&] {
    namespace f = ds::field;
    return rows(ds::table::GLCUTRN, {f::JACCT, f::JJRNCODE, f::JVOUCHER, f::JTYPE, f::JREF, f::JADATE, f::JDESC1,
                                     f::JBAL, f::JFBAL, f::JBASE, f::JEXRATE, f::JSEQ});
  };
  // The same file is imported twice. The second run must replace vouchers 123 and 5, not add to
  // them, so the rows and the record count stay the same.
  for (int round = 0; round < 2; ++round) {
    Value task = run(IMPORTQLNGLJOURNAL, put("gl.txt", text));
    EXPECT_EQ(task.get("status").asInt(), process::kTaskCompleted) << task.get("message").asText();
    EXPECT_EQ(stored(), expected) << "round " << round;
    EXPECT_EQ(physicalCount(ds::table::GLCUTRN), expected.size()) << "the pack removes the replaced lines";
    std::string log = logOf(task);
    EXPECT_NE(log.find("Importing qlngljournal from gl.txt"), std::string::npos) << log;
    EXPECT_NE(log.find("Completed. 4 records updated, 1 warnings, 0 errors."), std::string::npos) << log;
    // Both rounds write the file again, so its absence shows that each completed run deleted it.
    EXPECT_FALSE(std::filesystem::exists(inbox_ + "/gl.txt"));
  }
  // The counter for each journal is expected to hold the highest voucher imported: 5 for CH and
  // 123 for GL.
  EXPECT_EQ(rows(ds::table::NUM, {ds::field::TYPE, ds::field::GROUP, ds::field::LAST}),
            (Strings{"J/CH/5", "J/GL/123"}));
}

// Starts with one kept row, so that the later failures can be seen not to touch existing data.
TEST_F(Importers, AFileThatCannotBeImportedChangesNothingAndStaysInTheInbox) {
  std::string good = glListing({glLine("GL", "0000000001", "", "15/01/24", "1000", "Kept", "10.00", "")});
  ASSERT_EQ(run(IMPORTQLNGLJOURNAL, put("gl.txt", good)).get("status").asInt(), process::kTaskCompleted);
  // The second row's amount does not fit the ledger: not even the first row is written.
  std::string path = put("JV.csv", "R1,20240105,1000,a,,5,,1,1,5\r\nR2,20240105,1000,b,,123456789012345678,,1,1,0\r\n");
  // The second CSV row's amount, eighteen digits, cannot be stored. The run is expected to fail
  // with one error and zero records, leaving the file in place.
  Value task = run(IMPORTZEPJOURNALCSV, path);
  EXPECT_EQ(task.get("status").asInt(), process::kTaskFailed);
  EXPECT_EQ(task.get("message").asText(), "Error: Input has errors");
  EXPECT_NE(logOf(task).find("Error: Input has errors. 0 records updated, 0 warnings, 1 errors."), std::string::npos)
      << logOf(task);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(rows(ds::table::GLCUTRN, {ds::field::JDESC1}), Strings{"Kept"});

  // A table held elsewhere: the import fails before its first change.
  std::string retry = put("gl3.txt", glListing({glLine("GL", "0000000001", "", "15/01/24", "1000", "New", "1.00", "")}));
  {
    // While this guard keeps the ledger open under another alias, the import is expected to fail.
    // The guard closes at the end of the block, before the checks below.
    ds::TableGuard held(ds::ENVOPENDB("acme", ds::table::GLCUTRN, "HELD", true));
    Value t = run(IMPORTQLNGLJOURNAL, retry);
    EXPECT_EQ(t.get("status").asInt(), process::kTaskFailed);
  }
  EXPECT_TRUE(std::filesystem::exists(retry));
  EXPECT_EQ(rows(ds::table::GLCUTRN, {ds::field::JDESC1}), Strings{"Kept"});
}

// A line on a general account or on one the chart does not hold refuses the
// whole file, each such line named in the log, before anything is written.
TEST_F(Importers, LinesOnGeneralOrUnknownAccountsRefuseTheWholeFile) {
  // Log line numbers count the file's own lines. In the CSV, the 9000 line is Line:2. In the
  // listings the report head comes first, so the second GL line is Line:12, and the AR lines run
  // from Line:9.
  const ListingReport& ar = listingReports()[1];
  struct Case {
    Importer importer;
    const char* file;
    std::string text;
    std::vector<std::string> log_lines;
  } cases[] = {
      {IMPORTZEPJOURNALCSV, "JV.csv",
       "R1,20240105,1000,a,,5,,1,1,5\r\nR1,20240105,9000,b,,-5,,1,1,-5\r\nR2,20240105,9999,c,,1,,1,1,1\r\n"
       "R2,20240105,1000,d,,-1,,1,1,-1\r\n",
       {"Line:2 Account 9000 is a general account.", "Line:3 Account 9999 not found."}},
      {IMPORTQLNGLJOURNAL, "gl.txt",
       glListing({glLine("GL", "0000000001", "", "15/01/24", "1000", "Kept", "10.00", ""),
                  glLine("", "", "", "", "9999", "Phantom", "", "10.00")}),
       {"Line:12 Account 9999 not found."}},
      {IMPORTQLNARJOURNAL, "ar.txt",
       testing::listingHead("Accounts Receivable Listing", ar.english[0], ar.english[1], 3) +
           crlf({Line().at(1, "0000000042").at(12, "C001").at(49, "INV-42").at(62, "05/01/24"),
                 Line().at(12, "9000").at(49, "Debtors").right(115, "500.00"),
                 Line().at(12, "4000").at(49, "Sales").right(127, "300.00"),
                 Line().at(12, "9999").at(49, "Other").right(127, "200.00")}),
       {"Line:10 Account 9000 is a general account.", "Line:12 Account 9999 not found."}},
  };
  // Each case must fail, name every faulty line and keep its file. No stored record may appear in
  // the ledger, receivables or distribution tables.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = put(c.file, c.text);
    Value task = run(c.importer, path);
    EXPECT_EQ(task.get("status").asInt(), process::kTaskFailed);
    std::string log = logOf(task);
    for (const std::string& line : c.log_lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_TRUE(std::filesystem::exists(path));
    for (const char* table : {ds::table::GLCUTRN, ds::table::AR, ds::table::ARD})
      EXPECT_EQ(physicalCount(table), 0u) << table;
  }
}

// A receivables listing with Chinese headings. The head line and its first distribution (1200,
// debit 500) are expected to form the document. The 4000 credit goes to the distributions as
// -300.00. The zero 4100 line is dropped, and customer C001 is created with the name on the head
// line.
TEST_F(Importers, ReceivablesListingInChineseMakesDocumentsDistributionsAndCustomers) {
  const ListingReport& ar = listingReports()[1];
  std::string text = testing::listingHead("應收帳 列表", ar.chinese[0], ar.chinese[1], 3) +
                     crlf({Line().at(1, "0000000042").at(12, "C001").at(23, "大華公司").at(49, "INV-42")
                               .at(62, "05/01/24").at(72, "05/01/24").at(82, "04/02/24").at(102, "I"),
                           Line().at(12, "1200").at(49, "應收貨款").right(115, "500.00"),
                           Line().at(12, "4000").at(49, "Sales").right(127, "300.00"),
                           Line().at(12, "4100").at(49, "Nothing").right(115, "0.00")});
  // Two rounds: the second import must replace the document, distribution and customer rather than
  // duplicate them.
  for (int round = 0; round < 2; ++round) {
    Value task = run(IMPORTQLNARJOURNAL, put("ar.txt", text));
    ASSERT_EQ(task.get("status").asInt(), process::kTaskCompleted) << task.get("message").asText();
    EXPECT_NE(logOf(task).find("Completed. 2 records updated"), std::string::npos) << logOf(task);
    namespace f = ds::field;
    EXPECT_EQ(rows(ds::table::AR, {f::JRNCODE, f::VOUCHER, f::TXDATE, f::TXTYPE, f::INVNO, f::INVDATE, f::DUEDATE,
                                   f::CUSTCODE, f::ACCT, f::DESC, f::AMOUNT}),
              Strings{"AR/0000000042/20240105/I/INV-42/20240105/20240204/C001/1200/應收貨款/500.00"});
    EXPECT_EQ(rows(ds::table::ARD, {f::JRNCODE, f::VOUCHER, f::ACCT, f::DESC, f::AMOUNT}),
              Strings{"AR/0000000042/4000/Sales/-300.00"});
    EXPECT_EQ(rows(ds::table::CUST, {f::CODE, f::NAME}), Strings{"C001/大華公司"});
  }
}

// DEP is expected to store a positive amount with type D, and CHK a negative one with type C.
// Voucher 9, marked deleted by its name and reference, is skipped along with its detail line. The
// customer and vendor take their names from the vouchers that remain.
TEST_F(Importers, CashListingSignsByTypeAndPassesOverDeletedTransactions) {
  const ListingReport& cash = listingReports()[3];
  auto first = [](const std::string& voucher, const std::string& type, const std::string& party,
                  const std::string& party_type, const std::string& name, const std::string& ref,
                  const std::string& total) {
    // A transaction head line; every head uses the same cheque CHQ-1, date and bank account 1010.
    return std::string(Line().at(2, voucher).at(13, type).at(19, "CHQ-1").at(30, party).at(41, party_type)
                           .at(51, name).at(72, "20/01/24").at(81, ref).at(92, "1010").right(114, total));
  };
  // A detail line applying an amount to an invoice, with a discount of 1.00. Both are expected to
  // be stored negated, as -300.00 and -1.00.
  auto detail = [](const std::string& invoice, const std::string& applied) {
    return std::string(Line().at(15, "1200").at(52, invoice).at(76, "APPLY").right(98, applied).right(111, "1.00"));
  };
  std::string text = testing::listingHead("Cash Transaction Listing", cash.english[0], cash.english[1], 3) +
                     crlf({first("0000000007", "DEP", "C001", "Customer", "Acme Ltd", "R-7", "800.00"),
                           detail("INV-1", "300.00"),
                           first("0000000008", "CHK", "V009", "Vendor", "Supply Co", "P-8", "800.00"),
                           first("0000000009", "CHK", "V009", "Vendor", "*** DELETED ***", "DELETED", "5.00"),
                           detail("INV-9", "5.00")});
  Value task = run(IMPORTQLNCASHJOURNAL, put("cash.txt", text));
  ASSERT_EQ(task.get("status").asInt(), process::kTaskCompleted) << task.get("message").asText();
  namespace f = ds::field;
  EXPECT_EQ(rows(ds::table::CH, {f::JRNCODE, f::VOUCHER, f::TXTYPE, f::TXDATE, f::PARTYTYPE, f::PARTYCODE, f::ACCT,
                                 f::CHQ, f::AMOUNT, f::REF}),
            (Strings{"CH/0000000007/D/20240120/C/C001/1010/CHQ-1/800.00/R-7",
                     "CH/0000000008/C/20240120/V/V009/1010/CHQ-1/-800.00/P-8"}));
  EXPECT_EQ(rows(ds::table::CHD, {f::VOUCHER, f::PARTYTYPE, f::PARTYCODE, f::INVNO, f::ACCT, f::APPLIED,
                                  f::DISCOUNTED, f::REF}),
            Strings{"0000000007/C/C001/INV-1/1200/-300.00/-1.00/APPLY"});
  EXPECT_EQ(rows(ds::table::CUST, {f::CODE, f::NAME}), Strings{"C001/Acme Ltd"});
  EXPECT_EQ(rows(ds::table::VEND, {f::CODE, f::NAME}), Strings{"V009/Supply Co"});
}

TEST_F(Importers, JournalCsvNumbersVouchersPerRunAndDropsTheByteOrderMark) {
  std::string csv =
      "\xEF\xBB\xBFR1,20240105,1000,Opening, cash,100.00,,1,1,100.00\r\n"
      "R2,20240106,2000,Loan,,-50.5,USD,1,7.8,-6.47\r\n"
      "R1,20240105,3000,Opening,,-100.00,,1,1,-100.00";
  // The journal code comes from the file name (JV). Vouchers are numbered per reference in order
  // of first sight: R1 gets 0000000001 and R2 gets 0000000002. R1's later line reuses 0000000001.
  // The last line has no CRLF and is still imported. The unquoted " cash" is expected to join the
  // description as Openingcash.
  Value task = run(IMPORTZEPJOURNALCSV, put("JV.csv", csv));
  ASSERT_EQ(task.get("status").asInt(), process::kTaskCompleted) << task.get("message").asText();
  namespace f = ds::field;
  EXPECT_EQ(rows(ds::table::GLCUTRN, {f::JREF, f::JJRNCODE, f::JVOUCHER, f::JADATE, f::JACCT, f::JDESC1, f::JCURCY,
                                      f::JBAL, f::JBASE, f::JEXRATE, f::JFBAL}),
            (Strings{"R1/JV/0000000001/20240105/1000/Openingcash//100.00/1/1.000000/100.00",
                     "R2/JV/0000000002/20240106/2000/Loan/USD/-50.50/1/7.800000/-6.47",
                     "R1/JV/0000000001/20240105/3000/Opening//-100.00/1/1.000000/-100.00"}));
  std::string log = logOf(task);
  EXPECT_NE(log.find("UTF-8 BOM detected and removed."), std::string::npos) << log;
  EXPECT_NE(log.find("Completed. 3 records updated, 0 warnings, 0 errors."), std::string::npos) << log;
}

TEST_F(Importers, JournalCsvWithTextThatIsNotUtf8OrCodesTheApiWouldRefuseIsRefusedWhole) {
  // One line of each file is at fault; nothing of the file is stored and
  // the log names that line.
  const std::string good = "R1,20240105,1000,Opening,,5.00,,1,1,5.00\r\n";
  // Each case follows a good first line, so the fault is expected on Line:2. The journal-code case
  // expects Line:1, because its fault lies in the file name and so shows on the first line read.
  struct Case {
    const char* what;
    std::string file, second, line = "Line:2 ";
  } cases[] = {
      {"a description in code page 950", "JV.csv", "R1,20240105,2000,\xB2\x7B\xAA\xF7,,-5.00,,1,1,-5.00\r\n"},
      {"a cut UTF-8 sequence in the reference", "JV.csv", "R\xE4\xB8,20240105,2000,x,,-5.00,,1,1,-5.00\r\n"},
      {"an account with a control character", "JV.csv", "R1,20240105,20\x01""0,x,,-5.00,,1,1,-5.00\r\n"},
      {"an account longer than its field", "JV.csv", "R1,20240105,20000000000,x,,-5.00,,1,1,-5.00\r\n"},
      {"a currency longer than its field", "JV.csv", "R1,20240105,2000,x,,-5.00,USDX,1,1,-5.00\r\n"},
      {"a reference with a line separator", "JV.csv", "R\xE2\x80\xA8,20240105,2000,x,,-5.00,,1,1,-5.00\r\n"},
      {"a journal code longer than its field", "JOURNALOFSIXTEEN.csv", "R1,20240105,2000,x,,-5.00,,1,1,-5.00\r\n",
       "Line:1 "},
  };
  for (const Case& c : cases) {
    std::string path = put(c.file, good + c.second);
    Value task = run(IMPORTZEPJOURNALCSV, path);
    EXPECT_EQ(task.get("message").asText(), "Error: Input has errors") << c.what;
    std::string log = logOf(task);
    EXPECT_NE(log.find(c.line), std::string::npos) << c.what << "\n" << log;
    EXPECT_TRUE(std::filesystem::exists(path)) << c.what;
    // The refused file is removed, so the next case writes its own file under the same name.
    std::filesystem::remove(path);
    EXPECT_TRUE(rows(ds::table::GLCUTRN, {ds::field::JDESC1}).empty()) << c.what;
  }
  // A description cut to its field is cut between characters, never inside one.
  std::string long_desc;
  // 40 characters of 3 bytes give 120 bytes. The stored description is expected to be the first 99
  // bytes, that is 33 whole characters.
  for (int i = 0; i < 40; ++i) long_desc += "\xE7\xB8\xBD";  // 總, three bytes each
  ASSERT_EQ(run(IMPORTZEPJOURNALCSV, put("JV.csv", "R1,20240105,1000," + long_desc + ",,5.00,,1,1,5.00\r\n"))
                .get("status").asInt(), process::kTaskCompleted);
  Strings stored = rows(ds::table::GLCUTRN, {ds::field::JDESC1});
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0], long_desc.substr(0, 99));
}

// The account code 總01 is expected to be stored as converted text, matching the chart entry seeded
// in SetUp.
TEST_F(Importers, GeneralLedgerListingCodesArriveConvertedFromCodePage950OrRefuseTheFile) {
  // The report's code columns are in code page 950 like its other text
  // (the fixture writes its lines in that code page).
  std::string text = glListing({glLine("GL", "0000000001", "", "15/01/24", "總01", "x", "5.00", "")});
  ASSERT_EQ(run(IMPORTQLNGLJOURNAL, put("gl.txt", text)).get("status").asInt(), process::kTaskCompleted);
  EXPECT_EQ(rows(ds::table::GLCUTRN, {ds::field::JACCT}), Strings{"總01"});
  // A control character in a code refuses the whole file.
  std::string bad = glListing({glLine("GL", "0000000002", "", "15/01/24", "1000", "x", "5.00", ""),
                               glLine("", "", "", "", "20\x01""0", "y", "", "5.00")});
  Value task = run(IMPORTQLNGLJOURNAL, put("gl2.txt", bad));
  EXPECT_EQ(task.get("message").asText(), "Error: Input has errors");
  EXPECT_EQ(rows(ds::table::GLCUTRN, {ds::field::JACCT}), Strings{"總01"});
}

TEST_F(Importers, ACancelledImportKeepsWholeVouchersAndStillDeletesItsFile) {
  // The stop is posted before the first line: the run stops at the first
  // place where every voucher it began is whole (R1's lines are apart).
  struct Case {
    Importer importer;
    const char* file;
    std::string text;
    Strings kept;  // JREF/JACCT of the lines kept
    const char* log;
  } cases[] = {
      {IMPORTZEPJOURNALCSV, "GL.csv", "R1,20240105,1000,a,,1,,1,1,1\r\nR2,20240105,1000,b,,2,,1,1,2\r\nR3,20240105,1000,c,,3,,1,1,3\r\n",
       {"R1/1000"}, "Cancelled. 1 records updated"},
      {IMPORTZEPJOURNALCSV, "GL.csv",
       "R1,20240105,1000,a,,1,,1,1,1\r\nR2,20240105,1000,b,,2,,1,1,2\r\nR1,20240105,2000,a,,-1,,1,1,-1\r\n"
       "R3,20240105,1000,c,,3,,1,1,3\r\n",
       {"R1/1000", "R2/1000", "R1/2000"}, "Cancelled. 3 records updated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string path = put(c.file, c.text);
    // A cancelled run is still expected to log and perform the file's deletion, and never to
    // report completion.
    Value task = run(c.importer, path, true);
    EXPECT_EQ(task.get("status").asInt(), process::kTaskCancelled);
    EXPECT_EQ(rows(ds::table::GLCUTRN, {ds::field::JREF, ds::field::JACCT}), c.kept);
    std::string log = logOf(task);
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("Deleting ") + c.file), std::string::npos) << log;
    EXPECT_EQ(log.find("Completed"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(path));
    // Emptying the ledger after each case keeps one case's kept lines from showing in the next.
    ds::TableGuard g(ds::ENVOPENDB("acme", ds::table::GLCUTRN, "", false));
    ds::engine::currentTable().zap();
  }
}

// Quoted fields keep their commas, and the line in code page 950 is expected to arrive converted.
// The line that is not an account line is ignored. Types Asset, 資產 and Other Cr map to A, while
// the unknown Strange leaves type and balance side blank. GENERAL sets the general flag. None of
// the nine accounts seeded in SetUp remain.
TEST_F(Importers, LegacyChartReplacesTheChartWithTypesAndBalanceSides) {
  std::string text = crlf({"\"1000\",\"Assets\",\"Asset\",\"1\",\"GENERAL\",\"\"",
                           testing::cp950("\"1100\",\"現金\",\"資產\",\"2\",\"DETAIL\",\"1000\""),
                           "\"2100\",\"Accrued, misc\",\"Other Cr\",\"2\",\"DETAIL\",\"2000\"",
                           "\"5000\",\"Odd\",\"Strange\",\"1\",\"GENERAL\",\"\"", "not an account line"});
  Value task = run(IMPORTQLNCHARTOFACCOUNTS, put("coa.txt", text));
  ASSERT_EQ(task.get("status").asInt(), process::kTaskCompleted) << task.get("message").asText();
  namespace f = ds::field;
  EXPECT_EQ(rows(ds::table::GLMAST, {f::MACCT, f::MNAME, f::MATYPE, f::MBTYPE, f::MPTYPE, f::MGFLAG, f::MGENERAL,
                                     f::MLEVEL}),
            (Strings{"1000/Assets/A/D/Y/Y//1", "1100/現金/A/D/Y//1000/2", "2100/Accrued, misc/A/C/Y//2000/2",
                     "5000/Odd///Y/Y//1"}));
}

TEST_F(Importers, ChartWorkbookReplacesTheChartRowByRow) {
  // Builds a sheet row of inline-string cells in columns A, B, C and so on. The column letter is
  // one character, so a row holds at most 26 cells.
  auto row = [](int r, std::initializer_list<const char*> cells) {
    std::string xml = "<row r=\"" + std::to_string(r) + "\">";
    char col = 'A';
    for (const char* c : cells) xml += std::string("<c r=\"") + col++ + std::to_string(r) + "\" t=\"inlineStr\"><is><t>" + c + "</t></is></c>";
    return xml + "</row>";
  };
  // Rows 1, 2 and 4 are title and heading rows. Row 7 lacks the cash flow cell and is still
  // expected to be kept. Row 8 has two cells and is expected to be skipped with one warning. Type
  // X gives a blank type, and L a credit balance side.
  std::string sheet = row(1, {"Acme"}) + row(2, {"CHART OF ACCOUNT"}) +
                      row(4, {"Account", "Account Name", "Type", "Is General", "Parent", "Level", "Cash Flow Type"}) +
                      row(6, {"1000", "Assets", "A", "Y", "", "1", ""}) + row(7, {"1100", "Café", "X", "", "1000", "2"}) +
                      row(8, {"short", "row"}) + row(9, {"2000", "Loans", "L", "", "", "1", "F"});
  std::string path = inbox_ + "/coa.xlsx";
  // The workbook holds only the first sheet's XML part.
  testing::writeZip(path, {{"xl/worksheets/sheet1.xml", testing::sheetXml(sheet)}});
  Value task = run(IMPORTCHARTOFACCOUNTSEXCEL, path);
  ASSERT_EQ(task.get("status").asInt(), process::kTaskCompleted) << task.get("message").asText();
  namespace f = ds::field;
  EXPECT_EQ(rows(ds::table::GLMAST, {f::MACCT, f::MNAME, f::MATYPE, f::MBTYPE, f::MGFLAG, f::MGENERAL, f::MLEVEL, f::MCTYPE}),
            (Strings{"1000/Assets/A/D/Y//1/", "1100/Café////1000/2/", "2000/Loans/L/C///1/F"}));
  std::string log = logOf(task);
  EXPECT_NE(log.find("Line:8 skipped, invalid row."), std::string::npos) << log;
  EXPECT_NE(log.find("Completed. 3 records updated, 1 warnings, 0 errors."), std::string::npos) << log;
}

}  // namespace
}  // namespace import
