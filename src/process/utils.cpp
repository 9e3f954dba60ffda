/*
 * Helpers shared by report scripts and request handlers: UTF-8 counting and padding, numbers
 * carried with their count of decimals, debit/credit splitting, password hashing or scrambling,
 * base64url, system information and a call to a text-to-PDF converter. Widths come from
 * charWeight, which is a character's byte length less cjkExtra. Text is split by decodeAt, which
 * lets a malformed byte stand as one character, so the length and padding functions accept text
 * that is not UTF-8. Patterns are compiled once, on first use, and then shared between threads.
 */
#include "process/utils.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/console.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "platform/netinfo.h"
#include "platform/process_launch.h"
#include "process/error.h"
#include "process/json.h"
#include "process/settings.h"
#include "process/text.h"

namespace process {

namespace {

// ---- UTF-8 ----

// Decodes the character at `pos`: its code point and byte length. A byte
// that does not start a valid sequence stands for itself (length 1).
char32_t decodeAt(std::string_view s, size_t pos, size_t& len) {
  unsigned char b0 = static_cast<unsigned char>(s[pos]);
  len = 1;
  if (b0 < 0x80) return b0;
  size_t need;
  char32_t cp, min;
  if ((b0 & 0xE0) == 0xC0) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return b0;
  }
  // pos + need is the index of the last continuation byte, which must lie inside the text.
  if (pos + need >= s.size()) return b0;
  for (size_t k = 1; k <= need; ++k) {
    unsigned char b = static_cast<unsigned char>(s[pos + k]);
    if ((b & 0xC0) != 0x80) return b0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, values above U+10FFFF and surrogates fall back to the lead byte: C0 80 and ED
  // A0 80 do, while C3 A9 gives U+00E9 with length 2.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return b0;
  len = need + 1;
  return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Extra bytes of one character over its display columns (see CJKCHARS).
int cjkExtra(char32_t cp) {
  // Ideographs of the basic plane take three UTF-8 bytes and count one extra, those of the
  // supplementary planes take four and count two extra, so either way charWeight comes to 2.
  if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF)) return 1;
  if ((cp >= 0x20000 && cp <= 0x2A6DF) || (cp >= 0x2A700 && cp <= 0x2B73F) ||
      (cp >= 0x2B740 && cp <= 0x2B81F) || (cp >= 0x2B820 && cp <= 0x2CEAF) ||
      (cp >= 0x2CEB0 && cp <= 0x2EBEF) || (cp >= 0x30000 && cp <= 0x3134F))
    return 2;
  return 0;
}

// ---- Regular expressions ----

// A compiled PCRE2 pattern, shared read-only by every thread (PCRE2 allows
// concurrent matching against one compiled pattern; match data is per call).
class Regex {
 public:
  // A pattern that fails to compile leaves code_ null, and match then reports no match.
  explicit Regex(const char* pattern) {
    int err = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, 0, &err,
                          &offset, nullptr);
  }
  ~Regex() { pcre2_code_free(code_); }
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The whole match and every capture ("" for one that took no part);
  // nothing when the text does not match. `whole` demands that the match
  // cover the text from its first to its last byte.
  std::optional<std::vector<std::string>> match(std::string_view text, bool whole) const {
    if (!code_) return std::nullopt;
    std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> md(
        pcre2_match_data_create_from_pattern(code_, nullptr), pcre2_match_data_free);
    if (!md) return std::nullopt;
    uint32_t options = whole ? (PCRE2_ANCHORED | PCRE2_ENDANCHORED) : 0;
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, options,
                         md.get(), nullptr);
    if (rc < 0) return std::nullopt;
    uint32_t groups = 0;
    pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &groups);
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    std::vector<std::string> out;
    for (uint32_t g = 0; g <= groups; ++g) {
      // pcre2_match returns one more than the highest group that was set, so the groups past it
      // took no part in the match.
      bool set = g < static_cast<uint32_t>(rc) && ov[2 * g] != PCRE2_UNSET;
      out.emplace_back(set ? std::string(text.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g])) : "");
    }
    return out;
  }

 private:
  pcre2_code* code_ = nullptr;
};

