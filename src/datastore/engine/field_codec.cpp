/*
 * Converts between values and the fixed-width bytes of record fields. formatNumber rounds through
 * scaledRound and lays out the digits itself, and parseNumber reads them back, using strtod only
 * for long numbers. readDate screens stored dates with isValidDate, fitText pads text to a width,
 * and strKey builds Str()-style key text on top of formatNumber.
 */
#include "datastore/engine/field_codec.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace datastore::engine {

namespace {

// Exact powers of ten for 0 to 15 decimals; callers keep dec and decimals within that range before
// indexing.
const double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// Scaled integer of `value` at `dec` decimals, rounded half away from zero.
// A tiny relative nudge makes values like 2.675 (stored as 2.67499999...)
// round the way they were written.
double scaledRound(double value, int dec) {
  double scaled = value * kPow10[dec];
  return std::round(scaled * (1.0 + 4e-16));
}

}  // namespace

std::optional<std::string> formatNumber(double value, int len, int dec) {
  if (!std::isfinite(value) || dec < 0 || dec > 15 || len < 1 || len > 32) return std::nullopt;
  double r = scaledRound(value, dec);
  // From 9e18 upward the rounded value may not fit a long long, so it is refused rather than cast.
  if (std::fabs(r) >= 9e18) return std::nullopt;
  long long whole = static_cast<long long>(r);
  bool negative = whole < 0;
  unsigned long long mag = negative ? static_cast<unsigned long long>(-whole) : static_cast<unsigned long long>(whole);
  std::string digits = std::to_string(mag);
  if (dec > 0) {
    // Example: 0.05 at dec 2 gives mag 5 and digits "5", padded to "005" and then "0.05"; the
    // padding keeps one digit before the point.
    if (digits.size() <= static_cast<size_t>(dec)) digits.insert(0, static_cast<size_t>(dec) + 1 - digits.size(), '0');
    digits.insert(digits.size() - static_cast<size_t>(dec), 1, '.');
  }
  if (negative) digits.insert(0, 1, '-');
  // With len 4, -1.5 at one decimal gives "-1.5", which fits; -12.5 gives "-12.5", five bytes, and
  // yields nothing.
  if (digits.size() > static_cast<size_t>(len)) return std::nullopt;
  return std::string(static_cast<size_t>(len) - digits.size(), ' ') + digits;
}

std::optional<double> parseNumber(std::string_view stored) {
  size_t b = 0, e = stored.size();
  while (b < e && stored[b] == ' ') ++b;
  while (e > b && stored[e - 1] == ' ') --e;
  // An all-blank field reads as zero rather than as invalid.
  if (b == e) return 0.0;
  std::string_view t = stored.substr(b, e - b);
  size_t i = 0;
  if (t[i] == '-' || t[i] == '+') ++i;
  bool any_digit = false, point = false;
  uint64_t mantissa = 0;
  int digits = 0, decimals = 0;
  for (; i < t.size(); ++i) {
    if (t[i] >= '0' && t[i] <= '9') {
      any_digit = true;
      // Leading zeros are not counted as significant, so "000123.45" counts five digits and two
      // decimals and takes the division path.
      if (mantissa != 0 || t[i] != '0') ++digits;
      mantissa = mantissa * 10 + static_cast<uint64_t>(t[i] - '0');
      if (point) ++decimals;
    } else if (t[i] == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (!any_digit) return std::nullopt;
  // Up to 15 significant digits the mantissa and the power of ten are exact
  // doubles, so one division gives the correctly rounded value strtod would.
  if (digits <= 15 && decimals <= 15) {
    double v = static_cast<double>(mantissa) / kPow10[decimals];
    // The sign is applied after the division because the mantissa holds only the magnitude; a
    // leading '+' leaves the value positive.
    return t[0] == '-' ? -v : v;
  }
  char buf[40];
  // Text of 40 bytes or more is refused so that the copy and its terminator fit in buf.
  if (t.size() >= sizeof(buf)) return std::nullopt;
  t.copy(buf, t.size());
  buf[t.size()] = '\0';
  return std::strtod(buf, nullptr);
}

bool isValidDate(std::string_view d) {
  if (d.size() != 8) return false;
  for (char c : d)
    if (c < '0' || c > '9') return false;
  int y = (d[0] - '0') * 1000 + (d[1] - '0') * 100 + (d[2] - '0') * 10 + (d[3] - '0');
  int m = (d[4] - '0') * 10 + (d[5] - '0');
  int day = (d[6] - '0') * 10 + (d[7] - '0');
  // Years below 100 are rejected, giving the range 0100 to 9999.
  if (y < 100 || m < 1 || m > 12 || day < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int max_day = kDays[m - 1];
  // Leap rule: 2000 and 2024 give February 29 days, 1900 gives 28.
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) max_day = 29;
  return day <= max_day;
}

std::optional<std::string> readDate(std::string_view stored) {
  // Eight spaces, eight zeros or no bytes all mean an empty date and give "", which is distinct
  // from nothing, the result for an invalid date.
  if (stored == "        " || stored == "00000000" || stored.empty()) return std::string();
  if (!isValidDate(stored)) return std::nullopt;
  return std::string(stored);
}

std::string fitText(std::string_view bytes, size_t width) {
  if (bytes.size() > width) {
    size_t cut = width;
    // Step back over continuation bytes so no partial character is stored.
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
    bytes = bytes.substr(0, cut);
  }
  std::string out(bytes);
  out.resize(width, ' ');
  return out;
}

std::string strKey(double value, int width) {
  auto text = formatNumber(value, width, 0);
  // A value that does not fit fills the whole width with asterisks, so keys keep their fixed
  // length.
  if (!text) return std::string(static_cast<size_t>(width), '*');
  return *text;
}

}  // namespace datastore::engine
