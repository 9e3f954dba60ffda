#pragma once
// Small value functions many subsystems share: number conversion and
// rounding, flags and texts, debit/credit pairs, width-aware padding for text
// that mixes Latin and CJK characters, the stored form of passwords,
// URL-safe Base64, system information and the report script's helpers.
//
// Texts are UTF-8: text functions count characters (code points), not bytes,
// except where a contract says bytes. A byte that is not part of a valid
// UTF-8 sequence counts as one character whose code is the byte's value.
#include <string>
#include <string_view>

#include "process/value.h"

namespace process {

// ---- Numbers ----

// A number value's Number; a text read as a number (leading blanks skipped,
// optional sign, digits with at most one decimal point, reading stops at the
// first other character; the result carries the count of digits written after
// the point); 0 for text without digits and for any other kind. Never fails.
Number TONUM(const Value& value);
Number TONUM(std::string_view text);

// Rounds half away from zero to `decimals` places with plain binary floating
// point: s = 10^d, x = n*s, x = ceil(x-0.5) when x < 0 else trunc(x+0.5),
// result x/s. 1.005 is stored just below its decimal value and so rounds to
// 1.00. The result carries max(decimals, 0) decimals.
Number NROUND(const Number& n, int decimals = 2);
Number NROUND(double n, int decimals = 2);

// The number printed with the decimals it carries (rounded by the printer)
// and read back; the result carries the same decimals. Sums of amounts come
// out free of binary noise, so they can be compared with 0. Minus zero
// becomes zero.
Number FIXNUM(const Number& n);

// The number printed with the decimals it carries ("12.50", "-3", "0.00"),
// without blanks.
std::string NTRIM(const Number& n);

// True when the whole text is one or more ASCII digits and blanks (blanks
// alone count).
bool ISNUM(std::string_view text);

// Sum and difference of two numbers; the result carries the larger count of
// decimals of the operands, as amounts summed from table fields do.
Number numAdd(const Number& a, const Number& b);
Number numSub(const Number& a, const Number& b);

// ---- Flags, texts and lists ----

// A flag unchanged; a text is true when upper-cased it equals "Y"; any other
// value is false.
bool ISTRUE(const Value& value);

// Removes `suffix` from the end of the text as long as the text ends with it.
// An empty suffix leaves the text unchanged.
std::string RTRIMSTR(std::string text, std::string_view suffix);

// Appends the elements of the list `other` to the list `list` in place and
// returns `list`. Joining a list to itself doubles it once. Raises a "VALUE"
// error when either value is not a list.
Value AJOIN(const Value& list, const Value& other);

// A callback that takes any arguments, does nothing and returns nothing;
// converts to any std::function returning void.
struct Noop {
  template <typename... Args>
  void operator()(Args&&...) const {}
};
Noop NOOP();

// ---- Amounts ----

// For map[key] (TONUM of it) at or above 0: "dr" := the amount, "cr" := 0;
// below 0: "dr" := 0, "cr" := its absolute value. Both carry the amount's
// decimals. Returns the same map. Raises a "VALUE" error when map is not a
// map.
Value AMOUNTTODRCR(const Value& map, std::string_view key);

// map[key] := TONUM(map["dr"]) - TONUM(map["cr"]) (an absent side counts 0),
// carrying the larger decimals of the two. Returns the same map. Raises a
// "VALUE" error when map is not a map.
Value DRCRTOAMOUNT(const Value& map, std::string_view key);

// ---- Text width ----

// 1 for each character in U+4E00..U+9FFF or U+3400..U+4DBF and 2 for each in
// U+20000..U+2A6DF, U+2A700..U+2B73F, U+2B740..U+2B81F, U+2B820..U+2CEAF,
// U+2CEB0..U+2EBEF or U+30000..U+3134F: the bytes by which those ideographs'
// UTF-8 form exceeds their two display columns.
int CJKCHARS(std::string_view text);

// Pad the text on the right, on the left or on both sides (centred; an odd
// remainder goes to the right) with the first character of `fill` (a blank
// when empty) to a byte length of width + CJKCHARS(text). A text too long is
// cut at a character boundary, keeping the longest start that fits the width
// (counting bytes minus CJKCHARS), and then padded to exactly the width. For
// text whose only multi-byte characters are the ideographs CJKCHARS counts,
// the result occupies exactly `width` display columns. A negative width
// counts as 0.
std::string PADWR(std::string_view text, int width, std::string_view fill = " ");
std::string PADWL(std::string_view text, int width, std::string_view fill = " ");
std::string PADWC(std::string_view text, int width, std::string_view fill = " ");

// ---- Passwords, encodings, identifiers ----

// How passwords are stored in the users table.
enum class PasswordMode {
  Sha256,     // SHA-256 of the password padded to 64 characters, upper-case hex
  Scrambled,  // 20 characters through the password scrambler
  Plain,      // the password unchanged
};

// The mode the legacy variables select: "CRYPT_SHA256" true gives Sha256,
// otherwise "CRYPT_PSWD" true gives Scrambled, otherwise Plain. A key that
// is absent counts as true (the defaults of a fresh installation). Values are
// judged by ISTRUE.
PasswordMode passwordModeFromVars(const Value& vars);

// The stored form of a password in the given mode. Sha256: the password
// padded with blanks or cut to 64 characters, SHA-256 over its bytes, 64
// upper-case hex digits. Scrambled: padded or cut to 20 characters, each
// character's code XOR the key character of "MANGO_LANTERN_KEYS" numbered
// (position mod 18) with 0 standing for the first, then XOR 128, written as
// UTF-8 (two bytes for each ASCII input character). Plain: unchanged.
std::string GSBCRYPTPASSWORD(std::string_view password, PasswordMode mode);
// The same in the mode of the current settings' VARS.
std::string GSBCRYPTPASSWORD(std::string_view password);

// Base64 (RFC 4648 section 4) cut at its first "=", with "+" as "-" and "/"
// as "_".
std::string BASE64URLENCODE(std::string_view bytes);
// The bytes of URL-safe Base64 with or without padding; "" when the text is
// not Base64 (a length that leaves a remainder of 1 by 4 never is).
std::string BASE64URLDECODE(std::string_view text);
// The same, telling failure apart from an empty result: false for bad text.
bool tryBase64UrlDecode(std::string_view text, std::string& out);

// ---- System information ----

// The operating system the server runs on: "win" on Windows, "linux" on
// Linux.
std::string GETOS();

// One map {"ip", "mask"} per IPv4 interface address the operating system
// reports, in its order.
Value GETMACHINEIPS();

// The match of the text against the Semantic Versioning 2.0.0 pattern: a
// list of the whole match and the major, minor, patch, pre-release and build
// parts as texts ("" for an absent part); an empty list when it does not
// match.
Value PARSESEMVER(std::string_view text = "");

// ---- Report script functions ----

// Normalises a numeric code to `width` characters: a text of digits and
// blanks holding at least one digit is padded (or cut) on the right to the
// width when, trimmed, it has 6 characters and begins with "0", and is
// otherwise replaced by its numeric value right-aligned in the width (a value
// wider than the width keeps all its digits); any other text is padded or cut
// on the right to the width. A width below 1 counts as 5.
std::string STRVAL(std::string_view text, int width);
// The same with the width VARS["STKNO_LEN"] of the current settings (5 when
// absent).
std::string STRVAL(std::string_view text);

// `length` characters drawn uniformly and independently from
// "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ" (cryptographically strong source);
// "" for a length below 1.
std::string RANDOMBASE36STRING(int length = 12);

// Runs "txt2pdfw" ["-utf8"] file file+"pdf" (no shell) and waits for it (at
// most 10 minutes), deletes the input file and returns the file's name and
// extension followed by "pdf". "-utf8" is passed when `utf8` is true. Raises a
// "FILE" error, leaving the input in place, when the program cannot be
// started.
std::string TXT2PDF(const std::string& file, bool utf8);
// The same with "-utf8" when the settings' code page is "UTF8" (the default).
std::string TXT2PDF(const std::string& file);

// ---- UTF-8 helpers ----

// The number of characters of a text.
size_t utf8Length(std::string_view text);
// The text padded with blanks or cut on the right to `count` characters.
std::string utf8PadRight(std::string_view text, size_t count);

}  // namespace process
