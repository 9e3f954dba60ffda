#pragma once
// The comma-separated reader: one pass over the text with a double-quote
// state machine.
#include <string>
#include <string_view>

#include "import/rows.h"

namespace import {

// The rows of `text`, fields separated by `separator`. A CR LF ends the
// record, also inside quotes; a lone CR or LF is kept as field text. A
// double quote outside quotes enters quoting (text already in the field
// stays); inside quotes two double quotes give one and a single one leaves
// quoting. A last record without a line break is kept whenever it holds
// anything, an empty last field included ("1,2," gives three fields).
Rows PARSECSVASARRAY(std::string_view text, char separator = ',');

// PARSECSVASARRAY of the whole file at `path`. Raises a "FILE" error when
// the file cannot be read.
Rows READCSVASARRAY(const std::string& path);

}  // namespace import
