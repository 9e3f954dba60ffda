#pragma once
// The conversions behind codepage.h, one implementation per system: iconv
// on Linux, the Windows code page calls on Windows. codepage.cpp passes
// pure ASCII and UTF-8 through before it calls these.
#include <optional>
#include <string>
#include <string_view>

namespace platform::detail {

// `bytes` read as code page 950, as UTF-8; "?" for each byte that does not
// belong to a character of the code page.
std::string cp950BytesToUtf8(std::string_view bytes);

// `text` (UTF-8) in the named code page, "?" for each character it lacks;
// nothing when the system does not know the code page.
std::optional<std::string> utf8ToNamedCodePage(std::string_view text, const std::string& code_page);

}  // namespace platform::detail
