/*
 * Creates and writes a report workbook in a temporary file and hands back the file's name once the
 * workbook has closed. The constructor makes the file, arms a remover for it, opens a streaming
 * workbook over it and adds one worksheet with its styles. The other methods write cells with
 * those styles, and `finish` closes the workbook and disarms the remover.
 */
#include "reporting/report_sheet.h"

#include "datastore/environments.h"
#include "platform/files.h"
#include "process/errors.h"
#include "process/utils.h"

namespace reporting {

namespace {

std::string pathIn(const std::string& dir, const std::string& name) {
  return dir + platform::kPathSeparator + name;
}

}  // namespace

ReportSheet::ReportSheet(const std::string& amount_format, const std::string& rate_format)
    : dir_(tempDirectory()),
      name_(createTempFile(dir_)),
      remove_(pathIn(dir_, name_)),
      wb_(newStreamingWorkbook(pathIn(dir_, name_), dir_)) {
  // A workbook that fails to open raises a create failure before any sheet is added.
  if (!wb_.get()) process::raise(process::kCreateFailed);
  ws_ = WORKBOOK_ADD_WORKSHEET(wb_.get());
  styles_ = createReportStyles(wb_.get(), amount_format, rate_format);
}

void ReportSheet::head(const std::string& company, const std::string& title, const std::string& date_line,
                       int last_col) {
  // The three head rows are each merged across columns 0 to `last_col`.
  WORKSHEET_MERGE_RANGE(ws_, 0, 0, 0, last_col, company, styles_.title);
  WORKSHEET_MERGE_RANGE(ws_, 1, 0, 1, last_col, title, styles_.subtitle);
  WORKSHEET_MERGE_RANGE(ws_, 2, 0, 2, last_col, date_line, styles_.centred);
}

void ReportSheet::amount(int row, int col, double v) {
  // Sums of figures in cents carry binary noise; the sheet shows cents.
  WORKSHEET_WRITE_NUMBER(ws_, row, col, process::NROUND(v, 2).value + 0.0, styles_.amount);
}

void ReportSheet::rule(int row, int first, int last) {
  // The rule is written on both end columns, `first` and `last`, inclusive.
  for (int c = first; c <= last; ++c) WORKSHEET_WRITE_BLANK(ws_, row, c, styles_.underline);
}

std::string ReportSheet::finish() {
  // The remover is released only after a successful close, so a failed workbook's file stays
  // marked for removal.
  if (wb_.close() != 0) process::raise(process::kCreateFailed);
  remove_.release();
  return name_;
}

std::string companyName(const std::string& env_id) {
  process::Value env = datastore::ENVBYID(env_id);
  const std::string* name = env.get("companyName").tryText();
  return name ? *name : "";
}

}  // namespace reporting
