#pragma once
// Legacy report lines built at their byte positions, in code page 950.
#include <string>

#include "platform/codepage.h"

namespace import::testing {

// A report line: texts placed at 1-based byte positions, in code page 950.
class Line {
 public:
  // `text` (UTF-8) from byte `from` on.
  Line& at(size_t from, const std::string& text) {
    std::string bytes = platform::utf8ToCodePage(text, "CP950");
    if (bytes_.size() < from - 1 + bytes.size()) bytes_.resize(from - 1 + bytes.size(), ' ');
    bytes_.replace(from - 1, bytes.size(), bytes);
    return *this;
  }
  // `text` right-aligned so that it ends at byte `to`.
  Line& right(size_t to, const std::string& text) { return at(to + 1 - text.size(), text); }
  operator std::string() const { return bytes_; }

 private:
  std::string bytes_;
};

// Lines joined with CR LF, the last one ended too.
inline std::string crlf(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

inline std::string cp950(const std::string& utf8) { return platform::utf8ToCodePage(utf8, "CP950"); }

// The head of a listing report: date and time lines, the title centred on
// line 4, the heading pair on the given lines below it, a rule line.
inline std::string listingHead(const std::string& title, const std::string& h1, const std::string& h2,
                               size_t heading_offset, const std::string& rule = "") {
  std::string out = crlf({" Date : 31/01/24", " Time : 09:15:00", ""}) + std::string(Line().at(50, title)) + "\r\n";
  for (size_t n = 5; n < 4 + heading_offset; ++n) out += "\r\n";
  out += crlf({cp950(h1), cp950(h2)});
  if (!rule.empty()) out += rule + "\r\n";
  return out;
}

}  // namespace import::testing
