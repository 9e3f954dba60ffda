#include "import/import_values.h"

#include <cmath>
#include <cstdio>

#include "datastore/records.h"
#include "import/cell_values.h"
#include "import/messages.h"
#include "platform/codepage.h"
#include "process/error.h"
#include "process/settings.h"

namespace import {

namespace {

void refuseUnlessOfType(ImportRun& run, const Recognition& r, const char* type) {
  if (!r.type || *r.type != type)
    throw process::Error::runtime(process::kSubsystemImport, 3, kFileChanged, 0, "import", {run.fileName(), type});
}

// The rows recogniseRows looks at: the type of a file follows from them.
constexpr size_t kRowsRecognised = 4;

}  // namespace

FileContent readInput(ImportRun& run, const char* type) {
  FileContent content = GETFILEDATA(run.path());
  refuseUnlessOfType(run, recognise(content), type);
  return content;
}

InputRows::InputRows(ImportRun& run, const char* type) {
  if (extensionOf(run.path()) != ".csv") {
    rows_ = readInput(run, type).rows;
    return;
  }
  csv_ = std::make_unique<CsvReader>(run.path());
  Rows head(1);
  while (head.size() <= kRowsRecognised && csv_->next(head.back())) head.emplace_back();
  head.pop_back();
  refuseUnlessOfType(run, recogniseRows(head), type);
  csv_->rewind();
}

bool InputRows::next(Row& row) {
  if (csv_) return csv_->next(row);
  if (at_ >= rows_.size()) return false;
  row = rows_[at_++];
  return true;
}

void InputRows::rewind() {
  if (csv_) csv_->rewind();
  at_ = 0;
}

std::string toInternal(std::string_view text) {
  auto settings = process::SETTINGS();
  std::string page = settings->config.has("codePage") ? settings->text("codePage") : "UTF8";
  return platform::utf8ToCodePage(text, page);
}

bool fitsNumeric(double value, int width, int dec) {
  if (!std::isfinite(value)) return false;
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%.*f", dec, value);
  return n > 0 && n <= width;
}

double amountOf(ImportRun& run, size_t line_no, std::string_view text) {
  if (std::optional<double> v = readAmount(text)) return *v;
  std::string shown(text);
  run.warning(kLogBadAmount, static_cast<int>(line_no), shown.c_str());
  return datastore::leadingNumber(text);
}

std::string dateOf(ImportRun& run, size_t line_no, std::string_view text) {
  if (std::optional<process::Date> d = readDayMonthYear(text)) return d->toDigits();
  std::string shown(text);
  run.warning(kLogBadDate, static_cast<int>(line_no), shown.c_str());
  return "";
}

void refuseWhenErrors(ImportRun& run) {
  if (run.errors() > 0) throw process::Error::runtime(process::kSubsystemImport, 4, kInputHasErrors, 0, "import", {run.fileName()});
}

}  // namespace import
