#pragma once
// The chart-of-accounts workbook.
#include <string>

namespace reporting {

// Writes the chart of accounts of environment `env_id` into a new temporary
// file in the temporary directory and returns the file's name (no
// directory): rows 0 and 1 the company name and "CHART OF ACCOUNT" merged
// over columns 0-6, widths 13, 40 and 17 (columns 2-6), the headings on row
// 3, the underline row 4, then one row per visible account in code and
// currency order (code, name, type, general flag, parent, level as a number,
// cash-flow class). Closes every table of the thread. On an error the
// temporary file is removed and the error travels to the caller.
std::string GENCOAXLSX(const std::string& env_id);

}  // namespace reporting
