#pragma once
// Text conversion between the legacy code page 950 (Big5 with the vendor
// additions) and UTF-8, through the C library's iconv.
#include <string>
#include <string_view>

namespace platform {

// `bytes` read as code page 950, as UTF-8. Pure ASCII comes back unchanged.
// A byte sequence that is not valid code page 950 becomes one "?" per
// offending byte, so a damaged line still converts and keeps its length
// roughly. Never fails.
std::string cp950ToUtf8(std::string_view bytes);

// True when `bytes` is well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

// `bytes` as UTF-8 for display: unchanged when well-formed UTF-8, otherwise
// read as code page 950 (the legacy exports' encoding; bytes that are not
// valid there either become "?").
std::string displayUtf8(std::string_view bytes);

// `text` (UTF-8) in the code page named `code_page` as iconv knows it
// ("UTF8" and "UTF-8" give the text unchanged). Characters the code page
// lacks become "?". Raises nothing; an unknown code page gives the text
// unchanged.
std::string utf8ToCodePage(std::string_view text, const std::string& code_page);

}  // namespace platform
