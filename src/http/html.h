#pragma once
// Small text helpers for handlers that build HTML, links and file paths.
#include <string>
#include <string_view>

namespace http {

// Replaces "&", "<", ">" and the double quote by "&amp;", "&lt;", "&gt;", "&quot;".
std::string UHTMLENCODE(std::string_view text);

// Replaces every blank by "+" and writes every byte below 32 or from 127 up,
// and each of "=", "&", "%", "+", as "%" and two upper-case hex digits.
std::string UURLENCODE(std::string_view text);

// "<a href=\"" + url + "\">" + the HTML-encoded text + "</a>".
std::string ULINK(std::string_view text, std::string_view url);

// The path with "/" replaced by the platform's path separator.
std::string UOSFILENAME(std::string_view path);

}  // namespace http
