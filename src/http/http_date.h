#pragma once
// HTTP dates: the RFC 1123 form in GMT ("Tue, 04 Mar 2025 09:15:00 GMT").
// The rest of the system keeps local time; these functions convert.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "process/value.h"

namespace http {

// Formats seconds since the epoch (UTC) as an HTTP date.
std::string formatHttpDateUtc(int64_t utc_seconds);

// Reads an HTTP date into seconds since the epoch (UTC). Accepts only the
// 29-character RFC 1123 form: ", " at positions 4 and 5 (counting from 1),
// a month name "Jan" to "Dec" at 9 to 11, " GMT" at the end, and a real
// calendar date and time; nothing otherwise.
std::optional<int64_t> parseHttpDateUtc(std::string_view text);

// Formats a local date-time as an HTTP date (converted to GMT).
std::string HTTPDATEFORMAT(const process::DateTime& local);
// Formats the current time (the system clock) as an HTTP date.
std::string HTTPDATEFORMAT();

// Reads an HTTP date and converts it to local time into `out`. False, with
// `out` unchanged, when the text is not an accepted HTTP date.
bool HTTPDATEUNFORMAT(std::string_view text, process::DateTime& out);

// The "Date" header value for the current second. Cached per thread so a
// busy worker formats it once a second, not once a request.
const std::string& currentHttpDate();

}  // namespace http
