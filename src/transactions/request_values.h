#pragma once
// Reading the values of a document request (receivable, payable and cash
// documents, their lists and the activity reports) before anything is
// changed: a key of the wrong kind answers ("API", 2, "Invalid request"), a
// code that does not fit its field is refused rather than cut, and a date
// text that is no date answers ("API", 10002, "Invalid date").
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "process/value.h"

namespace transactions {

// The text of `obj[key]` trimmed of blanks: "" when absent or null (or
// ("API", 2) when `required`). Raises ("API", 2) for a value that is not
// text and for a trimmed text longer than `width` bytes.
std::string codeValue(const process::Value& obj, std::string_view key, size_t width, bool required = false);

// The text of `obj[key]` as sent ("" when absent or null); raises ("API", 2)
// for any other kind. For descriptions and references, which the table cuts
// to its field.
std::string textValue(const process::Value& obj, std::string_view key);

// The date of `obj[key]`: `fallback` when absent or null; the empty date for
// a no-date text ("", process::isNoDateText) when `empty_allowed`. Raises
// ("API", 10002, "Invalid date") for other text that is not a "yyyy-mm-dd"
// date a table can store (process::requestDate), and ("API", 2) for a value
// that is not text.
process::Date dateValue(const process::Value& obj, std::string_view key, const process::Date& fallback,
                        bool empty_allowed);

// The amount "dr" − "cr" of `obj` in whole cents, as a field of two decimals
// stores it (rounded half away from zero). Each side is a number or the
// leading number of a text (0 when it has none, when absent or null).
// Raises ("API", 2) for other kinds and for an amount the field cannot hold.
int64_t drCrCents(const process::Value& obj);
// The same for the single amount `obj[key]`.
int64_t amountCents(const process::Value& obj, std::string_view key);

// A flag: `fallback` when absent or null; raises ("API", 2) unless true or false.
bool flagValue(const process::Value& obj, std::string_view key, bool fallback);

// The list limit: 0 (no limit) when absent, null or not positive; raises
// ("API", 2) for a value that is not a number.
size_t limitValue(const process::Value& obj, std::string_view key);

// `obj[key]` when it is a map; an empty map when absent or null; raises
// ("API", 2) otherwise.
process::Value mapValue(const process::Value& obj, std::string_view key);

// The text of a key that names a document ("journalCode", "voucherCode"),
// trimmed: a missing key raises the value-access error, one of another kind
// ("API", 2, "Invalid request").
std::string namingCode(const process::Value& body, const char* key);

// What every receivable, payable and cash document request begins with:
// the codes that name the document (trimmed, as sent) and its amount.
struct DocumentFrame {
  std::string journal, number;  // "journalCode", "voucherCode"
  int64_t cents = 0;            // "dr" - "cr"
};

// Reads the frame of an add or update and hands each item of "items" to
// `read_item` in order, which answers the item's amount in cents. Raises
// ("API", 2, "Invalid request") for a body that is not a map, "items" that
// is neither absent, null nor a list, and an item that is not a map or
// lacks a key of `item_keys`; ("ZEP", 10001, "Out of balance") when the
// document's amount and its items' do not sum to zero. A body without
// "journalCode" or "voucherCode" raises the value-access error.
DocumentFrame readDocumentFrame(const process::Value& body, std::initializer_list<const char*> item_keys,
                                const std::function<int64_t(const process::Value& item)>& read_item);

// Whether an item of account `account` is a line of text only (account "C"
// with a description that is not blank), which is written at amount 0 too.
bool textOnlyItem(const std::string& account, const process::Value& item);

// Amounts in whole cents: documents keep two decimals, and sums and
// allocations over them stay exact this way. toCents reads a stored amount.
int64_t toCents(double amount);
// The cents as a number of two decimals.
process::Value centsValue(int64_t cents);

}  // namespace transactions
