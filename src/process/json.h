#pragma once
// JSON reading and writing with the system's conventions: numbers keep the
// decimals of their literal text, maps keep their key order, output is
// compact, whole numbers are written without a point and other numbers with
// the decimals they carry, dates as 8 digits and date-times as 17.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "process/value.h"

namespace process {

// The deepest nesting of arrays and objects a decoded document may have.
// Every walk of a value tree (encoding, copying, comparing) may then recurse
// safely.
inline constexpr size_t kJsonMaxDepth = 512;

// Why a document did not decode.
enum class JsonFailure { kNone, kSyntax, kTooDeep };

// Decodes one JSON document. Objects become maps (a repeated key keeps its
// first position and takes the last value), arrays lists, numbers carry the
// count of decimals written after the point. Nothing when the text is not
// one valid JSON document (empty text included) or nests arrays and objects
// deeper than kJsonMaxDepth; `failure`, when given, says which.
std::optional<Value> jsonDecode(std::string_view text, JsonFailure* failure = nullptr);

// Encodes a value as compact JSON. Text is escaped for the quote, backslash
// and control characters only; other bytes, invalid UTF-8 included, are
// written as they are. Null and any value JSON lacks are written as null.
std::string jsonEncode(const Value& value);
void jsonEncodeTo(const Value& value, std::string& out);

// Appends a text as a JSON string, escaped as jsonEncode does.
void appendJsonText(std::string& out, std::string_view text);
// Appends a number with the decimals it carries (whole numbers without a point).
void appendNumber(std::string& out, const Number& n);

}  // namespace process