// Used whole by ISNUM: "12 3" matches, while "", "-1" and "1.5" do not.
const Regex& digitsAndBlanks() {
  static const Regex re("[0-9 ]+");
  return re;
}

// The pattern published with Semantic Versioning 2.0.0.
const Regex& semverPattern() {
  // Has five captures, so a match gives six items: the whole text, major, minor, patch,
  // pre-release and build.
  static const Regex re(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))"
      R"((?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?)"
      R"((?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$)");
  return re;
}

// ---- Numbers ----

std::string printFixed(double value, int decimals) {
  // Decimals are held to 0..30. The 400 bytes hold the fixed form of the largest double, 309
  // integer digits, plus a sign, a point and 30 decimals. The min covers a print that was
  // truncated.
  char buf[400];
  int len = std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 0, 30), value);
  if (len < 0) return "0";
  return std::string(buf, static_cast<size_t>(std::min<int>(len, sizeof buf - 1)));
}

// -0.0 compares equal to 0, so it becomes +0.0 and never prints as "-0".
double withoutMinusZero(double v) { return v == 0 ? 0.0 : v; }

// ---- Padding ----

enum class Side { Right, Left, Centre };

// ASCII weighs 1, a CJK ideograph 2, and any other character its UTF-8 byte count, so é weighs 2.
int charWeight(char32_t cp, size_t len) { return static_cast<int>(len) - cjkExtra(cp); }

// `columns` of fill: as many whole fill characters as fit, blanks for the rest.
std::string fillColumns(std::string_view fill_char, int fill_weight, int columns) {
  std::string out;
  if (columns <= 0) return out;
  // For example, a fill of weight 2 over 5 columns gives two fill characters and one blank.
  int whole = fill_weight > 0 ? columns / fill_weight : 0;
  for (int i = 0; i < whole; ++i) out += fill_char;
  out.append(static_cast<size_t>(columns - whole * fill_weight), ' ');
  return out;
}

// Keeps the longest prefix whose weights fit, then fills the rest: PADWL("ab", 5, "*") gives
// "***ab" and PADWC gives "*ab**", with the odd column going right. An empty fill means a blank,
// and only the first character of a fill is used.
std::string padWidth(std::string_view text, int width, std::string_view fill, Side side) {
  width = std::max(width, 0);
  size_t cut = 0;
  int used = 0;
  while (cut < text.size()) {
    size_t len;
    char32_t cp = decodeAt(text, cut, len);
    int w = charWeight(cp, len);
    if (used + w > width) break;
    used += w;
    cut += len;
  }
  std::string_view kept = text.substr(0, cut);
  std::string_view fill_char = " ";
  int fill_weight = 1;
  if (!fill.empty()) {
    size_t len;
    char32_t cp = decodeAt(fill, 0, len);
    fill_char = fill.substr(0, len);
    fill_weight = std::max(charWeight(cp, len), 1);
  }
  int pad = width - used;
  int left = side == Side::Left ? pad : side == Side::Centre ? pad / 2 : 0;
  return fillColumns(fill_char, fill_weight, left) + std::string(kept) +
         fillColumns(fill_char, fill_weight, pad - left);
}

// ---- Settings ----

}  // namespace

// ---- UTF-8 helpers ----

size_t utf8Length(std::string_view text) {
  size_t n = 0;
  for (size_t pos = 0, len; pos < text.size(); pos += len, ++n) decodeAt(text, pos, len);
  return n;
}

// Cuts to `count` characters or pads with blanks: ("héllo", 3) gives "hél" and ("ab", 4) gives "ab
// ".
std::string utf8PadRight(std::string_view text, size_t count) {
  size_t pos = 0, n = 0;
  for (size_t len; pos < text.size() && n < count; pos += len, ++n) decodeAt(text, pos, len);
  std::string out(text.substr(0, pos));
  out.append(count - n, ' ');
  return out;
}

// ---- Numbers ----

Number TONUM(std::string_view text) {
  // Reads leading blanks, one sign, digits and one point, and stops at the first other character:
  // "  -12.50x" gives -12.5 with 2 decimals, while "abc" or "-" gives 0 with 0 decimals.
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::string digits;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) digits += text[i++];
  bool point = false, any_digit = false;
  int decimals = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      any_digit = true;
      if (point) ++decimals;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
    digits += c;
  }
  if (!any_digit) return Number{0, 0};
  return Number{withoutMinusZero(std::strtod(digits.c_str(), nullptr)), decimals};
}

