#pragma once
// Workbooks downloaded in tests, read back by openpyxl (Debian's
// python3-openpyxl) and converted by LibreOffice.
#include <map>
#include <string>
#include <vector>

namespace itest {

// Whether /usr/bin/python3 can import openpyxl.
bool openpyxlAvailable();

// The first sheet of the workbook `xlsx` (its bytes) as text, saved as
// `work_dir`/`name`.xlsx first. Lines: "merge ROW:FIRST-LAST" per merged
// range (one-row ranges; rows and columns count from 0), "width FIRST-LAST=W"
// per run of columns of one width, then one line per row that has a value
// or a style: "ROW: COL=VALUE[TAGS] ...", where a text is quoted, a
// formula is prefixed with "f:", and the tags are b (bold), the font size
// when not 11, c (centred), _ (medium bottom border) and the number format
// (n "#,##0.00", a accounting, r "#,##0.0000", others as they are).
// Answers the reader's error text when it fails.
std::string sheetDump(const std::string& xlsx, const std::string& work_dir, const std::string& name);

// The numbers of a sheetDump text: row -> column -> value, for the cells
// that hold a number (texts, blanks and formulas are left out).
using SheetNumbers = std::map<int, std::map<int, double>>;
SheetNumbers sheetNumbers(const std::string& dump);

// Converts the workbooks to CSV with one headless LibreOffice run; answers
// "" when every one converted, else what went wrong.
std::string convertWithLibreOffice(const std::vector<std::string>& xlsx_paths, const std::string& out_dir);

}  // namespace itest
