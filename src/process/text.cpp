/*
 * Byte-wise text helpers, plus a control-character check that decodes UTF-8 one sequence at a time
 * and refuses the invisible characters listed in the header.
 */
#include "process/text.h"

#include "process/errors.h"
#include "process/value.h"

namespace process {

// Empty or all-blank text gives an empty view; only the space character counts as a blank.
std::string_view trimBlanksView(std::string_view text) {
  size_t b = text.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return text.substr(b, text.find_last_not_of(' ') - b + 1);
}

std::string trimBlanks(std::string_view text) { return std::string(trimBlanksView(text)); }

std::string upperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Works in bytes: ("abc", 5) gives "abc  " and ("abcdef", 3) gives "abc".
std::string fitWidth(std::string_view text, size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

namespace {

// The code point of the UTF-8 sequence at `pos` and its length; a byte that
// does not begin a well-formed sequence stands for itself.
char32_t codePointAt(std::string_view text, size_t pos, size_t& len) {
  unsigned char b = static_cast<unsigned char>(text[pos]);
  // Lead bytes F8 to FF and continuation bytes 80 to BF stand alone, and so does a sequence that
  // runs past the end of the text.
  size_t need = b >= 0xF0 && b < 0xF8 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (b >= 0xF8) need = 1;
  if (need == 1 || pos + need > text.size()) {
    len = 1;
    return b;
  }
  // Keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three and 0x07 for four.
  char32_t cp = b & (0x7F >> need);
  for (size_t i = 1; i < need; ++i) {
    unsigned char c = static_cast<unsigned char>(text[pos + i]);
    if ((c & 0xC0) != 0x80) {
      len = 1;
      return b;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  len = need;
  return cp;
}

// For example, the two bytes C2 85 decode to U+0085 and are refused, while a lone byte 85 is let
// through.
bool isControl(char32_t cp, size_t len) {
  if (cp < 0x20 || cp == 0x7F) return true;
  if (len == 1) return false;  // a lone byte of another encoding
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

bool hasControlCharacters(std::string_view text) {
  for (size_t pos = 0, len = 1; pos < text.size(); pos += len) {
    char32_t cp = codePointAt(text, pos, len);
    if (isControl(cp, len)) return true;
  }
  return false;
}

// A body that is not a map is left alone.
void refuseControlCharacters(const Value& body, std::initializer_list<std::string_view> keys) {
  const Map* m = body.tryMap();
  if (!m) return;
  for (std::string_view key : keys) {
    const Value* v = m->find(key);
    const std::string* s = v ? v->tryText() : nullptr;
    if (s && hasControlCharacters(*s)) raise(kInvalidRequest);
  }
}

}  // namespace process
