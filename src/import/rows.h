#pragma once
// The uniform shape of an uploaded workbook or comma-separated file: rows of
// cell texts. Row n of the file is rows[n-1] and cell c of a row is
// row[c-1]; rows the file skips are empty, and cells skipped before the last
// cell present in a row are "". Every value is text, numbers included, as
// written in the file.
#include <string>
#include <string_view>
#include <vector>

#include "process/value.h"

namespace import {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// The rows as a list of lists of texts (the "data" of a file record), each
// text passed through `text` (unchanged when none is given).
process::Value rowsToValue(const Rows& rows, std::string (*text)(std::string_view) = nullptr);

// Cell `col` (1-based) of row `row` (1-based); "" when either is absent.
const std::string& cellAt(const Rows& rows, size_t row, size_t col);

}  // namespace import
