/*
 * Reads an inbox file as rows (".xlsx", ".csv") or as text, either whole (GETFILEDATA) or cut to
 * preview limits taken from settings (previewFileData). The whole file is still counted in display
 * lines or rows. Recognisers then match fixed header texts in the first lines or rows to name the
 * export type and derive its record count. GETFILEINFO turns content and any error into the record
 * the inbox listing answers, and GETFILEINFODATA catches read errors so an unreadable file still
 * yields a record.
 */
#include "import/inspection.h"

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "import/cell_values.h"
#include "import/csv_reader.h"
#include "import/legacy_text.h"
#include "import/xlsx_reader.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "process/error.h"
#include "process/settings.h"
#include "process/text.h"

namespace import {

using process::Value;

namespace {

// Shared by displayLines and DisplayLineCounter, so a streamed count always equals the number of
// lines the recognisers see.
constexpr size_t kDisplayWidth = 512;
// What the recognisers need at least: the title and heading lines of a
// listing report lie within the first eleven lines, the chart workbook's
// headings in row 4; a row of 11 cells is not one of 10.
constexpr size_t kLeastPreviewRows = 16;
constexpr size_t kLeastPreviewBytes = 16 * 1024;
constexpr size_t kLeastColumns = 16;

// A negative setting becomes 0 and is then raised to `least`: -5 with least 16 gives 16, while 100
// stays 100.
size_t setting(const char* key, long fallback, size_t least) {
  long v = process::SETTINGS()->number(key, fallback);
  return std::max(static_cast<size_t>(std::max(v, 0L)), least);
}

// errno is read at the throw, so it still holds the cause from the failed open or read.
[[noreturn]] void cannotRead(const std::string& path) {
  throw process::Error::runtime(process::kSubsystemFile, 1, "Cannot read file", errno, "GETFILEDATA", {path});
}

// The rows of a CSV file within `limits`, counting those not kept.
void csvPreview(const std::string& path, const ReadLimits& limits, FileContent& c) {
  CsvReader reader(path);
  reader.limit(limits.columns, limits.bytes);
  Row row;
  while (c.rows.size() < limits.rows && reader.next(row)) c.rows.push_back(row);
  // The count starts at the rows kept. The skip loop runs only when the row limit was reached, so
  // a shorter file is not read again. For example, 50 kept of 200 gives count 200.
  c.count = c.rows.size();
  while (c.rows.size() == limits.rows && reader.skip()) ++c.count;
}

// The first bytes of a text file, no more than `limits` lines of them, and
// the counts of the whole file.
void textPreview(const std::string& path, const ReadLimits& limits, FileContent& c) {
  std::ifstream in(platform::fsPath(path), std::ios::binary);
  // A path with an embedded NUL cannot name the file faithfully, so it is reported as unreadable.
  if (path.find('\0') != std::string::npos || !in) cannotRead(path);
  DisplayLineCounter lines;
  std::string buf(64 * 1024, '\0');
  // A short last read sets eof, but its gcount bytes are still counted before the loop ends.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::string_view got(buf.data(), static_cast<size_t>(in.gcount()));
    // Only bad() means a read failure; eof and fail after the last chunk are the normal end.
    if (in.bad()) cannotRead(path);
    lines.add(got);
    c.size += got.size();
    // Every byte adds to size and to the line count, but text keeps only the first limits.bytes.
    if (c.text.size() < limits.bytes) c.text.append(got.substr(0, limits.bytes - c.text.size()));
  }
  c.count = lines.total();
  std::vector<std::string_view> shown = displayLines(c.text);
  if (shown.size() > limits.rows) c.text.resize(static_cast<size_t>(shown[limits.rows].data() - c.text.data()));
}

// Only A–Z change, so bytes of multibyte names pass through unchanged.
std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Line n (1-based) of the lines, converted from code page 950; "" beyond the end.
std::string lineAt(const std::vector<std::string_view>& lines, size_t n) {
  if (n == 0 || n > lines.size()) return "";
  return platform::cp950ToUtf8(lines[n - 1]);
}

// {"x","y"} gives "x","y" (each quoted, comma-joined).
std::string quotedList(std::initializer_list<const char*> fields) {
  std::string out;
  for (const char* f : fields) out += (out.empty() ? "\"" : ",\"") + std::string(f) + "\"";
  return out;
}

std::optional<Recognition> recogniseTrialBalance(const std::vector<std::string_view>& lines, int64_t count) {
  static const std::string kLine2 = quotedList({"                   BEG. BALANCE", "                    THIS PERIOD",
                                                "                   CURRENT BAL."});
  static const std::string kLine3 =
      quotedList({"Account", "Account Name", "Debit", "Credit", "Debit", "Credit", "Debit", "Credit"});
  if (process::trimBlanks(lineAt(lines, 2)) != kLine2) return std::nullopt;
  std::string line3 = lines.size() >= 3 ? std::string(lines[2]) : "";
  if (process::trimBlanks(line3) != kLine3) return Recognition{};
  // For example, a count of 105 gives 100 records.
  return Recognition{kTypeTrialBalance, count - 5};
}

std::optional<Recognition> recogniseListing(const std::vector<std::string_view>& lines, int64_t count) {
  size_t title = 6;
  for (size_t n = 3; n <= 5; ++n) {
    std::string line = lineAt(lines, n);
    if (contains(line, " Listing") || contains(line, " 列表") || contains(line, "現金收支記錄表")) title = n;
  }
  std::string title_text = process::trimBlanks(lineAt(lines, title));
  // The first report whose English or Chinese title matches decides; a heading mismatch then gives
  // a null recognition.
  for (const ListingReport& report : listingReports()) {
    if (title_text != report.titleEnglish && title_text != report.titleChinese) continue;
    std::string h1 = process::trimBlanks(lineAt(lines, title + report.headingOffset));
    std::string h2 = process::trimBlanks(lineAt(lines, title + report.headingOffset + 1));
    bool english = h1 == report.english[0] && h2 == report.english[1];
    bool chinese = h1 == report.chinese[0] && h2 == report.chinese[1];
    if (!english && !chinese) return Recognition{};
    return Recognition{report.type, count};
  }
  return std::nullopt;
}

std::optional<Recognition> recogniseLegacyChart(const std::vector<std::string_view>& lines, int64_t count) {
  std::vector<std::string> fields = splitOutsideQuotes(lineAt(lines, 1), ',');
  if (fields.size() != 6) return std::nullopt;
  if ((fields[2] == "\"Asset\"" || fields[2] == "\"資產\"") && fields[4] == "\"GENERAL\"")
    return Recognition{kTypeLegacyChart, count - 1};
  return Recognition{};
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "é" (C3 A9) counts 1.
size_t characters(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

std::string extensionOf(const std::string& name) {
  size_t slash = name.find_last_of("/\\");
  size_t dot = name.rfind('.');
  // A dot before the last slash belongs to a directory: "a.b/c" gives "", while "R.XLSX" gives
  // ".xlsx".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return lowerAscii(name.substr(dot));
}

size_t importMaxColumns() { return setting("importMaxColumns", 256, kLeastColumns); }

// The defaults are 50 rows and 64 KiB; the floors are 16 rows and 16 KiB, enough for the
// recognisers.
ReadLimits previewLimits() {
  ReadLimits l;
  l.rows = setting("importPreviewRows", 50, kLeastPreviewRows);
  l.bytes = setting("importPreviewBytes", 65536, kLeastPreviewBytes);
  l.columns = importMaxColumns();
  return l;
}

FileContent GETFILEDATA(const std::string& path) {
  FileContent c;
  std::string ext = extensionOf(path);
  // Only the column limit is set; rows and bytes keep ReadLimits' defaults.
  ReadLimits limits;
  limits.columns = importMaxColumns();
  if (ext == ".xlsx") {
    c.isRows = true;
    c.rows = READXLSXASARRAY(path, 1, limits);
    c.count = c.rows.size();
  } else if (ext == ".csv") {
    c.isRows = true;
    csvPreview(path, limits, c);
  } else {
    // An empty optional means the read failed.
    std::optional<std::string> text = platform::readWholeFile(path);
    if (!text) cannotRead(path);
    c.text = std::move(*text);
    c.count = displayLines(c.text).size();
    c.size = c.text.size();
  }
  return c;
}

FileContent previewFileData(const std::string& path, const ReadLimits& limits) {
  FileContent c;
  std::string ext = extensionOf(path);
  if (ext == ".xlsx") {
    c.isRows = true;
    // The reader fills c.count with the sheet's total rows while keeping only the preview rows.
    c.rows = READXLSXASARRAY(path, 1, limits, &c.count);
  } else if (ext == ".csv") {
    c.isRows = true;
    csvPreview(path, limits, c);
  } else {
    textPreview(path, limits, c);
  }
  return c;
}

// "ab\r\ncd" gives "ab" and "cd". A 1100-byte line gives 512, 512 and 76 bytes. An empty line
// still yields one empty view (do-while). A trailing LF adds no line because the loop stops at the
// end, and empty text gives none.
std::vector<std::string_view> displayLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    do {
      lines.push_back(line.substr(0, kDisplayWidth));
      line.remove_prefix(std::min(line.size(), kDisplayWidth));
    } while (!line.empty());
    pos = lf == std::string_view::npos ? text.size() : lf + 1;
  }
  return lines;
}

// length_ and cr_ carry a line across pieces. So "ab\r" then "\ncd" counts "ab" as one line, with
// the CR split from its LF still dropped.
void DisplayLineCounter::add(std::string_view piece) {
  while (!piece.empty()) {
    size_t lf = piece.find('\n');
    std::string_view part = piece.substr(0, lf);
    if (!part.empty()) {
      length_ += part.size();
      // An empty part (LF at the piece start) keeps the CR flag from the previous piece.
      cr_ = part.back() == '\r';
    }
    if (lf == std::string_view::npos) return;
    // A line of n bytes (without the CR before its LF) fills n / 512 display
    // lines, rounded up, and at least one.
    size_t n = length_ - (cr_ ? 1 : 0);
    // A 1025-byte line counts 3; an empty line counts 1.
    lines_ += std::max<size_t>(1, (n + kDisplayWidth - 1) / kDisplayWidth);
    length_ = 0;
    cr_ = false;
    piece.remove_prefix(lf + 1);
  }
}

size_t DisplayLineCounter::total() const {
  // length_ 0 means no unfinished line, so a final LF adds none, matching displayLines.
  if (length_ == 0) return lines_;
  size_t n = length_ - (cr_ ? 1 : 0);
  return lines_ + std::max<size_t>(1, (n + kDisplayWidth - 1) / kDisplayWidth);
}

// The recognisers are tried in order; the first returning any value, even a null one, decides.
Recognition recogniseText(std::string_view text, size_t count) {
  std::vector<std::string_view> lines = displayLines(text);
  const int64_t n = static_cast<int64_t>(count);
  if (auto r = recogniseTrialBalance(lines, n)) return *r;
  if (auto r = recogniseListing(lines, n)) return *r;
  if (auto r = recogniseLegacyChart(lines, n)) return *r;
  return Recognition{kTypeUnknown, 0};
}

Recognition recogniseRows(const Rows& rows, size_t count) {
  static const char* const kChartHeadings[] = {"Account", "Account Name", "Type",          "Is General",
                                               "Parent",  "Level",        "Cash Flow Type"};
  // A chart title with wrong headings falls through to the journal CSV test.
  if (rows.size() >= 4 && cellAt(rows, 2, 1) == "CHART OF ACCOUNT") {
    bool headings = true;
    // The first seven cells of row 4 must equal the headings exactly.
    for (size_t c = 1; c <= 7; ++c) headings = headings && rows[3].size() >= c && rows[3][c - 1] == kChartHeadings[c - 1];
    if (headings) return Recognition{kTypeChartWorkbook, static_cast<int64_t>(count) - 5};
  }
  // The first row must have exactly ten cells. Cell 1 and cell 7 are limited in characters, cell 2
  // must read as yyyymmdd, and cells 6, 8, 9 and 10 must pass ISTYPEN.
  if (!rows.empty() && rows[0].size() == 10) {
    const Row& r = rows[0];
    if (characters(r[0]) <= 10 && readYmdDigits(r[1]) && ISTYPEN(r[5]) && ISTYPEN(r[7]) && ISTYPEN(r[8]) &&
        ISTYPEN(r[9]) && characters(r[6]) <= 3)
      return Recognition{kTypeJournalCsv, static_cast<int64_t>(count)};
  }
  return Recognition{kTypeUnknown, 0};
}

Recognition recognise(const FileContent& content) {
  return content.isRows ? recogniseRows(content.rows, content.count) : recogniseText(content.text, content.count);
}

Value GETFILEINFO(const std::string& file_name, const FileContent& content, const std::string& error) {
  // An absent optional becomes a null Value, so a partial match reports type and records as null.
  auto orNull = [](const auto& opt) -> Value {
    if (!opt) return Value();
    if constexpr (std::is_same_v<std::decay_t<decltype(*opt)>, std::string>) return Value(*opt);
    else return Value::integer(*opt);
  };
  Value info = Value::map();
  info.set("fileName", Value(file_name));
  if (!content.isRows) {
    // With an error, recognition is skipped and the type is "unknown".
    Recognition r = error.empty() ? recognise(content) : Recognition{kTypeUnknown, 0};
    info.set("size", Value::integer(static_cast<int64_t>(content.size)));
    info.set("type", orNull(r.type));
    info.set("records", orNull(r.records));
    info.set("error", Value(error));
    // Legacy exports are in code page 950; the answer is UTF-8 JSON.
    info.set("data", Value(platform::displayUtf8(content.text)));
    return info;
  }
  // Content passed with an error has no rows, so this gives "unknown".
  Recognition r = recognise(content);
  // A null type from a partial match is not known, so "clear" stays empty.
  bool known = r.type && *r.type != kTypeUnknown;
  info.set("select", "Y");
  info.set("size", Value::integer(0));
  info.set("type", orNull(r.type));
  info.set("contentDate", "");
  info.set("records", orNull(r.records));
  info.set("error", Value(error));
  info.set("delete", "N");
  info.set("clear", known ? "Y" : "");
  info.set("data", rowsToValue(content.rows, platform::displayUtf8));
  return info;
}

Value GETFILEINFODATA(const std::string& path) {
  // Only '/' separates the name here.
  std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  try {
    return GETFILEINFO(name, previewFileData(path, previewLimits()));
  } catch (const process::Error& e) {
    FileContent none;
    // The row/text choice follows the extension, so the error record has the same keys a readable
    // file of that kind would.
    none.isRows = extensionOf(name) == ".xlsx" || extensionOf(name) == ".csv";
    return GETFILEINFO(name, none, e.description());
  }
}

std::optional<std::string> uploadFileName(std::string_view sent) {
  // "C:\\dir\\a.csv" gives "a.csv", while "dir/" leaves nothing and is refused.
  size_t cut = sent.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? sent : sent.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // Bytes of 128 and above are allowed, so UTF-8 names pass.
  for (char c : name)
    if (static_cast<unsigned char>(c) < 32 || c == 127) return std::nullopt;
  return std::string(name);
}

}  // namespace import
