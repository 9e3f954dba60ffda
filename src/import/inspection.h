#pragma once
// Inspection of the files in the import inbox: reading each file's content
// (a workbook or CSV file as rows, anything else as text) and recognising
// which export it is from fixed header texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/rows.h"
#include "process/value.h"

namespace import {

// File types the recognisers give, and the importer each one has.
inline constexpr const char* kTypeGlJournal = "qlngljournal";
inline constexpr const char* kTypeArJournal = "qlnarjournal";
inline constexpr const char* kTypeApJournal = "qlnapjournal";
inline constexpr const char* kTypeCashJournal = "qlncashjournal";
inline constexpr const char* kTypeLegacyChart = "qlnchartofaccounts";
inline constexpr const char* kTypeTrialBalance = "qlntrialbalance";
inline constexpr const char* kTypeChartWorkbook = "chartofaccounts.xlsx";
inline constexpr const char* kTypeJournalCsv = "zepgljorunal.csv";
inline constexpr const char* kTypeUnknown = "unknown";

// A file's content: rows for ".xlsx" and ".csv" files, text otherwise. A
// preview holds the first rows or bytes only; `count` and `size` are always
// the whole file's.
struct FileContent {
  bool isRows = false;
  Rows rows;
  std::string text;
  size_t count = 0;  // rows, or display lines of text
  uint64_t size = 0;  // bytes of a text file
};

// What a recogniser found: the type and the number of units to import, each
// absent (null) when a first condition matched and a second did not.
struct Recognition {
  std::optional<std::string> type;
  std::optional<int64_t> records;
};

// The extension of a file name with its dot, in lower case; "" for none.
std::string extensionOf(const std::string& name);

// How much of a file the importers and the inbox listing read (settings
// "importMaxColumns", "importPreviewRows" and "importPreviewBytes"): every
// reading keeps at most importMaxColumns cells of a row; the listing keeps
// the first rows or lines and bytes of each file, enough to recognise it.
size_t importMaxColumns();
ReadLimits previewLimits();

// The content of the file at `path`: ".xlsx" (compared in lower case) the
// rows of the first worksheet, ".csv" the rows of the file, anything else
// the whole file as text; rows no wider than importMaxColumns. Raises the
// readers' errors and a "FILE" error for a file that cannot be read.
FileContent GETFILEDATA(const std::string& path);

// As GETFILEDATA, but only the preview `limits` allow is kept: the first
// rows (of at most limits.columns cells), or the first lines of text, with
// at most limits.bytes bytes of text; the rest of the file is only counted.
FileContent previewFileData(const std::string& path, const ReadLimits& limits);

// The text as the recogniser looks at it: lines ended by LF (a CR before it
// dropped), a line longer than 512 bytes wrapping onto the next. A final line
// break ends the last line and starts none.
std::vector<std::string_view> displayLines(std::string_view text);

// The number of display lines of a text handed over in pieces of any size,
// holding none of it.
class DisplayLineCounter {
 public:
  void add(std::string_view piece);
  size_t total() const;

 private:
  size_t lines_ = 0;
  size_t length_ = 0;  // bytes of the current line so far
  bool cr_ = false;    // whether the current line so far ends with CR
};

// The recognisers over text content (legacy reports and chart, code page
// 950; the type follows from the first eleven lines) and over rows (the
// chart workbook, the earlier-generation journal CSV; the type follows from
// the first four rows). The records count from `count`, the whole file's
// lines or rows, which the text or rows given may only begin.
Recognition recogniseText(std::string_view text, size_t count);
Recognition recogniseRows(const Rows& rows, size_t count);
// The recogniser of the content's kind, on its count.
Recognition recognise(const FileContent& content);

// The file information record of a file named `file_name` with `content`
// ("data" last). `error` goes to the record's "error" key; a file whose
// content could not be read is passed with no rows and that error.
process::Value GETFILEINFO(const std::string& file_name, const FileContent& content, const std::string& error = "");

// GETFILEINFO of the preview (previewLimits) of the file at `path`, so
// that listing a file costs what the listing shows. A file whose content cannot be read
// (a damaged or oversized workbook) is reported with type "unknown", no
// rows and the reason in "error", so one bad upload does not hide the rest
// of the inbox; nothing is raised for it.
process::Value GETFILEINFODATA(const std::string& path);

// The file name part of an uploaded name: what follows the last "/" or "\".
// Nothing for an empty result, ".", ".." or a name holding a control
// character (bytes below 32 and 127), which could not be stored safely.
std::optional<std::string> uploadFileName(std::string_view sent);

}  // namespace import