Number TONUM(const Value& value) {
  if (auto n = value.tryNumber()) return *n;
  if (const std::string* s = value.tryText()) return TONUM(std::string_view(*s));
  return Number{0, 0};
}

Number NROUND(const Number& n, int decimals) { return NROUND(n.value, decimals); }

// Rounds half away from zero: 1.25 at 1 gives 1.3 and -1.25 gives -1.3. A negative count rounds
// left of the point, so 1234 at -2 gives 1200 with 0 decimals.
Number NROUND(double n, int decimals) {
  const double s = std::pow(10.0, decimals);
  double x = n * s;
  x = x < 0 ? std::ceil(x - 0.5) : std::trunc(x + 0.5);
  return Number{withoutMinusZero(x / s), std::max(decimals, 0)};
}

// Prints the number at its own decimals and reads the text back, so the value becomes exactly what
// it would print as; infinities and NaN come back unchanged.
Number FIXNUM(const Number& n) {
  if (!std::isfinite(n.value)) return n;
  std::string printed = printFixed(n.value, n.decimals);
  return Number{withoutMinusZero(std::strtod(printed.c_str(), nullptr)), n.decimals};
}

std::string NTRIM(const Number& n) {
  if (!std::isfinite(n.value)) return "";
  std::string out;
  appendNumber(out, n);
  return out;
}

bool ISNUM(std::string_view text) { return digitsAndBlanks().match(text, true).has_value(); }

// The result keeps the larger count of decimals: 1.5 plus 2.25 carries 2.
Number numAdd(const Number& a, const Number& b) {
  return Number{a.value + b.value, std::max(a.decimals, b.decimals)};
}

Number numSub(const Number& a, const Number& b) {
  return Number{a.value - b.value, std::max(a.decimals, b.decimals)};
}

// ---- Flags, texts and lists ----

bool ISTRUE(const Value& value) {
  // Text counts only when it is exactly "Y" or "y"; "Yes" and " Y" are false.
  if (auto b = value.tryBool()) return *b;
  if (const std::string* s = value.tryText()) return upperAscii(*s) == "Y";
  return false;
}

// Strips the suffix repeatedly, so ("a--", "-") gives "a". An empty suffix would match forever
// without shrinking the text.
std::string RTRIMSTR(std::string text, std::string_view suffix) {
  if (suffix.empty()) return text;
  while (text.size() >= suffix.size() && std::string_view(text).ends_with(suffix))
    text.resize(text.size() - suffix.size());
  return text;
}

Value AJOIN(const Value& list, const Value& other) {
  List& target = list.asList();
  // Copy first: joining a list to itself must not read what it is appending.
  std::vector<Value> items = other.asList().items;
  for (auto& v : items) target.push(std::move(v));
  return list;
}

Noop NOOP() { return Noop{}; }

// ---- Amounts ----

Value AMOUNTTODRCR(const Value& map, std::string_view key) {
  // A negative amount goes to cr as its magnitude and any other amount goes to dr, with the other
  // side zero at the same decimals: -12.50 gives dr 0.00 and cr 12.50, and a missing key gives 0
  // on both sides.
  Map& m = map.asMap();
  const Value* v = m.find(key);
  Number amount = v ? TONUM(*v) : Number{0, 0};
  Number zero{0, amount.decimals};
  if (amount.value < 0) {
    m.set("dr", Value::number(zero));
    m.set("cr", Value::number(Number{-amount.value, amount.decimals}));
  } else {
    m.set("dr", Value::number(Number{withoutMinusZero(amount.value), amount.decimals}));
    m.set("cr", Value::number(zero));
  }
  return map;
}

Value DRCRTOAMOUNT(const Value& map, std::string_view key) {
  Map& m = map.asMap();
  const Value* dr = m.find("dr");
  const Value* cr = m.find("cr");
  // An absent side counts as a default Number; the result's decimals are the larger of the two.
  Number a = numSub(dr ? TONUM(*dr) : Number{}, cr ? TONUM(*cr) : Number{});
  a.value = withoutMinusZero(a.value);
  m.set(key, Value::number(a));
  return map;
}

