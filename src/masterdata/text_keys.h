#pragma once
// Small text helpers for the code keys of master data tables.
#include <string>
#include <string_view>

namespace masterdata {

// `text` without leading and trailing spaces.
std::string trimSpaces(std::string_view text);

// `text` with ASCII letters upper-cased (other bytes unchanged).
std::string upperAscii(std::string_view text);

// `text` cut or padded with spaces on the right to exactly `width` bytes.
std::string fitWidth(std::string_view text, size_t width);

}  // namespace masterdata
