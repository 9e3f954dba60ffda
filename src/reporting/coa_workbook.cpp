/*
 * Builds the chart-of-accounts spreadsheet. GENCOAXLSX reads the company name, creates a temporary
 * file guarded for removal, opens a workbook on it, writes the title and headings with writeHead,
 * then writes one row per chart record with writeAccounts. The workbook and every table of the
 * thread are closed before the guard is released, so an error at any earlier step leaves no
 * temporary file behind.
 */
#include "reporting/coa_workbook.h"

#include "datastore/catalogue.h"
#include "datastore/environments.h"
#include "datastore/table_access.h"
#include "platform/files.h"
#include "process/errors.h"
#include "process/text.h"
#include "reporting/workbook.h"

namespace reporting {

namespace ds = datastore;

namespace {

// Index of the last column, 0-based; writeHead reads kHeadings[c] for c up to this value, so
// kHeadings must have kLastCol + 1 entries (seven).
constexpr int kLastCol = 6;
constexpr const char* kTitle = "CHART OF ACCOUNT";
constexpr const char* kHeadings[] = {"Account", "Account Name", "Type", "Is General", "Parent", "Level",
                                     "Cash Flow Type"};

std::string companyName(const std::string& env_id) {
  return process::textOr(ds::ENVBYID(env_id).get("companyName"));
}

void writeHead(Worksheet ws, const ReportStyles& s, const std::string& company) {
  WORKSHEET_MERGE_RANGE(ws, 0, 0, 0, kLastCol, company, s.title);
  WORKSHEET_MERGE_RANGE(ws, 1, 0, 1, kLastCol, kTitle, s.subtitle);
  WORKSHEET_SET_COLUMN(ws, 0, 0, 13);
  WORKSHEET_SET_COLUMN(ws, 1, 1, 40);
  WORKSHEET_SET_COLUMN(ws, 2, kLastCol, 17);
  for (int c = 0; c <= kLastCol; ++c) {
    WORKSHEET_WRITE_STRING(ws, 3, c, kHeadings[c], s.header);
    WORKSHEET_WRITE_BLANK(ws, 4, c, s.underline);
  }
}

void writeAccounts(Worksheet ws, const ReportStyles& s, const std::string& env_id) {
  // The table is given an index and then ordered by the same tag, so the loop below visits
  // accounts in that tag's order.
  ds::TableGuard gl(ds::ENVOPENDB(env_id, ds::table::GLMAST, ds::table::GLMAST, true));
  ds::Table& t = gl.table();
  ds::ENVSETINDEX(t, env_id, ds::tag::GLMAST);
  t.setOrder(ds::tag::GLMAST);
  // Data starts on row 5, below the headings on row 3 and the underline on row 4.
  int row = 5;
  for (t.goTop(); !t.eof(); t.skip(), ++row) {
    auto text = [&](const char* f) { return process::trimBlanks(t.getString(f)); };
    WORKSHEET_WRITE_STRING(ws, row, 0, text(ds::field::MACCT));
    WORKSHEET_WRITE_STRING(ws, row, 1, text(ds::field::MNAME));
    WORKSHEET_WRITE_STRING(ws, row, 2, text(ds::field::MATYPE), s.centred);
    WORKSHEET_WRITE_STRING(ws, row, 3, text(ds::field::MGFLAG), s.centred);
    WORKSHEET_WRITE_STRING(ws, row, 4, text(ds::field::MGENERAL));
    // Level is written as a number, not as trimmed text like the other columns.
    WORKSHEET_WRITE_NUMBER(ws, row, 5, t.getNumber(ds::field::MLEVEL));
    WORKSHEET_WRITE_STRING(ws, row, 6, text(ds::field::MCTYPE), s.centred);
  }
  // Closed here, ahead of closeAllTables in GENCOAXLSX.
  gl.close();
}

}  // namespace

std::string GENCOAXLSX(const std::string& env_id) {
  // Deleted accounts stay out of the chart whatever the thread's switch says.
  ds::DeletedRecordsScope visibility(true);
  std::string company = companyName(env_id);
  std::string dir = tempDirectory();
  std::string name = createTempFile(dir);
  TempFileGuard remove_on_error(dir + platform::kPathSeparator + name);
  WorkbookGuard wb(WORKBOOK_NEW(dir + platform::kPathSeparator + name));
  // A null workbook raises kCreateFailed, and the still-armed guard then removes the temporary
  // file.
  if (!wb.get()) process::raise(process::kCreateFailed);
  Worksheet ws = WORKBOOK_ADD_WORKSHEET(wb.get());
  ReportStyles styles = createReportStyles(wb.get(), "");
  writeHead(ws, styles, company);
  writeAccounts(ws, styles, env_id);
  wb.close();
  ds::closeAllTables();
  remove_on_error.release();
  // Only the file name is returned; the caller must join it with the temporary directory.
  return name;
}

}  // namespace reporting
