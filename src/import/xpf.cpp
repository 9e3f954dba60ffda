#include "import/xpf.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/files.h"
#include "process/error.h"
#include "process/stop.h"
#include "process/text.h"

namespace import {

namespace {

using process::Value;

constexpr unsigned char kSignature[12] = {0x58, 0x42, 0x2B, 0x2B, 0x00, 0x00,
                                          0x00, 0x00, 0x00, 0x46, 0x01, 0x00};
// Legacy values nest a few levels at most; anything deeper is damage.
constexpr int kMaxDepth = 64;

// The file ended inside an entry: the entries read so far stand.
struct Truncated {};

[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw process::Error(process::kSubsystemXpf, 1, where + " " + what);
}

// Shortest count of decimals (up to 15) that prints the double back exactly,
// so a stored 12.5 carries one decimal and 3.0 none.
int decimalsOf(double d) {
  char buf[64];
  for (int dec = 0; dec < 15; ++dec) {
    std::snprintf(buf, sizeof buf, "%.*f", dec, d);
    if (std::strtod(buf, nullptr) == d) return dec;
  }
  return 15;
}

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  bool atEnd() const { return pos_ >= data_.size(); }

  void skip(size_t n) {
    if (data_.size() - pos_ < n) throw Truncated{};
    pos_ += n;
  }

  int32_t integer() {
    if (data_.size() - pos_ < 4) throw Truncated{};
    uint32_t u = 0;
    for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(data_[pos_ + i]);
    pos_ += 4;
    return static_cast<int32_t>(u);
  }

  double real() {
    if (data_.size() - pos_ < 8) throw Truncated{};
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(data_[pos_ + i]);
    pos_ += 8;
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
  }

  unsigned char byte() {
    if (pos_ >= data_.size()) throw Truncated{};
    return static_cast<unsigned char>(data_[pos_++]);
  }

