/*
 * Compiles an index key expression of field names and STR, UPPER or DTOS calls joined by '+' into
 * a list of parts, each pointing at one field's bytes in a raw record. The constructor checks each
 * name and function against the field types and sums the key length. build then concatenates each
 * part's bytes for a record, and usesField tells whether a field feeds the key. Any unsupported
 * form raises kErrKeyExpression.
 */
#include "datastore/engine/key_expr.h"

#include <cctype>

#include "datastore/engine/errors.h"
#include "datastore/engine/field_codec.h"
#include "process/text.h"

namespace datastore::engine {

namespace {

std::string trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

bool isName(const std::string& s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

}  // namespace

KeyExpr::KeyExpr(std::string_view text, const Structure& fields, const std::string& file) {
  auto fail = [&]() { raise(kErrKeyExpression, "key expression " + std::string(text), file); };
  std::vector<size_t> offsets;
  size_t off = 0;
  for (const auto& f : fields) {
    offsets.push_back(off);
    // These offsets exclude the leading deletion-flag byte, which is added back when each part's
    // offset is set.
    off += static_cast<size_t>(f.len);
  }
  auto findField = [&](const std::string& name) -> size_t {
    // Names match case-insensitively: the searched name is uppercased and compared with the field
    // names as stored.
    std::string up = process::upperAscii(name);
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].name == up) return i;
    fail();
    // Unreachable because fail raises; the return only satisfies the lambda's declared type.
    return 0;
  };
  size_t start = 0;
  while (true) {
    size_t plus = text.find('+', start);
    std::string part = trimmed(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
    Part p{};
    size_t open = part.find('(');
    if (open == std::string::npos) {
      if (!isName(part)) fail();
      p.kind = Kind::kField;
      p.field_index = findField(part);
      // A logical field cannot be used as a bare part.
      if (fields[p.field_index].type == 'L') fail();
    } else {
      if (part.back() != ')') fail();
      std::string fn = process::upperAscii(trimmed(part.substr(0, open)));
      // The text between the first '(' and the final ')'.
      std::string inner = part.substr(open + 1, part.size() - open - 2);
      std::string arg = trimmed(inner);
      if (fn == "STR") {
        size_t comma = inner.find(',');
        if (comma == std::string::npos) fail();
        arg = trimmed(inner.substr(0, comma));
        std::string w = trimmed(inner.substr(comma + 1));
        // At most three digits keeps stoi in range; the 1 to 19 limit is checked next.
        if (w.empty() || w.size() > 3) fail();
        for (char c : w)
          if (!std::isdigit(static_cast<unsigned char>(c))) fail();
        p.str_width = std::stoi(w);
        if (p.str_width < 1 || p.str_width > 19) fail();
        p.kind = Kind::kStr;
      } else if (fn == "UPPER") {
        p.kind = Kind::kUpper;
      } else if (fn == "DTOS") {
        p.kind = Kind::kDtos;
      } else {
        fail();
      }
      if (!isName(arg)) fail();
      p.field_index = findField(arg);
      char t = fields[p.field_index].type;
      // Each function takes one field type: STR a numeric field, UPPER a character field, DTOS a
      // date field.
      if ((p.kind == Kind::kStr && t != 'N') || (p.kind == Kind::kUpper && t != 'C') ||
          (p.kind == Kind::kDtos && t != 'D'))
        fail();
    }
    p.offset = offsets[p.field_index] + 1;
    p.width = static_cast<size_t>(fields[p.field_index].len);
    // Example: NAME C(20) + DTOS(BORN) + STR(AGE,3) sums to 20 + 8 + 3 = 31 bytes.
    length_ += p.kind == Kind::kStr ? static_cast<size_t>(p.str_width) : p.kind == Kind::kDtos ? 8 : p.width;
    parts_.push_back(p);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // An empty key or one over 250 bytes is refused.
  if (length_ == 0 || length_ > 250) fail();
}

void KeyExpr::build(const char* record, std::string& key) const {
  key.clear();
  for (const auto& p : parts_) {
    const char* src = record + p.offset;
    switch (p.kind) {
      case Kind::kField:
        key.append(src, p.width);
        break;
      case Kind::kUpper: {
        size_t at = key.size();
        key.append(src, p.width);
        for (size_t i = at; i < key.size(); ++i)
          if (key[i] >= 'a' && key[i] <= 'z') key[i] = static_cast<char>(key[i] - 'a' + 'A');
        break;
      }
      case Kind::kDtos: {
        std::string_view d(src, p.width);
        // A zero-filled date keys as eight spaces, the same bytes as a blank date.
        if (d == "00000000") key.append(8, ' ');
        else key.append(src, 8);
        break;
      }
      case Kind::kStr: {
        auto v = parseNumber(std::string_view(src, p.width));
        // A stored number that does not parse keys as 0.
        key += strKey(v ? *v : 0.0, p.str_width);
        break;
      }
    }
  }
}

bool KeyExpr::usesField(size_t field_index) const {
  for (const auto& p : parts_)
    if (p.field_index == field_index) return true;
  return false;
}

}  // namespace datastore::engine
