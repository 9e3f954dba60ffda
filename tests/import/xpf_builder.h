#pragma once
// Writes saved-variable files in the legacy layout for the tests: the
// signature, a count, then entries of a name and a typed value.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace import::testing {

class XpfBuilder {
 public:
  XpfBuilder() {
    static const unsigned char sig[12] = {0x58, 0x42, 0x2B, 0x2B, 0, 0, 0, 0, 0, 0x46, 0x01, 0};
    out_.assign(reinterpret_cast<const char*>(sig), 12);
    integer(0);  // the count is not used by readers
    out_.append(8, '\0');
  }

  // Entry header: name, then the 8 reserved bytes; a typed value must follow.
  XpfBuilder& name(const std::string& n) {
    integer(static_cast<int32_t>(n.size()));
    out_ += n;
    out_.append(8, '\0');
    return *this;
  }

  XpfBuilder& integerValue(int32_t v) { return type(0x01).integer(v).pad(8); }
  XpfBuilder& doubleValue(double d) {
    type(0x02);
    unsigned char b[8];
    std::memcpy(b, &d, 8);
    out_.append(reinterpret_cast<const char*>(b), 8);
    return pad(4);
  }
  XpfBuilder& dateValue(int32_t jdn) { return type(0x03).integer(jdn); }
  XpfBuilder& textValue(const std::string& t, unsigned char kind = 0x04) {
    type(kind).integer(static_cast<int32_t>(t.size()));
    out_ += t;
    return *this;
  }
  XpfBuilder& logicalValue(int32_t v) { return type(0x08).integer(v); }
  XpfBuilder& noValue(unsigned char kind = 0x00) { return type(kind); }
  // An array of `k` elements; the elements follow as typed values.
  XpfBuilder& arrayOf(int32_t k) { return type(0x0B).pad(8).integer(k); }
  // An object with `k` members; each member is memberName() then a typed value.
  XpfBuilder& objectOf(const std::string& cls, int32_t k) {
    type(0x0C).pad(8).integer(static_cast<int32_t>(cls.size()));
    out_ += cls;
    return integer(k).pad(4);
  }
  XpfBuilder& memberName(const std::string& n) {
    integer(static_cast<int32_t>(n.size()));
    out_ += n;
    return *this;
  }
  // Kinds 09 and 0A: a block of n bytes and k + 1 counted parts.
  XpfBuilder& blockValue(unsigned char kind, const std::string& head, int32_t k) {
    type(kind).pad(8).integer(static_cast<int32_t>(head.size())).pad(8).integer(k);
    out_ += head;
    for (int32_t i = 0; i <= k; ++i) integer(2), out_ += "ab";
    return *this;
  }

  XpfBuilder& type(unsigned char t) {
    out_ += static_cast<char>(t);
    return *this;
  }
  XpfBuilder& integer(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out_ += static_cast<char>((u >> (8 * i)) & 0xFF);
    return *this;
  }
  XpfBuilder& pad(size_t n) {
    out_.append(n, '\0');
    return *this;
  }

  const std::string& bytes() const { return out_; }
  size_t size() const { return out_.size(); }

  void writeTo(const std::string& path) const {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(out_.data(), static_cast<std::streamsize>(out_.size()));
  }

 private:
  std::string out_;
};

}  // namespace import::testing
