/*
 * Carries out the request-value checks declared with these functions: a code's width is measured
 * without its trailing blanks, and a date text is parsed strictly, raising before any write.
 */
#include "process/input_checks.h"

#include "process/errors.h"

namespace process {

void requireCodeFits(std::string_view code, size_t width) {
  // Only trailing blanks are dropped: "AB  " has length 2 and fits width 2, an all-blank code has
  // length 0, and leading blanks still count.
  size_t end = code.find_last_not_of(' ');
  size_t length = end == std::string_view::npos ? 0 : end + 1;
  if (length > width) raise(kInvalidRequest);
}

void requireCodesFit(const Value& obj, std::initializer_list<CodeKey> keys) {
  for (const CodeKey& k : keys)
    if (const std::string* text = obj.get(k.key).tryText()) requireCodeFits(*text, k.width);
}

bool isNoDateText(std::string_view text) { return text.find_first_not_of(" -") == std::string_view::npos; }

Date requestDate(std::string_view text) {
  if (isNoDateText(text)) return Date{};
  // Only a text of exactly ten characters reaches Date::parse, so "2024-3-5" fails here without
  // parsing.
  std::optional<Date> d = text.size() == 10 ? Date::parse(text) : std::nullopt;
  if (!d || d->year < 100) raise(kApiInvalidDate);
  return *d;
}

void requireDateTexts(const Value& obj, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys)
    if (const std::string* text = obj.get(key).tryText()) requestDate(*text);
}

}  // namespace process
