#pragma once
// The workbook reader: the cell texts of one worksheet of an XLSX package,
// read with minizip and parsed with expat.
#include <cstdint>
#include <string>

#include "import/rows.h"

namespace import {

// Limits that keep a hostile package from exhausting memory: the package may
// hold at most kMaxZipEntries entries; a part read may inflate to at most
// kMaxPartBytes, and once past kRatioCheckBytes to at most kMaxRatio times
// its compressed size.
inline constexpr uint64_t kMaxZipEntries = 10000;
inline constexpr uint64_t kMaxPartBytes = 512ull << 20;
inline constexpr uint64_t kRatioCheckBytes = 8ull << 20;
inline constexpr uint64_t kMaxRatio = 250;

// The rows of worksheet `sheet` ("xl/worksheets/sheet<n>.xml") of the
// package at `path`, strings resolved through "xl/sharedStrings.xml".
// A file that is not a zip package gives no rows; a package without the
// sheet gives none either. Cell texts: shared strings ("s"), plain and
// formula values (no type, "str", "n", "d") as stored, inline strings as
// their text; booleans and errors are "". Cells and rows without a
// reference follow the one before them. Raises ("IMPORT", 1, "Workbook
// exceeds the read limits") for a package over the limits above and
// ("IMPORT", 2, "Workbook cannot be read") for damaged entries, malformed
// XML or a cell reference beyond the sheet's 1048576 rows or 16384 columns.
// The XML parser never loads external entities. Only what `limits` allows
// is kept (the strings too: only those the kept cells use); the number of
// rows of the whole sheet goes to `row_count` when given.
Rows READXLSXASARRAY(const std::string& path, int sheet = 1, const ReadLimits& limits = {},
                     size_t* row_count = nullptr);

}  // namespace import
