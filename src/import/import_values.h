#pragma once
// Helpers the importers share while they read their input: values checked
// against the fields they go to, amounts and dates with warnings, and the
// re-reading of the input with a check that it is still of its type.
#include <memory>
#include <string>
#include <string_view>

#include "import/csv_reader.h"
#include "import/import_run.h"
#include "import/inspection.h"
#include "process/value.h"

namespace import {

// The whole input of a run as read now, refused when it is no longer of
// `type` ("IMPORT", 3, ...): nothing has been changed at that point.
FileContent readInput(ImportRun& run, const char* type);

// The rows of a run's input one at a time, read twice over (a pass that
// checks, then a pass that writes) from one opening of the file, so that a
// file replaced in the inbox meanwhile cannot mix into the run. A ".csv" file
// is read in pieces and never held whole; a workbook is held as its rows.
class InputRows {
 public:
  // Opens the input and refuses it, as readInput, when its first rows are no
  // longer of `type` (the rows the recogniser looks at).
  InputRows(ImportRun& run, const char* type);
  // The next row into `row`; false after the last.
  bool next(Row& row);
  // Back to the first row.
  void rewind();

 private:
  std::unique_ptr<CsvReader> csv_;
  Rows rows_;  // a workbook's rows
  size_t at_ = 0;
};

// `text` (UTF-8) in the internal text encoding (setting codePage).
std::string toInternal(std::string_view text);

// Whether `value` rounded to `dec` decimals fits a numeric field of `width`.
bool fitsNumeric(double value, int width, int dec);

// The amount in a report column, read with grouping and legacy negatives;
// when it is not a number: a warning for line `line_no` and its leading number.
double amountOf(ImportRun& run, size_t line_no, std::string_view text);

// A day/month/year date of a report column as "yyyymmdd" ("" for blank);
// when it is not a date: a warning for line `line_no` and the empty date.
std::string dateOf(ImportRun& run, size_t line_no, std::string_view text);

// The width in bytes of field `field` of table `table` in the catalogue.
size_t fieldWidth(const char* table, const char* field);

// A code read from line `line_no` for field `field` of table `table`,
// checked as the API checks codes: text that is not UTF-8, a control
// character, or more bytes than the field holds is an error of the line
// (logged and counted, so the import is refused before its first change).
void checkCode(ImportRun& run, size_t line_no, const char* table, const char* field, std::string_view code);

// Other text of line `line_no` (a description, a name): text that is not
// UTF-8 is an error of the line.
void checkText(ImportRun& run, size_t line_no, const char* field, std::string_view text);

// `text` cut to the width of field `field` of table `table`, between
// characters rather than inside one, so that a cut text stays UTF-8.
std::string cutToField(std::string_view text, const char* table, const char* field);

// Raises ("IMPORT", 4, "Input has errors") when the run counted errors while
// reading its input; the errors themselves are in the log.
// Logs an error for line `line_no` when `account` takes no postings (a
// general account, or none of the chart): refuseWhenErrors then refuses the
// file whole before anything is written.
void checkPostable(ImportRun& run, size_t line_no, const std::string& account);
void refuseWhenErrors(ImportRun& run);

}  // namespace import
