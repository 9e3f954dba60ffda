#include "process/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <nlohmann/json.hpp>
#include <vector>

namespace process {

namespace {

// Counts the decimals a number literal carries: the digits after the point,
// less a positive exponent (1.25e1 carries one decimal), never below zero.
int literalDecimals(const std::string& s) {
  size_t dot = s.find('.');
  size_t exp = s.find_first_of("eE");
  int frac = 0;
  if (dot != std::string::npos) frac = static_cast<int>((exp == std::string::npos ? s.size() : exp) - dot - 1);
  if (exp != std::string::npos) frac -= std::atoi(s.c_str() + exp + 1);
  return frac < 0 ? 0 : frac;
}

// Builds Values from nlohmann's SAX events; the literal text of each float
// keeps its decimals.
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Value result;

  bool null() override { return add(Value()); }
  bool boolean(bool b) override { return add(Value::boolean(b)); }
  bool number_integer(number_integer_t n) override { return add(Value::integer(n)); }
  bool number_unsigned(number_unsigned_t n) override {
    return add(Value::number(static_cast<double>(n), 0));
  }
  bool number_float(number_float_t d, const string_t& literal) override {
    return add(Value::number(d, literalDecimals(literal)));
  }
  bool string(string_t& s) override { return add(Value(std::move(s))); }
  bool binary(binary_t&) override { return add(Value()); }
  bool start_object(std::size_t) override { return open(Value::map()); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value::list()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  // Set when the parse stopped at a container opened beyond kJsonMaxDepth.
  bool too_deep = false;

 private:
  bool add(Value v) {
    if (stack_.empty()) {
      result = std::move(v);
    } else if (Map* m = stack_.back().tryMap()) {
      m->set(key_, std::move(v));
    } else {
      stack_.back().asList().push(std::move(v));
    }
    return true;
  }
  bool open(Value container) {
    if (stack_.size() >= kJsonMaxDepth) {
      too_deep = true;
      return false;
    }
    add(container);
    stack_.push_back(std::move(container));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<Value> stack_;
  std::string key_;
};

// Whether a byte of text is written as it is: all but the controls, the
// quote and the backslash.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 256; ++c) plain[static_cast<size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();
bool plainByte(unsigned char c) { return kPlainBytes[c]; }

void appendEscaped(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    // Runs of plain bytes, nearly all of any text, go in one piece.
    size_t run = i;
    while (run < s.size() && plainByte(static_cast<unsigned char>(s[run]))) ++run;
    out.append(s.data() + i, run - i);
    if (run == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[run]);
    i = run + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.push_back('"');
}

// Writes `v` with `decimals` decimals as printf's "%.*f" would, when `v` is
// the double nearest to an integer m divided by 10^decimals with |m| < 2^51:
// the exact value then lies within half a unit in the last place of that
// quotient, far less than half a unit of the last decimal, so the text is
// m's digits with the point set. Amounts in whole cents always are. False,
// writing nothing, for any other value.
bool appendScaled(std::string& out, double v, int decimals) {
  static constexpr double kPow10[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  if (decimals < 0 || decimals > 9) return false;
  double scaled = v * kPow10[decimals];
  if (!(std::fabs(scaled) < 0x1p51)) return false;
  long long m = std::llround(scaled);
  if (static_cast<double>(m) / kPow10[decimals] != v) return false;
  char digits[24];
  size_t d = static_cast<size_t>(decimals);
  char* end = std::to_chars(digits, digits + sizeof digits, m < 0 ? -m : m).ptr;
  size_t len = static_cast<size_t>(end - digits);
  if (m < 0) out.push_back('-');  // m is never -0, so zero carries no sign
  if (len <= d) {
    // At least one digit before the point: "0.05", not ".05".
    out.push_back('0');
    if (d) out.push_back('.');
    out.append(d - len, '0');
    out.append(digits, len);
    return true;
  }
  out.append(digits, len - d);
  if (d) {
    out.push_back('.');
    out.append(digits + len - d, d);
  }
  return true;
}

}  // namespace

std::optional<Value> jsonDecode(std::string_view text, JsonFailure* failure) {
  Builder b;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &b);
  } catch (const std::exception&) {
    ok = false;
  }
  if (failure) *failure = ok ? JsonFailure::kNone : b.too_deep ? JsonFailure::kTooDeep : JsonFailure::kSyntax;
  if (!ok) return std::nullopt;
  return b.result;
}

void appendNumber(std::string& out, const Number& n) {
  if (!std::isfinite(n.value)) {
    out += "null";
    return;
  }
  // Amounts in whole cents, nearly every number written, skip the general
  // conversion below.
  if (appendScaled(out, n.value, n.decimals)) return;
  char buf[400];
  int len;
  // The fixed forms are those of printf's "%.*f" (exact decimal rounding of
  // the binary value), made many times faster by to_chars.
  if (n.decimals > 0) {
    auto r = std::to_chars(buf, buf + sizeof buf, n.value, std::chars_format::fixed, n.decimals > 30 ? 30 : n.decimals);
    len = static_cast<int>(r.ptr - buf);
  } else if (n.value == std::trunc(n.value)) {
    auto r = std::to_chars(buf, buf + sizeof buf, n.value == 0 ? 0.0 : n.value, std::chars_format::fixed, 0);
    len = static_cast<int>(r.ptr - buf);
  } else {
    // A computed fraction that carries no decimals: write the shortest text
    // that reads back as the same number rather than dropping the fraction.
    auto r = std::to_chars(buf, buf + sizeof buf, n.value);
    len = static_cast<int>(r.ptr - buf);
  }
  // "-0.00" is written as "0.00": a negative zero is not a debit or a credit.
  std::string_view sv(buf, static_cast<size_t>(len));
  if (sv.size() > 1 && sv[0] == '-' && sv.find_first_not_of("-0.") == std::string_view::npos)
    sv.remove_prefix(1);
  out.append(sv);
}

void appendJsonText(std::string& out, std::string_view text) { appendEscaped(out, text); }

void jsonEncodeTo(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Value::Kind::Null: out += "null"; break;
    case Value::Kind::Bool: out += v.asBool() ? "true" : "false"; break;
    case Value::Kind::Number: appendNumber(out, v.asNumber()); break;
    case Value::Kind::Text: appendEscaped(out, v.asText()); break;
    case Value::Kind::Date: {
      Date d = v.asDate();
      appendEscaped(out, d.empty() ? std::string(8, ' ') : d.toDigits());
      break;
    }
    case Value::Kind::DateTime: appendEscaped(out, v.asDateTime().toDigits()); break;
    case Value::Kind::List: {
      out.push_back('[');
      bool first = true;
      for (const Value& item : v.asList()) {
        if (!first) out.push_back(',');
        first = false;
        jsonEncodeTo(item, out);
      }
      out.push_back(']');
      break;
    }
    case Value::Kind::Map: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, item] : v.asMap()) {
        if (!first) out.push_back(',');
        first = false;
        appendEscaped(out, k);
        out.push_back(':');
        jsonEncodeTo(item, out);
      }
      out.push_back('}');
      break;
    }
  }
}

std::string jsonEncode(const Value& value) {
  std::string out;
  jsonEncodeTo(value, out);
  return out;
}

void PrintTo(const Value& value, std::ostream* os) { *os << jsonEncode(value); }

}  // namespace process
