#pragma once
// What every Windows implementation in platform/ needs: the server's text is
// UTF-8 everywhere, the wide Windows calls take UTF-16; and Windows error
// numbers become std::error_code values that compare equal to the portable
// conditions (std::errc) the callers test for.
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::win {

// UTF-8 as UTF-16. Nothing when `utf8` is not well-formed UTF-8 or holds a
// NUL: such a name must not reach a file call as some other name.
std::optional<std::wstring> toWide(std::string_view utf8);
// UTF-8 as UTF-16, with U+FFFD for what is not well-formed (for texts that
// are only shown).
std::wstring toWideLenient(std::string_view utf8);
// UTF-16 as UTF-8 (unpaired surrogates become U+FFFD).
std::string toUtf8(std::wstring_view utf16);

// A Windows error number (GetLastError) as an error code: the common file
// errors as their generic conditions, the others in the system category.
std::error_code errorCode(unsigned long win_error);
std::error_code lastError();

}  // namespace platform::win