// ---- Text width ----

int CJKCHARS(std::string_view text) {
  // Sums cjkExtra: one ideograph of the basic plane and one ASCII letter give 1.
  int n = 0;
  for (size_t pos = 0, len; pos < text.size(); pos += len) n += cjkExtra(decodeAt(text, pos, len));
  return n;
}

std::string PADWR(std::string_view text, int width, std::string_view fill) {
  return padWidth(text, width, fill, Side::Right);
}

std::string PADWL(std::string_view text, int width, std::string_view fill) {
  return padWidth(text, width, fill, Side::Left);
}

std::string PADWC(std::string_view text, int width, std::string_view fill) {
  return padWidth(text, width, fill, Side::Centre);
}

// ---- Passwords, encodings, identifiers ----

PasswordMode passwordModeFromVars(const Value& vars) {
  // An absent variable counts as set, so with neither present the mode is Sha256; CRYPT_SHA256
  // wins over CRYPT_PSWD.
  auto flag = [&](const char* key) {
    Value v = vars.get(key);
    return v.isNull() || ISTRUE(v);
  };
  if (flag("CRYPT_SHA256")) return PasswordMode::Sha256;
  if (flag("CRYPT_PSWD")) return PasswordMode::Scrambled;
  return PasswordMode::Plain;
}

std::string GSBCRYPTPASSWORD(std::string_view password, PasswordMode mode) {
  switch (mode) {
    case PasswordMode::Sha256:
      // Pads or cuts the password to 64 characters with blanks before hashing, and returns the hex
      // upper-cased.
      return upperAscii(platform::sha256Hex(utf8PadRight(password, 64)));
    case PasswordMode::Scrambled: {
      // The key's last character is never used: position i takes key
      // character number (i mod 18), and number 0 means the first one.
      static constexpr std::string_view kKey = "MANGO_LANTERN_KEYS";
      // Every key byte is ASCII, so an ASCII character XORed with it stays below 0x80. The 0x80
      // flip then lifts it into 0x80..0xFF, which takes two UTF-8 bytes, so 20 ASCII characters
      // give 40 bytes.
      std::string padded = utf8PadRight(password, 20);
      std::string out;
      size_t i = 1;
      for (size_t pos = 0, len; pos < padded.size(); pos += len, ++i) {
        char32_t cp = decodeAt(padded, pos, len);
        size_t number = i % kKey.size();
        char32_t key = static_cast<unsigned char>(kKey[number == 0 ? 0 : number - 1]);
        appendUtf8(out, (cp ^ key) ^ 0x80);
      }
      return out;
    }
    case PasswordMode::Plain:
      break;
  }
  return std::string(password);
}

std::string GSBCRYPTPASSWORD(std::string_view password) {
  return GSBCRYPTPASSWORD(password, passwordModeFromVars(SETTINGS()->vars));
}

// Drops the '=' padding and swaps '+' and '/' for '-' and '_'; when there is no '=', the min keeps
// the whole text.
std::string BASE64URLENCODE(std::string_view bytes) {
  std::string b = platform::base64Encode(bytes);
  b.resize(std::min(b.size(), b.find('=')));
  for (char& c : b) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return b;
}

bool tryBase64UrlDecode(std::string_view text, std::string& out) {
  // Padding may only end the text; the decoder underneath would skip blanks
  // and accept "=" in the middle.
  std::string_view body = text.substr(0, text.find_last_not_of('=') + 1);
  const size_t padding = text.size() - body.size();
  // Refused: more than two '=', or any padding on empty text or on a length that is not a multiple
  // of 4, so "====" fails.
  if (padding > 2 || (padding > 0 && (body.empty() || text.size() % 4 != 0))) return false;
  for (char c : body)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '+' && c != '/')
      return false;
  std::string b(text);
  for (char& c : b) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  // Unpadded text gets its padding back: 6 characters become 8 with "==", 7 become 8 with "=", and
  // a length of 1 mod 4 is left to the decoder.
  if (b.size() % 4 == 2) b += "==";
  else if (b.size() % 4 == 3) b += "=";
  return platform::base64Decode(b, out);
}

