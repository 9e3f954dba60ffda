#pragma once
// Byte-wise helpers for codes, names and stored fields: fields are padded
// with blanks, and codes compare upper-cased in ASCII whatever the locale.
#include <string>
#include <string_view>

namespace process {

// `text` without leading and trailing blanks (spaces only).
std::string_view trimBlanksView(std::string_view text);
std::string trimBlanks(std::string_view text);

// `text` with ASCII letters upper-cased; other bytes unchanged.
std::string upperAscii(std::string_view text);
// `text` with ASCII letters lower-cased; other bytes unchanged.
std::string lowerAscii(std::string_view text);

// `text` cut or padded with blanks on the right to exactly `width` bytes.
std::string fitWidth(std::string_view text, size_t width);

}  // namespace process
