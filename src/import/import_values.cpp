#include "import/import_values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "datastore/catalogue.h"
#include "datastore/records.h"
#include "import/cell_values.h"
#include "import/messages.h"
#include "platform/codepage.h"
#include "process/error.h"
#include "process/settings.h"
#include "process/text.h"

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
  csv_->limit(importMaxColumns(), ReadLimits{}.bytes);
  Rows head(1);
  while (head.size() <= kRowsRecognised && csv_->next(head.back())) head.emplace_back();
  head.pop_back();
  refuseUnlessOfType(run, recogniseRows(head, head.size()), type);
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
  // Plain ASCII is the same in every code page the settings allow; it needs
  // no look at the settings.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(text);
  auto settings = process::SETTINGS();
  std::string page = settings->config.has("codePage") ? settings->text("codePage") : "UTF8";
  return platform::utf8ToCodePage(text, page);
}

bool fitsNumeric(double value, int width, int dec) {
  if (!std::isfinite(value)) return false;
  // The printed text is a sign (also of a negative zero), the integer digits
  // (at least one), and a point with the decimals: `room` integer digits fit.
  // Rounding to the decimals moves the value by half a unit of the last
  // decimal at most, so only values that close to the limit are printed.
  int room = width - (dec > 0 ? dec + 1 : 0) - (std::signbit(value) ? 1 : 0);
  if (room >= 1 && room <= 22 && dec >= 0 && dec <= 22) {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const double limit = kPowers[room], half = 0.5 / kPowers[dec], a = std::fabs(value);
    if ((a + half) * (1 + 1e-9) < limit) return true;
    if ((a - half) > limit * (1 + 1e-9)) return false;
  }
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

size_t fieldWidth(const char* table, const char* field) {
  const datastore::TableDef* t = datastore::findTable(table);
  const datastore::FieldDef* f = t ? t->findField(field) : nullptr;
  if (!f) throw process::Error::runtime(process::kSubsystemValue, 0, "No such field", 0, "fieldWidth", {table, field});
  return static_cast<size_t>(f->width);
}

void checkCode(ImportRun& run, size_t line_no, const char* table, const char* field, std::string_view code) {
  const int line = static_cast<int>(line_no);
  // The text itself is not logged: it may be what would break the log.
  if (!platform::isValidUtf8(code)) return run.error(kLogNotUtf8, line, field);
  if (process::hasControlCharacters(code)) return run.error(kLogControlCharacters, line, field);
  if (code.size() > fieldWidth(table, field)) run.error(kLogTooLarge, line, field, std::string(code).c_str());
}

void checkText(ImportRun& run, size_t line_no, const char* field, std::string_view text) {
  if (!platform::isValidUtf8(text)) run.error(kLogNotUtf8, static_cast<int>(line_no), field);
}

std::string cutToField(std::string_view text, const char* table, const char* field) {
  std::string out;
  size_t budget = fieldWidth(table, field);
  appendWithin(out, text, budget);
  return out;
}

void checkPostable(ImportRun& run, size_t line_no, const std::string& account) {
  if (std::optional<process::Error> e = run.journal().refusal(account))
    run.error(kLogRefusedAccount, static_cast<int>(line_no), e->description().c_str());
}

void refuseWhenErrors(ImportRun& run) {
  if (run.errors() > 0) throw process::Error::runtime(process::kSubsystemImport, 4, kInputHasErrors, 0, "import", {run.fileName()});
}

}  // namespace import
