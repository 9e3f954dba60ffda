/*
 * Converts between seconds since the epoch and the fixed 29-character HTTP date, with wrappers
 * that convert through the process layer's local time. Formatting splits the seconds into a day
 * number and a time of day, gets the calendar date from the day number and works out the weekday
 * arithmetically. Parsing checks the fixed layout before it reads the digit fields.
 */
#include "http/http_date.h"

#include <chrono>

#include "process/clock.h"

namespace http {

namespace {

constexpr std::string_view kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void appendTwoDigits(std::string& out, int n) {
  out.push_back(static_cast<char>('0' + n / 10 % 10));
  out.push_back(static_cast<char>('0' + n % 10));
}

// Rounds toward minus infinity: floorDiv(-1, 86400) is -1 where plain division gives 0, so
// instants before the epoch still get a time of day from 0 to 86399.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::optional<int> digits(std::string_view text, size_t pos, size_t count) {
  int n = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

std::string formatHttpDateUtc(int64_t utc_seconds) {
  int64_t days = floorDiv(utc_seconds, 86400);
  int64_t secs = utc_seconds - days * 86400;
  process::Date date = process::Date::fromDayNumber(days);
  // 1970-01-01 was a Thursday.
  int weekday = static_cast<int>(((days % 7) + 7 + 4) % 7);
  std::string out;
  out.reserve(29);
  out += kDayNames[weekday];
  out += ", ";
  appendTwoDigits(out, date.day);
  out += ' ';
  out += kMonthNames[date.month - 1];
  out += ' ';
  // The year is written as two two-digit halves, e.g. 2025 as "20" and "25".
  appendTwoDigits(out, date.year / 100);
  appendTwoDigits(out, date.year % 100);
  out += ' ';
  appendTwoDigits(out, static_cast<int>(secs / 3600));
  out += ':';
  appendTwoDigits(out, static_cast<int>(secs / 60 % 60));
  out += ':';
  appendTwoDigits(out, static_cast<int>(secs % 60));
  out += " GMT";
  return out;
}

std::optional<int64_t> parseHttpDateUtc(std::string_view text) {
  // The weekday name in the first three characters is not compared against the date.
  if (text.size() != 29 || !text.ends_with(" GMT") || text.substr(3, 2) != ", ") return std::nullopt;
  if (text[5 + 2] != ' ' || text[11] != ' ' || text[16] != ' ' || text[19] != ':' ||
      text[22] != ':') {
    return std::nullopt;
  }
  int month = 0;
  for (int m = 0; m < 12; ++m) {
    if (text.substr(8, 3) == kMonthNames[m]) month = m + 1;
  }
  if (month == 0) return std::nullopt;
  auto day = digits(text, 5, 2);
  auto year = digits(text, 12, 4);
  auto hour = digits(text, 17, 2);
  auto minute = digits(text, 20, 2);
  auto second = digits(text, 23, 2);
  if (!day || !year || !hour || !minute || !second) return std::nullopt;
  process::Date date{*year, month, *day};
  // Second 60 passes this check.
  if (!date.valid() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  return date.dayNumber() * 86400 + *hour * 3600 + *minute * 60 + *second;
}

std::string HTTPDATEFORMAT(const process::DateTime& local) {
  return formatHttpDateUtc(process::localToUtcSeconds(local));
}

std::string HTTPDATEFORMAT() { return HTTPDATEFORMAT(process::NOW()); }

bool HTTPDATEUNFORMAT(std::string_view text, process::DateTime& out) {
  std::optional<int64_t> utc = parseHttpDateUtc(text);
  if (!utc) return false;
  out = process::utcSecondsToLocal(*utc);
  return true;
}

const std::string& currentHttpDate() {
  // INT64_MIN never equals a real clock second, so the first call on each thread always formats.
  thread_local int64_t cached_second = INT64_MIN;
  thread_local std::string cached;
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  if (now != cached_second) {
    cached = formatHttpDateUtc(now);
    cached_second = now;
  }
  // The returned reference points into this thread's cache, whose text changes when a later call
  // on the same thread falls in another second.
  return cached;
}

}  // namespace http
