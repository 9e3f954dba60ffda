#pragma once
// The uniform shape of an uploaded workbook or comma-separated file: rows of
// cell texts. Row n of the file is rows[n-1] and cell c of a row is
// row[c-1]; rows the file skips are empty, and cells skipped before the last
// cell present in a row are "". Every value is text, numbers included, as
// written in the file.
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "process/value.h"

namespace import {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// How much of a file a reader keeps, so that what a file claims (a cell in
// the last column, a record of millions of fields) costs nothing it does not
// show. Rows after the first `rows` are counted, not kept. A row keeps at
// most `columns` cells: one that reaches further is filled up to that many,
// so that its width still shows that it runs on, and the cells beyond are
// dropped. Cell text beyond `bytes`, counted over every cell kept, is
// dropped (cut between characters).
struct ReadLimits {
  size_t rows = std::numeric_limits<size_t>::max();
  size_t columns = std::numeric_limits<size_t>::max();
  size_t bytes = std::numeric_limits<size_t>::max();
};

// Appends `text` to `cell` within `budget` bytes, which it lowers by what it
// appended; a cut lands before a UTF-8 sequence, not inside it.
void appendWithin(std::string& cell, std::string_view text, size_t& budget);

// The rows as a list of lists of texts (the "data" of a file record), each
// text passed through `text` (unchanged when none is given).
process::Value rowsToValue(const Rows& rows, std::string (*text)(std::string_view) = nullptr);

// Cell `col` (1-based) of row `row` (1-based); "" when either is absent.
const std::string& cellAt(const Rows& rows, size_t row, size_t col);

}  // namespace import
