#pragma once
// How values are written into and read from the fixed-width fields of a
// record: numbers as right-aligned decimal text, dates as yyyymmdd, logicals
// as one letter, text cut at the width without splitting a UTF-8 character.
#include <optional>
#include <string>
#include <string_view>

namespace datastore::engine {

// `value` rounded half away from zero to `dec` decimals, right-aligned in
// `len` bytes; nothing when it does not fit (or is not finite).
std::optional<std::string> formatNumber(double value, int len, int dec);

// The value of stored numeric text; all blanks give 0; nothing for text that
// is not a plain decimal number.
std::optional<double> parseNumber(std::string_view stored);

// Whether `digits` is a valid "yyyymmdd" date of the years 0100-9999.
bool isValidDate(std::string_view digits);

// Stored date bytes as "yyyymmdd", "" for an empty date (spaces or zeros);
// nothing when invalid.
std::optional<std::string> readDate(std::string_view stored);

// `bytes` cut at `width` (not inside a UTF-8 character) and padded with spaces.
std::string fitText(std::string_view bytes, size_t width);

// Text in the form Str(x,n) gives: the value rounded to a whole number,
// right-aligned in `width` bytes; `width` asterisks when it does not fit.
std::string strKey(double value, int width);

}  // namespace datastore::engine
