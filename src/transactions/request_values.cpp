/*
 * Reads and checks the values of a document request. Each reader first asks present() whether the
 * key holds anything, answers its fallback when it does not, and raises "Invalid request" for a
 * value of the wrong kind. Amounts pass through numberOf and then centsOf, which turn a number or
 * numeric text into whole cents within the bounds of a two-decimal field. readDocumentFrame puts
 * these together: it reads the naming codes and the document's amount, then adds each item's cents
 * from the caller's reader, so a balanced document sums to zero.
 */
#include "transactions/request_values.h"

#include <cmath>

#include "process/errors.h"
#include "process/input_checks.h"
#include "process/text.h"
#include "process/utils.h"

namespace transactions {

namespace {

using process::Value;

// The largest amounts a numeric field of 16 bytes with 2 decimals holds:
// "9999999999999.99" and "-999999999999.99".
constexpr int64_t kMaxCents = 999999999999999;
// The minus sign takes one of the 16 bytes, so the negative bound has one digit fewer than the
// positive one.
constexpr int64_t kMinCents = -99999999999999;

// The member, or nullptr when absent or null.
const Value* present(const Value& obj, std::string_view key) {
  const Value& v = obj.get(key);
  return v.isNull() ? nullptr : &v;
}

// An absent or null side counts as zero. A text goes through TONUM like a number, and a result
// that is not finite is refused rather than carried into cents.
process::Number numberOf(const Value& obj, std::string_view key) {
  const Value* v = present(obj, key);
  if (!v) return {0, 0};
  if (!v->isNumber() && !v->isText()) process::raise(process::kInvalidRequest);
  process::Number n = process::TONUM(*v);
  if (!std::isfinite(n.value)) process::raise(process::kInvalidRequest);
  return n;
}

// Rounds to two decimals before the range test and the conversion, so llround only absorbs binary
// noise: 12.34 gives 1234. The negated test also refuses NaN.
int64_t centsOf(const process::Number& n) {
  double rounded = process::NROUND(n, 2).value;
  if (!(rounded * 100 <= static_cast<double>(kMaxCents) && rounded * 100 >= static_cast<double>(kMinCents)))
    process::raise(process::kInvalidRequest);
  return std::llround(rounded * 100);
}

}  // namespace

std::string codeValue(const Value& obj, std::string_view key, size_t width, bool required) {
  const Value* v = present(obj, key);
  if (!v) {
    if (required) process::raise(process::kInvalidRequest);
    return "";
  }
  const std::string* text = v->tryText();
  if (!text) process::raise(process::kInvalidRequest);
  std::string code = process::trimBlanks(*text);
  // A width of npos skips the fit check, as namingCode uses it.
  if (width != std::string::npos) process::requireCodeFits(code, width);
  return code;
}

std::string textValue(const Value& obj, std::string_view key) {
  const Value* v = present(obj, key);
  if (!v) return "";
  const std::string* text = v->tryText();
  if (!text) process::raise(process::kInvalidRequest);
  return *text;
}

process::Date dateValue(const Value& obj, std::string_view key, const process::Date& fallback, bool empty_allowed) {
  const Value* v = present(obj, key);
  if (!v) return fallback;
  const std::string* text = v->tryText();
  if (!text) process::raise(process::kInvalidRequest);
  process::Date d = process::requestDate(*text);
  // A document is dated: "no date" is accepted only where a blank date may be stored.
  if (d.empty() && !empty_allowed) process::raise(process::kApiInvalidDate);
  return d;
}

// The difference is taken on the numbers and rounded once, so the two sides are never rounded
// separately.
int64_t drCrCents(const Value& obj) {
  return centsOf(process::numSub(numberOf(obj, "dr"), numberOf(obj, "cr")));
}

int64_t amountCents(const Value& obj, std::string_view key) { return centsOf(numberOf(obj, key)); }

bool flagValue(const Value& obj, std::string_view key, bool fallback) {
  const Value* v = present(obj, key);
  if (!v) return fallback;
  std::optional<bool> b = v->tryBool();
  if (!b) process::raise(process::kInvalidRequest);
  return *b;
}

size_t limitValue(const Value& obj, std::string_view key) {
  const Value* v = present(obj, key);
  if (!v) return 0;
  std::optional<process::Number> n = v->tryNumber();
  if (!n) process::raise(process::kInvalidRequest);
  // The negated test also sends NaN to "no limit". Fractions are cut (2.7 gives 2), and anything
  // from 1e9 up is held at 1e9.
  if (!(n->value >= 1)) return 0;
  return n->value >= 1e9 ? static_cast<size_t>(1e9) : static_cast<size_t>(n->value);
}

Value mapValue(const Value& obj, std::string_view key) {
  const Value* v = present(obj, key);
  if (!v) return Value::map();
  if (!v->isMap()) process::raise(process::kInvalidRequest);
  return *v;
}

std::string namingCode(const Value& body, const char* key) {
  // Called only for its error on a missing key; a key present with null still passes and reads as
  // "".
  body.at(key);
  return codeValue(body, key, std::string::npos);
}

DocumentFrame readDocumentFrame(const Value& body, std::initializer_list<const char*> item_keys,
                                const std::function<int64_t(const Value& item)>& read_item) {
  if (!body.isMap()) process::raise(process::kInvalidRequest);
  DocumentFrame f;
  f.journal = namingCode(body, "journalCode");
  f.number = namingCode(body, "voucherCode");
  f.cents = drCrCents(body);
  const Value& items = body.get("items");
  if (!items.isNull() && !items.isList()) process::raise(process::kInvalidRequest);
  // The document's cents seed the total that the items must cancel: dr 100.00 gives 10000, and
  // items of -6000 and -4000 bring it to 0.
  int64_t total = f.cents;
  if (items.isList()) {
    for (const Value& item : items.asList()) {
      if (!item.isMap()) process::raise(process::kInvalidRequest);
      for (const char* key : item_keys)
        if (!item.has(key)) process::raise(process::kInvalidRequest);
      total += read_item(item);
    }
  }
  if (total != 0) process::raise(process::kOutOfBalance);
  return f;
}

bool textOnlyItem(const std::string& account, const Value& item) {
  return account == "C" && !process::trimBlanks(textValue(item, "description")).empty();
}

// 12.34 stored gives 1234; llround absorbs the binary error of amount * 100.
int64_t toCents(double amount) { return std::llround(amount * 100); }

// 1234 gives 12.34, written with two decimals.
Value centsValue(int64_t cents) { return Value::number(static_cast<double>(cents) / 100.0, 2); }

}  // namespace transactions