  // `n` bytes of a length-prefixed part. A length the rest of the file
  // cannot hold is damage, not a short file: it would otherwise ask for a
  // buffer of any size.
  std::string_view bytes(int32_t n, const std::string& where) {
    if (n < 0 || static_cast<size_t>(n) > data_.size() - pos_)
      fail(where, "Invalid length: " + std::to_string(n));
    std::string_view v = data_.substr(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return v;
  }

  int32_t count(const std::string& where) {
    int32_t k = integer();
    // Every element takes at least one byte.
    if (k < 0 || static_cast<size_t>(k) > data_.size() - pos_)
      fail(where, "Invalid count: " + std::to_string(k));
    return k;
  }

  Value value(const std::string& where, int depth);

 private:
  void skipBlock(const std::string& where);
  void elements(const std::string& where, int depth);
  void members(const std::string& where, int depth);

  std::string_view data_;
  size_t pos_ = 0;
};

std::string nested(const std::string& where, int32_t i, int32_t n) {
  return where + "[" + std::to_string(i) + "/" + std::to_string(n) + "]";
}

// Kinds 09 and 0A: skip 8, n, skip 8, k, n bytes, then k + 1 counted parts.
void Reader::skipBlock(const std::string& where) {
  skip(8);
  int32_t n = integer();
  skip(8);
  int32_t k = integer();
  if (k < -1 || static_cast<int64_t>(k) + 1 > static_cast<int64_t>((data_.size() - pos_) / 4))
    fail(where, "Invalid count: " + std::to_string(k));
  bytes(n, where);
  for (int32_t i = 0; i <= k; ++i) bytes(integer(), where);
}

// Kind 0B, an array: skip 8, k, then k typed values.
void Reader::elements(const std::string& where, int depth) {
  skip(8);
  int32_t k = count(where);
  for (int32_t i = 1; i <= k; ++i) value(nested(where, i, k), depth + 1);
}

// Kind 0C, an object: skip 8, class name, k, skip 4, then k named values.
void Reader::members(const std::string& where, int depth) {
  skip(8);
  bytes(integer(), where);
  int32_t k = count(where);
  skip(4);
  for (int32_t i = 1; i <= k; ++i) {
    std::string name = nested(where, i, k);
    bytes(integer(), name);
    value(name, depth + 1);
  }
}

Value Reader::value(const std::string& where, int depth) {
  if (depth > kMaxDepth) fail(where, "Nesting too deep");
  unsigned char type = byte();
  switch (type) {
    case 0x00:
    case 0x20:
      return Value::null();
    case 0x01: {
      int32_t n = integer();
      skip(8);
      return Value::integer(n);
    }
    case 0x02: {
      double d = real();
      skip(4);
      return Value::number(d, decimalsOf(d));
    }
    case 0x03:
      return Value::date(julianDayToDate(integer()));
    case 0x04:
    case 0x05:
    case 0x13:
      return Value::text(std::string(bytes(integer(), where)));
    case 0x08:
      return Value::boolean(integer() == 1);
    case 0x09:
    case 0x0A:
      skipBlock(where);
      return Value::null();
    case 0x0B:
      elements(where, depth);
      return Value::null();
    case 0x0C:
      members(where, depth);
      return Value::null();
    default: {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", type);
      fail(where, std::string("Unknown type: ") + hex);
    }
  }
}

}  // namespace

process::Date julianDayToDate(int64_t jdn) {
  // 0001-01-01 and 9999-12-31; the legacy empty date is stored as 0.
  if (jdn < 1721426 || jdn > 5373484) return process::Date{};
  const int64_t y = 4716, j = 1401, m = 2, n = 12, r = 4, p = 1461, v = 3, u = 5, s = 153, w = 2,
                B = 274277, K = -38;
  int64_t f = jdn + j + (((4 * jdn + B) / 146097) * 3) / 4 + K;
  int64_t e = r * f + v;
  int64_t g = (e % p) / r;
  int64_t h = u * g + w;
  int day = static_cast<int>((h % s) / u + 1);
  int month = static_cast<int>(((h / s + m) % n) + 1);
  int year = static_cast<int>(e / p - y + (n + m - month) / n);
  return process::Date{year, month, day};
}

Value readXpfBytes(std::string_view bytes) {
  if (bytes.size() < sizeof kSignature || std::memcmp(bytes.data(), kSignature, sizeof kSignature) != 0)
    return Value::null();
  Reader in(bytes.substr(sizeof kSignature));
  // The entries in file order, and for each upper-cased name the entry that
  // holds it, so a later entry replaces the earlier one's value whatever its
  // letter case; the map is built from them at the end, each name once.
  std::vector<process::Map::Entry> entries;
  std::unordered_map<std::string, size_t> entry_of;
  try {
    in.integer();  // variable count: the entries run to the end of the file
    in.skip(8);
    while (!in.atEnd()) {
      // A file of an old installation may hold many entries: a stop of the
      // server does not wait for the rest.
      if (entries.size() % 4096 == 4095 && process::stopRequested())
        throw process::Error(process::kSubsystemXpf, 2, "Reading stopped: the server is stopping");
      int32_t len = in.integer();
      std::string name(in.bytes(len, "Variable name"));
      in.skip(8);
      Value v = in.value(name, 0);
      auto [it, fresh] = entry_of.try_emplace(process::upperAscii(name), entries.size());
      if (fresh) entries.emplace_back(std::move(name), std::move(v));
      else entries[it->second].second = std::move(v);
    }
  } catch (const Truncated&) {
    // The file ends inside an entry: keep the complete entries before it.
  }
  Value vars = Value::map();
  for (process::Map::Entry& e : entries) vars.asMap().append(std::move(e.first), std::move(e.second));
  return vars;
}

Value READXPF(const std::string& path) {
  std::optional<std::string> bytes = platform::readWholeFile(path);
  if (!bytes) return Value::null();
  return readXpfBytes(*bytes);
}

Value XPFGET(const Value& vars, std::string_view name) {
  const process::Map* m = vars.tryMap();
  if (!m) return Value::null();
  std::string want = process::upperAscii(name);
  for (const auto& [key, value] : *m)
    if (key.size() == want.size() && process::upperAscii(key) == want) return value;
  return Value::null();
}

}  // namespace import