// A failure and an empty input both give "".
std::string BASE64URLDECODE(std::string_view text) {
  std::string out;
  if (!tryBase64UrlDecode(text, out)) return "";
  return out;
}

// ---- System information ----

std::string GETOS() { return platform::kOsName; }

Value GETMACHINEIPS() {
  Value list = Value::list();
  for (const auto& itf : platform::ipv4Interfaces()) {
    Value m = Value::map();
    m.set("ip", Value::text(itf.ip));
    m.set("mask", Value::text(itf.mask));
    list.asList().push(m);
  }
  return list;
}

// Gives an empty list when the text does not match, and "" for an absent pre-release or build:
// "1.2.3-rc.1" gives ["1.2.3-rc.1", "1", "2", "3", "rc.1", ""].
Value PARSESEMVER(std::string_view text) {
  Value list = Value::list();
  if (auto groups = semverPattern().match(text, false))
    for (auto& g : *groups) list.asList().push(Value::text(std::move(g)));
  return list;
}

// ---- Report script functions ----

std::string STRVAL(std::string_view text, int width) {
  if (width < 1) width = 5;
  const size_t w = static_cast<size_t>(width);
  // Text of digits and blanks with at least one digit is a number, except a six-character code
  // starting with 0 after trimming. Any other text is padded or cut to width characters. A number
  // is right-aligned in width, or returned whole when it is longer: ("  42", 5) gives "   42".
  bool numeric = ISNUM(text) && text.find_first_of("0123456789") != std::string_view::npos;
  if (!numeric) return utf8PadRight(text, w);
  std::string trimmed = trimBlanks(text);
  if (trimmed.size() == 6 && trimmed[0] == '0') return utf8PadRight(text, w);
  std::string digits = printFixed(TONUM(text).value, 0);
  if (digits.size() >= w) return digits;
  return std::string(w - digits.size(), ' ') + digits;
}

std::string STRVAL(std::string_view text) {
  Number n = TONUM(SETTINGS()->vars.get("STKNO_LEN"));
  // STKNO_LEN is used only from 1 to 1000; otherwise the width is 5.
  return STRVAL(text, n.value >= 1 && n.value <= 1000 ? static_cast<int>(n.value) : 5);
}

// Each round draws `length` random bytes and keeps those below 252 until the text is full; a
// length below 1 gives "".
std::string RANDOMBASE36STRING(int length) {
  static constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string out;
  if (length < 1) return out;
  out.reserve(static_cast<size_t>(length));
  while (out.size() < static_cast<size_t>(length)) {
    for (unsigned char b : platform::randomBytes(static_cast<size_t>(length))) {
      // 252 = 7 * 36: bytes above it would favour the first characters.
      if (b >= 252 || out.size() == static_cast<size_t>(length)) continue;
      out += kAlphabet[b % 36];
    }
  }
  return out;
}

std::string TXT2PDF(const std::string& file, bool utf8) {
  // Runs txt2pdfw on the file with a ten-minute limit, writing file + "pdf". It raises only when
  // the converter could not be started, and deletes the input once it has run. Returns the
  // output's name without its directory, so "out/r1." gives "r1.pdf".
  static constexpr long kTimeLimitMs = 10L * 60 * 1000;
  std::vector<std::string> args;
  if (utf8) args.push_back("-utf8");
  args.push_back(file);
  args.push_back(file + "pdf");
  platform::RunResult r = platform::runAndWait("txt2pdfw", args, kTimeLimitMs);
  if (!r.started)
    throw Error::runtime(kSubsystemFile, 1, "Cannot run txt2pdfw", r.osError, "TXT2PDF", {file});
  platform::deleteFile(file);
  return platform::utf8Path(platform::fsPath(file).filename()) + "pdf";
}

std::string TXT2PDF(const std::string& file) {
  auto settings = SETTINGS();
  // The text is treated as UTF-8 unless codePage is present and not exactly "UTF8".
  bool utf8 = !settings->config.has("codePage") || settings->text("codePage") == "UTF8";
  return TXT2PDF(file, utf8);
}

}  // namespace process
