#pragma once
// Byte-wise helpers for codes, names and stored fields: fields are padded
// with blanks, and codes compare upper-cased in ASCII whatever the locale.
#include <initializer_list>
#include <string>
#include <string_view>

namespace process {

class Value;

// `text` without leading and trailing blanks (spaces only).
std::string_view trimBlanksView(std::string_view text);
std::string trimBlanks(std::string_view text);

// `text` with ASCII letters upper-cased; other bytes unchanged.
std::string upperAscii(std::string_view text);
// `text` with ASCII letters lower-cased; other bytes unchanged.
std::string lowerAscii(std::string_view text);

// `text` cut or padded with blanks on the right to exactly `width` bytes.
std::string fitWidth(std::string_view text, size_t width);

// True when `text` holds a character that has no place in a code or a name:
// the C0 controls (NUL, TAB, CR, LF ...), DEL, the C1 controls (U+0080 to
// U+009F) and the invisible direction and line controls of Unicode (U+061C,
// U+200E, U+200F, U+2028 to U+202E, U+2066 to U+2069), which make a name
// display as another. Text that is not UTF-8 is judged byte by byte.
bool hasControlCharacters(std::string_view text);

// Raises ("API", 2, "Invalid request") when a member of `body` named in
// `keys` is text with control characters. Members that are absent or not
// text are left to the caller's own checks.
void refuseControlCharacters(const Value& body, std::initializer_list<std::string_view> keys);

}  // namespace process
