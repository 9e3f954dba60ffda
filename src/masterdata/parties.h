#pragma once
// Customers (CUST), vendors (VEND) and currencies (CCY): three code lists
// with one design. Each member has a code, a name and, for the two parties,
// a default account that only the client reads. The objects are the records
// through the catalogue's field map: "_recordNo", "_isDeleted", then the
// code, name (and account) keys.
//
// Every operation opens the table it needs in the calling thread's slots and
// closes it again before it returns or raises. Request errors are raised as
// ("API", n, text); a body without the code key, or with a non-text code,
// raises the value-access error of process::Value.
#include <string>
#include <vector>

#include "datastore/table_access.h"
#include "process/value.h"

namespace masterdata {

// What tells one member of the family from the others.
struct CodeList {
  const char* table;      // table name, also its one index tag
  const char* code_field; // CODE or CURCY
  const char* code_key;   // "custCode", "vendCode", "ccyCode"
  size_t code_width;      // bytes of the code field
  bool upper_case;        // codes are upper-cased on the way in (currencies)
  // List filter key -> field it searches (upper-cased substring).
  std::vector<std::pair<const char*, const char*>> filters;
};

// The three members.
const CodeList& customers();
const CodeList& vendors();
const CodeList& currencies();

// The body's code as the list uses it: customers and vendors exactly as sent,
// currencies upper-cased. Raises the value-access error when it is missing
// or not text.
std::string codeOf(const CodeList& list, const process::Value& body);

// In `table` (the member's table with its index active): stands on the
// record of `code` and answers true, or answers false. Party codes are
// compared with the stored code exactly (a longer code is cut to the field
// first); currency codes after trimming, and a currency code wider than the
// field is never found.
bool seekCode(datastore::Table& table, const CodeList& list, const std::string& code);

// The record the body's code names, or ("API", 3, "Not found").
process::Value getCode(const CodeList& list, const std::string& env_id, const process::Value& body);

// Adds the record the body describes and answers it. Raises ("API", 2,
// "Invalid request") for an empty code or one wider than the field,
// ("API", 4, "Already exists") when found, ("API", 5, "Lock failed") when the
// append lock is not obtained. Adds to one table are serialised within the
// process from the existence check to the commit, so two requests cannot
// both add the same code.
process::Value addCode(const CodeList& list, const std::string& env_id, const process::Value& body);

// Stores the keys the body has into the record of its code and answers it.
// Raises ("API", 2) for a code wider than the field, ("API", 3) when not
// found, ("API", 5) when the record lock is not obtained.
process::Value updateCode(const CodeList& list, const std::string& env_id, const process::Value& body);

// Marks the record of the body's code deleted and answers the code (as sent;
// currencies upper-cased). Raises ("API", 3) when not found and ("API", 5)
// when the record lock is not obtained. Nothing that refers to it is checked.
std::string deleteCode(const CodeList& list, const std::string& env_id, const process::Value& body);

// The records a list request selects (see list_walk.h), in walking order.
// "by": the code key (default) walks the code index; "" or "_recordNo" the
// record numbers; any other value leaves no index active, so a start that
// must be sought raises the table engine's error.
process::Value listCodes(const CodeList& list, const std::string& env_id, const process::Value& body);

}  // namespace masterdata
