/*
 * Converts text between UTF-8 and other code pages through iconv. CP950 bytes are turned into
 * UTF-8 for display unless they already form valid UTF-8, and UTF-8 is turned into a named code
 * page for output. Pure ASCII input comes back unchanged in every direction, as does any text
 * whose converter cannot be opened. Bytes that iconv refuses become '?'.
 */
#include "platform/codepage.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <cstdint>

namespace platform {

namespace {

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// One iconv descriptor per thread and direction: opening one loads the
// converter module, far dearer than converting a line.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of `in`; each byte iconv refuses becomes `bad`.
  std::string run(std::string_view in, char bad) {
    std::string out;
    // Reserves room for growth; for example, 100 input bytes reserve 158.
    out.reserve(in.size() * 3 / 2 + 8);
    // Resets any shift state left by an earlier call, because the thread's descriptor is reused.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    char buf[4096];
    while (left > 0) {
      char* dst = buf;
      size_t room = sizeof buf;
      size_t r = iconv(cd_, &src, &left, &dst, &room);
      out.append(buf, static_cast<size_t>(dst - buf));
      // E2BIG only means buf is full; the loop appends it and resumes where iconv stopped.
      if (r == static_cast<size_t>(-1) && errno != E2BIG) {
        // EILSEQ or EINVAL (a sequence cut at the end): skip one byte.
        out.push_back(bad);
        ++src;
        --left;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      }
    }
    // Flushes any closing sequence the output encoding needs to return to its initial state.
    char* dst = buf;
    size_t room = sizeof buf;
    iconv(cd_, nullptr, nullptr, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
    return out;
  }

 private:
  iconv_t cd_;
};

}  // namespace

std::string cp950ToUtf8(std::string_view bytes) {
  if (isAscii(bytes)) return std::string(bytes);
  // Opened on the thread's first non-ASCII call and kept until the thread ends.
  thread_local Converter conv("UTF-8", "CP950");
  if (!conv.ok()) return std::string(bytes);
  return conv.run(bytes, '?');
}

bool isValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // Leads 0xC0 and 0xC1 could only start overlong forms, so two-byte leads begin at 0xC2.
      n = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // All n continuation bytes must be present; for example, a lead byte of 0xE2 with only one
    // byte after it fails as a cut sequence.
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

std::string displayUtf8(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  return cp950ToUtf8(bytes);
}

std::string utf8ToCodePage(std::string_view text, const std::string& code_page) {
  if (code_page.empty() || code_page == "UTF8" || code_page == "UTF-8" || isAscii(text)) return std::string(text);
  // A fresh converter is opened per call, because the target code page differs from call to call.
  Converter conv(code_page.c_str(), "UTF-8");
  if (!conv.ok()) return std::string(text);
  return conv.run(text, '?');
}

}  // namespace platform
