#pragma once
// A report workbook being written: a new temporary file, one worksheet in
// the library's constant-memory mode, the report style set, and the
// common head of every report. Rows are written top to bottom.
#include <string>

#include "reporting/workbook.h"

namespace reporting {

class ReportSheet {
 public:
  // Creates the temporary file in the temporary directory and the workbook
  // over it, its worksheet and the style set (`rate_format` adds the second
  // number format after the amount format). Raises ("API", 6, "Create
  // failed") when neither can be made. Until finish() succeeds the file is
  // removed again when the sheet goes out of scope.
  explicit ReportSheet(const std::string& amount_format, const std::string& rate_format = "");

  Worksheet ws() const { return ws_; }
  const ReportStyles& styles() const { return styles_; }

  // Rows 0 to 2: `company` (title), `title` (subtitle) and `date_line`
  // (centred), each merged over columns 0 to `last_col`.
  void head(const std::string& company, const std::string& title, const std::string& date_line, int last_col);
  // Width of columns first..last.
  void width(int first, int last, double w) { WORKSHEET_SET_COLUMN(ws_, first, last, w); }
  // A text cell. Always a text: a text starting with "=" never becomes a formula.
  void text(int row, int col, const std::string& t, Format f = nullptr) { WORKSHEET_WRITE_STRING(ws_, row, col, t, f); }
  // A heading cell (header format).
  void heading(int row, int col, const std::string& t) { text(row, col, t, styles_.header); }
  // A heading merged over columns first..last.
  void mergedHeading(int row, int first, int last, const std::string& t) {
    WORKSHEET_MERGE_RANGE(ws_, row, first, row, last, t, styles_.header);
  }
  // An amount in the amount format, rounded to cents.
  void amount(int row, int col, double v);
  // An amount in the rate format, as it is.
  void rate(int row, int col, double v) { WORKSHEET_WRITE_NUMBER(ws_, row, col, v, styles_.rate); }
  // Underline blanks in columns first..last of `row`.
  void rule(int row, int first, int last);

  // Closes the workbook (writing the package) and answers the file's name
  // without directory; the file then stays for the download.
  std::string finish();

 private:
  std::string dir_, name_;
  TempFileGuard remove_;
  WorkbookGuard wb_;
  Worksheet ws_ = nullptr;
  ReportStyles styles_;
};

// The environment's "companyName" ("" when it has none).
std::string companyName(const std::string& env_id);

// The currency column text: the code, or the base currency for "".
inline std::string currencyText(const std::string& code, const std::string& base) {
  return code.empty() ? base : code;
}

}  // namespace reporting
