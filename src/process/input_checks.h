#pragma once
// Checks of request values made before anything is written, shared by every
// write endpoint. A code longer than its field is refused rather than cut,
// since the cut code may name another record; a date text that is not a date
// is refused rather than stored as no date, which would drop the row out of
// every dated report.
#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "process/value.h"

namespace process {

// Raises ("API", 2, "Invalid request") when `code`, without its trailing
// blanks (which a padded field holds anyway), has more bytes than `width`.
void requireCodeFits(std::string_view code, size_t width);

// A code key of a request object and the width of the field that stores it.
struct CodeKey {
  std::string_view key;
  size_t width;
};

// requireCodeFits on the value of each of `keys` that `obj` holds as text;
// absent keys and values of other kinds are left to the caller.
void requireCodesFit(const Value& obj, std::initializer_list<CodeKey> keys);

// Whether `text` means "no date": "" or the empty date's own text as a
// stored empty date is answered (blanks and hyphens only).
bool isNoDateText(std::string_view text);

// The date that a request text names: the empty date for a no-date text
// (isNoDateText); the date of a valid "yyyy-mm-dd" text from year 100 on (the
// earliest a table stores). Raises ("API", 10002, "Invalid date") for any
// other text ("2023-02-29", "2024-13-01", "2024-3-5", "31/12/2024").
Date requestDate(std::string_view text);

// requestDate on the value of each of `keys` that `obj` holds as text, so a
// request with a bad date is refused before its first write.
void requireDateTexts(const Value& obj, std::initializer_list<std::string_view> keys);

}  // namespace process
