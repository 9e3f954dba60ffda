/*
 * Produces the FRR export text. GETFRRDATASTRING loads the environment's script, computes GL
 * results for the month of the to date and for the month before, runs the script's fill function
 * on both, and formats the returned entries as .sdt lines with sdtText. GETKQFRRDATASTRING joins
 * the FRR .sdt files found in a dated directory under the configured path. When a step cannot go
 * ahead, both report it on the console and return "".
 */
#include "reporting/frr.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>

#include "datastore/catalogue.h"
#include "datastore/environments.h"
#include "platform/files.h"
#include "process/text.h"
#include "process/utils.h"
#include "reporting/gldata.h"
#include "reporting/script_host.h"

namespace reporting {

namespace {

using process::Date;
using process::Value;

constexpr const char* kScriptFile = datastore::envfile::FRR_SCRIPT;
constexpr const char* kFillFunction = "FRRFill";

// Removes every CR and LF, so a name or text can never break an .sdt line.
std::string oneLine(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

// Shows a value in thousands: 1234567.89 / 1000 = 1234.56789 rounds to 1235 and prints "1235". A
// value such as -400 rounds to -0, which is turned into 0 so that it prints "0".
std::string thousands(double value) {
  double r = process::NROUND(value / 1000.0, 0).value;
  if (r == 0) r = 0;  // no "-0"
  // 400 bytes hold the widest %.0f output of any finite double, which is about 309 digits plus a
  // sign.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", r);
  return buf;
}

Date firstOfMonth(const Date& d) { return Date{d.year, d.month, 1}; }
// Works through day numbers, so it crosses month and year boundaries; 1 Jan 2025 gives 31 Dec
// 2024.
Date dayBefore(const Date& d) { return Date::fromDayNumber(d.dayNumber() - 1); }

// An empty type takes every account; unposted, general and zero accounts are always included.
Value glResult(const std::string& env_id, const Date& from, const Date& to, const Date& start, const Date& end) {
  return GETGLDATAH({.env_id = env_id,
                     .type = "",
                     .year_start = from,
                     .to_date = to,
                     .period_start = start,
                     .month_end = end,
                     .include_unposted = true,
                     .include_general = true,
                     .include_zero = true});
}

bool endsWithSeparator(const std::string& path) {
  return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

// Matches case-insensitively on the first three characters and on the text from the last dot. For
// example, "frr01.Sdt" matches, while "FRR" alone fails because it has no dot.
bool isFrrSdt(const std::string& name) {
  size_t dot = name.rfind('.');
  return name.size() >= 3 && process::upperAscii(name.substr(0, 3)) == "FRR" && dot != std::string::npos &&
         process::upperAscii(name.substr(dot)) == ".SDT";
}

}  // namespace

std::string FRRDATE(const Date& date) {
  char buf[16];
  // Day, month, year with zero padding, so 5 Mar 2024 gives "05032024".
  std::snprintf(buf, sizeof buf, "%02d%02d%04d", date.day, date.month, date.year);
  return buf;
}

std::string sdtText(const std::vector<ScriptEntry>& entries) {
  std::string out;
  for (const ScriptEntry& e : entries) {
    std::string name = oneLine(e.name);
    // A number is tested first, then a date, then text; a value that is none of these gives an
    // empty text line.
    if (const auto n = e.value.tryNumber())
      out += name + "=" + thousands(n->value) + "|N\r\n";
    else if (const auto d = e.value.tryDate())
      out += name + "=" + FRRDATE(*d) + "|D\r\n";
    else if (const std::string* t = e.value.tryText())
      out += name + "=" + oneLine(*t) + "|T\r\n";
    else
      out += name + "=|T\r\n";
  }
  return out;
}

std::string GETFRRDATASTRING(const std::string& env_id, const Date& from, const Date& to) {
  // The script is looked for before the figures are computed: without it
  // there is nothing to fill, and the GL engine's work would be thrown away.
  std::string path = datastore::ENVPATH(env_id) + platform::kPathSeparator + kScriptFile;
  std::optional<std::string> source;
  if (platform::fileExists(path)) source = platform::readWholeFile(path);
  if (!source) {
    std::cout << path << "not found." << std::endl;
    return "";
  }
  // With to = 15 Mar 2024: m1 = 1 Mar, p2 = 29 Feb, and p1 = 1 Feb. The current result covers 1–15
  // Mar and the previous one the whole of February, both counted from `from`.
  Date m1 = firstOfMonth(to);
  Date p2 = dayBefore(m1);
  Date p1 = firstOfMonth(p2);
  Value current = glResult(env_id, from, to, m1, to);
  Value previous = glResult(env_id, from, p2, p1, p2);

  // The two results are passed in the order current, then previous.
  ScriptFill fill = runScriptFill(*source, kScriptFile, kFillFunction, {current, previous}, ScriptLimits::fromSettings());
  switch (fill.outcome) {
    case ScriptFill::Outcome::kNotCompiled: std::cout << "Failed to load FRR.hb." << std::endl; return "";
    case ScriptFill::Outcome::kNoFunction: std::cout << "Failed to load FRRFill function." << std::endl; return "";
    case ScriptFill::Outcome::kFilled: break;
  }
  return sdtText(fill.entries);
}

std::string GETKQFRRDATASTRING(const std::string& env_id, const Date& /*from*/, const Date& to) {
  Value env = datastore::ENVBYID(env_id);
  const std::string* configured = env.get("kqFRRPath").tryText();
  // A kqFRRPath that is missing, not text, or only blanks all lead to the message and "".
  std::string root = configured ? process::trimBlanks(*configured) : "";
  if (root.empty()) {
    std::cout << "KQ FRR Path not set. FRR for GL only." << std::endl;
    return "";
  }
  // A separator is added only when the path does not already end in '/' or '\\'.
  if (!endsWithSeparator(root)) root += platform::kPathSeparator;
  // The subdirectory is named by the to date's digits.
  std::string dir = root + to.toDigits() + platform::kPathSeparator;
  std::optional<std::vector<platform::DirEntry>> entries =
      platform::directoryExists(dir) ? platform::listDirectory(dir) : std::nullopt;
  if (!entries) {
    std::cout << dir << "not found." << std::endl;
    return "";
  }
  // This count is for the console only; it includes symlinks and non-FRR files.
  size_t files = 0;
  for (const platform::DirEntry& e : *entries)
    if (!e.directory) ++files;
  std::cout << files << " files in " << dir << std::endl;
  std::string out;
  for (const platform::DirEntry& e : *entries) {
    // Directories, symlinks and names failing isFrrSdt are skipped.
    if (e.directory || e.symlink || !isFrrSdt(e.name)) continue;
    std::string path = dir + e.name;
    std::cout << "Merging " << path << std::endl;
    std::optional<std::string> content = platform::readWholeFile(path);
    // A file that cannot be read is skipped silently. Contents are appended with no separator, in
    // the listing's order.
    if (content) out += *content;
  }
  return out;
}

}  // namespace reporting
