#pragma once
// Inspection of the files in the import inbox: reading each file's content
// (a workbook or CSV file as rows, anything else as text) and recognising
// which export it is from fixed header texts.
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

// A file's content: rows for ".xlsx" and ".csv" files, text otherwise.
struct FileContent {
  bool isRows = false;
  Rows rows;
  std::string text;
};

// What a recogniser found: the type and the number of units to import, each
// absent (null) when a first condition matched and a second did not.
struct Recognition {
  std::optional<std::string> type;
  std::optional<int64_t> records;
};

// The extension of a file name with its dot, in lower case; "" for none.
std::string extensionOf(const std::string& name);

// The content of the file at `path`: ".xlsx" (compared in lower case) the
// rows of the first worksheet, ".csv" the rows of the file, anything else
// the whole file as text. Raises the readers' errors and a "FILE" error for
// a file that cannot be read.
FileContent GETFILEDATA(const std::string& path);

// The text as the recogniser looks at it: lines ended by LF (a CR before it
// dropped), a line longer than 512 bytes wrapping onto the next. A final line
// break ends the last line and starts none.
std::vector<std::string_view> displayLines(std::string_view text);

// The recognisers over text content (legacy reports and chart, code page
// 950) and over rows (the chart workbook, the earlier-generation journal CSV;
// the type follows from the first four rows, the count from all).
Recognition recogniseText(std::string_view text);
Recognition recogniseRows(const Rows& rows);
// The recogniser of the content's kind.
Recognition recognise(const FileContent& content);

// The file information record of a file named `file_name` with `content`
// ("data" last). `error` goes to the record's "error" key; a file whose
// content could not be read is passed with no rows and that error.
process::Value GETFILEINFO(const std::string& file_name, const FileContent& content, const std::string& error = "");

// GETFILEINFO of the file at `path`. A file whose content cannot be read
// (a damaged or oversized workbook) is reported with type "unknown", no
// rows and the reason in "error", so one bad upload does not hide the rest
// of the inbox; nothing is raised for it.
process::Value GETFILEINFODATA(const std::string& path);

// The file name part of an uploaded name: what follows the last "/" or "\".
// Nothing for an empty result, ".", ".." or a name holding a control
// character (bytes below 32 and 127), which could not be stored safely.
std::optional<std::string> uploadFileName(std::string_view sent);

}  // namespace import
