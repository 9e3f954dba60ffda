// Windows: code page conversions through MultiByteToWideChar and
// WideCharToMultiByte (Debian's MinGW tree has no iconv). Code page names
// are those iconv knows, mapped to Windows code page numbers.
#include <windows.h>

#include <algorithm>
#include <cctype>

#include "platform/codepage.h"
#include "platform/codepage_convert.h"
#include "platform/windows/wide.h"

namespace platform::detail {

namespace {

constexpr UINT kBig5 = 950;

// One character of code page 950 at `p` (one byte, or a lead byte and a
// trail byte) as UTF-16; nothing when the bytes are not one.
std::optional<std::wstring> cp950Char(const char* p, int n) {
  wchar_t out[2];
  int got = ::MultiByteToWideChar(kBig5, MB_ERR_INVALID_CHARS, p, n, out, 2);
  if (got <= 0) return std::nullopt;
  return std::wstring(out, static_cast<size_t>(got));
}

bool isLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

std::optional<UINT> codePageNumber(const std::string& name) {
  std::string n;
  for (char c : name)
    if (c != '-' && c != '_') n += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto numberAfter = [&](const std::string& prefix) -> std::optional<UINT> {
    if (n.rfind(prefix, 0) != 0 || n.size() == prefix.size() || n.size() > prefix.size() + 5) return std::nullopt;
    if (!std::all_of(n.begin() + static_cast<long>(prefix.size()), n.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      return std::nullopt;
    return static_cast<UINT>(std::stoul(n.substr(prefix.size())));
  };
  std::optional<UINT> cp;
  if (n == "BIG5") cp = kBig5;
  else if (n == "GBK" || n == "GB2312") cp = 936;
  else if (n == "SHIFTJIS" || n == "SJIS") cp = 932;
  else if (n == "EUCKR") cp = 51949;
  else if (n == "LATIN1") cp = 28591;
  else if (n == "ASCII" || n == "USASCII") cp = 20127;
  else if (auto iso = numberAfter("ISO8859")) cp = 28590 + *iso;
  else if (auto c = numberAfter("CP")) cp = c;
  else if (auto w = numberAfter("WINDOWS")) cp = w;
  else if (auto i = numberAfter("IBM")) cp = i;
  if (!cp || !::IsValidCodePage(*cp)) return std::nullopt;
  return cp;
}

}  // namespace

std::string cp950BytesToUtf8(std::string_view bytes) {
  int n = ::MultiByteToWideChar(kBig5, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n > 0) {
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(kBig5, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
    return win::toUtf8(wide);
  }
  // A fault somewhere: one character at a time, so that each offending
  // byte becomes one "?".
  std::wstring wide;
  wide.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    std::optional<std::wstring> pair;
    if (c < 0x80) {
      wide += static_cast<wchar_t>(c);
      ++i;
    } else if (isLeadByte(c) && i + 1 < bytes.size() && (pair = cp950Char(bytes.data() + i, 2))) {
      wide += *pair;
      i += 2;
    } else {
      wide += L'?';
      ++i;
    }
  }
  return win::toUtf8(wide);
}

std::optional<std::string> utf8ToNamedCodePage(std::string_view text, const std::string& code_page) {
  std::optional<UINT> cp = codePageNumber(code_page);
  if (!cp) return std::nullopt;
  std::wstring wide = win::toWideLenient(text);
  if (wide.empty()) return std::string();
  int n = ::WideCharToMultiByte(*cp, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, "?", nullptr);
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(*cp, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, "?", nullptr);
  return out;
}

}  // namespace platform::detail

namespace platform {

namespace {

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string cp950ToUtf8(std::string_view bytes) {
  if (isAscii(bytes)) return std::string(bytes);
  return detail::cp950BytesToUtf8(bytes);
}

// The system's UTF-8 decoder refuses what is not well-formed (overlong
// forms, surrogates, values past U+10FFFF, cut sequences).
bool isValidUtf8(std::string_view bytes) {
  if (bytes.empty()) return true;
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                               0) > 0;
}

std::string displayUtf8(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  return cp950ToUtf8(bytes);
}

std::string utf8ToCodePage(std::string_view text, const std::string& code_page) {
  if (code_page.empty() || code_page == "UTF8" || code_page == "UTF-8" || isAscii(text)) return std::string(text);
  return detail::utf8ToNamedCodePage(text, code_page).value_or(std::string(text));
}

}  // namespace platform
