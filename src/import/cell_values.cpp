/*
 * Turns cell and column texts into numbers, amounts and dates by scanning them character by
 * character. ISTYPEN, readAmount and readDayMonthYear first trim blanks with
 * process::trimBlanksView; PARSEEXCELVAL and readYmdDigits read the text as given. The optional
 * results let a caller tell unreadable text apart from zero or from the empty date.
 */
#include "import/cell_values.h"

#include <cmath>
#include <cstdlib>

#include "datastore/records.h"
#include "process/text.h"

namespace import {

namespace {

// Only the ASCII digits count; a plain comparison also avoids std::isdigit's undefined behaviour
// on negative char values.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

double PARSEEXCELVAL(std::string_view text) {
  size_t e = text.find('E');
  if (e == std::string_view::npos) return datastore::leadingNumber(text);
  // For example "1.5E3" gives 1.5 times 10 to the 3, that is 1500. Only an upper-case E splits the
  // text. With nothing numeric after the E, the exponent reads 0, so "1.5E" gives 1.5.
  return datastore::leadingNumber(text.substr(0, e)) * std::pow(10.0, datastore::leadingNumber(text.substr(e + 1)));
}

bool ISTYPEN(std::string_view text) {
  std::string_view t = process::trimBlanksView(text);
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digits = 0;
  while (i < t.size() && isDigit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && isDigit(t[i])) ++i, ++digits;
  }
  // Any other character, an exponent or an inner blank included, stops the scan short of the end
  // and fails.
  return digits > 0 && i == t.size();
}

std::optional<double> readAmount(std::string_view text) {
  std::string_view t = process::trimBlanksView(text);
  // Blank text is 0 rather than nothing, so an empty column counts as a valid amount.
  if (t.empty()) return 0.0;
  bool negative = false;
  if (t.size() >= 2 && t.front() == '(' && t.back() == ')') {
    negative = true;
    t = process::trimBlanksView(t.substr(1, t.size() - 2));
  } else if (t.back() == '-') {
    negative = true;
    t = process::trimBlanksView(t.substr(0, t.size() - 1));
  }
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
    if (negative) return std::nullopt;  // two signs
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  // Integer part: plain digits, or groups of three after a first group of one
  // to three digits.
  std::string digits;
  size_t i = 0, group = 0;
  bool grouped = false;
  while (i < t.size() && (isDigit(t[i]) || t[i] == ',')) {
    if (t[i] == ',') {
      // A comma is refused after no digits, after a later group that is not exactly three digits,
      // or after a first group longer than three. "1,234" passes; "1234,567" and "1,23,456" do
      // not.
      if (group == 0 || (grouped && group != 3) || (!grouped && group > 3)) return std::nullopt;
      grouped = true;
      group = 0;
    } else {
      digits.push_back(t[i]);
      ++group;
    }
    ++i;
  }
  // The last group must also be three digits, so "1,23" fails here.
  if (grouped && group != 3) return std::nullopt;
  if (i < t.size() && t[i] == '.') {
    digits.push_back('.');
    ++i;
    while (i < t.size() && isDigit(t[i])) digits.push_back(t[i++]);
  }
  // Trailing text, a bare sign such as "-" (its digits stay empty) or a lone point is refused.
  // Otherwise the digits hold only digits and at most one point, so strtod converts all of them.
  if (i != t.size() || digits.empty() || digits == ".") return std::nullopt;
  double v = std::strtod(digits.c_str(), nullptr);
  return negative ? -v : v;
}

std::optional<process::Date> readDayMonthYear(std::string_view text) {
  std::string_view t = process::trimBlanksView(text);
  if (t.empty()) return process::Date{};
  int parts[3] = {0, 0, 0};
  int widths[3] = {0, 0, 0};
  size_t i = 0;
  for (int p = 0; p < 3; ++p) {
    if (p > 0) {
      // Exactly one non-digit separator is skipped between parts. Running out of text, or meeting
      // a digit (a part longer than four digits), refuses the date.
      if (i >= t.size() || isDigit(t[i])) return std::nullopt;
      ++i;
    }
    while (i < t.size() && isDigit(t[i]) && widths[p] < 4) parts[p] = parts[p] * 10 + (t[i++] - '0'), ++widths[p];
    if (widths[p] == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  int year = parts[2];
  // A year of one or two digits is windowed: 69 gives 2069 and 70 gives 1970. Three or four digits
  // stay as written, so "024" is year 24.
  if (widths[2] <= 2) year += year >= 70 ? 1900 : 2000;
  // The day-first parts are passed in year, month, day order; any combination Date::valid refuses
  // gives nothing.
  process::Date d{year, parts[1], parts[0]};
  if (!d.valid()) return std::nullopt;
  return d;
}

std::optional<process::Date> readYmdDigits(std::string_view text) {
  // No trimming is done: eight digits followed by a blank fail here before Date::parse sees them.
  if (text.size() != 8) return std::nullopt;
  for (char c : text)
    if (!isDigit(c)) return std::nullopt;
  return process::Date::parse(text);
}

}  // namespace import
