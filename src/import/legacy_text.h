#pragma once
// The legacy product's text exports: the four fixed-column listing reports
// (their titles, heading lines and the lines the importers pass over), the
// comma-separated chart, and the byte-position helpers both need.
#include <string>
#include <string_view>
#include <vector>

namespace import {

// One listing report: its type, its title in the English and the Chinese
// edition, how many lines below the title its two heading lines start, the
// heading pairs (the recogniser compares them, the importer passes them
// over) and the further heading and rule lines the importer passes over
// (English as written, Chinese after conversion).
struct ListingReport {
  const char* type;
  const char* titleEnglish;
  const char* titleChinese;
  size_t headingOffset;
  std::vector<std::string> english;  // the heading pair
  std::vector<std::string> chinese;
  std::vector<std::string> englishMore;
  std::vector<std::string> chineseMore;
};

// General ledger, receivables, payables, cash, in that order.
const std::vector<ListingReport>& listingReports();
// The report of a type; raises a "VALUE" error for another type.
const ListingReport& listingReport(std::string_view type);

// `text` split at every `separator` that is not inside double quotes; the
// quotes stay in the fields.
std::vector<std::string> splitOutsideQuotes(std::string_view text, char separator);

// The lines of a legacy export: each runs up to the next CR LF; text after
// the last CR LF is a last line. Each line comes with the byte position
// where it starts.
struct TextLine {
  size_t start;
  std::string_view bytes;
};
std::vector<TextLine> crlfLines(std::string_view text);

// Bytes `from` to `to` (1-based, both included) of `line`; shorter lines give
// what they have.
std::string_view bytesAt(std::string_view line, size_t from, size_t to);
// The same converted from code page 950 to UTF-8 and trimmed.
std::string convertedAt(std::string_view line, size_t from, size_t to);
// A code or another field the reports' layout does not mark as converted:
// the same as convertedAt, since the exports are in code page 950 and no
// byte of theirs outside ASCII may reach a table raw.
std::string fieldAt(std::string_view line, size_t from, size_t to);
// True when bytes `from` to `to` are all blanks (or absent).
bool blankAt(std::string_view line, size_t from, size_t to);

// A report line as the importers read it: right-trimmed, CR and LF removed.
std::string reportLine(std::string_view raw);

// Whether a report importer passes `line` (a reportLine) over: date and time
// lines, blank lines, the report's heading and rule lines in either edition,
// and lines whose bytes 1 to 41 and 101 to 125 are all blank.
bool passedOver(const ListingReport& report, std::string_view line);

}  // namespace import
