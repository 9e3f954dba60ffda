#pragma once
// Reading numbers, amounts and dates out of cell and column texts.
#include <optional>
#include <string>
#include <string_view>

#include "process/value.h"

namespace import {

// The number of a cell text. With an "E" in it, the value of the part before
// the first "E" times 10 to the value of the part after it; otherwise the
// leading number (reading stops at the first character that cannot continue
// a number; 0 when there is none).
double PARSEEXCELVAL(std::string_view text);

// True when the text reads as a number literal: blanks, an optional sign,
// digits with an optional decimal point (at least one digit), blanks.
bool ISTYPEN(std::string_view text);

// An amount of a legacy report column, trimmed. Blank is 0. Digits may be
// grouped by commas in threes ("1,234.00"), and a negative amount may carry
// a leading or trailing minus or stand in parentheses ("(1,234.00)",
// "1,234.00-"). Anything else is no amount: nothing is returned and the
// caller counts a warning (reading the leading number instead, if it wants one).
std::optional<double> readAmount(std::string_view text);

// A date written day, month and year, separated by any non-digit ("31/12/24",
// "31-12-2024"). A two-digit year falls in 1970..2069. Blank text gives the
// empty date; text that is not a valid date gives nothing.
std::optional<process::Date> readDayMonthYear(std::string_view text);

// Date written as eight digits year, month, day; nothing otherwise.
std::optional<process::Date> readYmdDigits(std::string_view text);

}  // namespace import
