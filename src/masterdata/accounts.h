#pragma once
// The chart of accounts of an environment (table GLMAST): finding, reading,
// adding, changing, deleting and listing accounts. An account object is the
// record through accountFieldMap(): "_recordNo", "_isDeleted", "acCode",
// "ccyCode", "acName1", "acName2", "balType", "acType", "postType",
// "isGeneral", "general", "level", "cashFlowType".
//
// Every operation opens the tables it needs in the calling thread's slots and
// closes them again before it returns or raises. Request errors are raised
// as ("API", n, text); a body without "acCode" or with a non-text one raises
// the value-access error of process::Value.
#include <string>

#include "datastore/table_access.h"
#include "process/value.h"

namespace masterdata {

// The widest account code the chart holds (bytes of MACCT).
inline constexpr size_t kAccountCodeWidth = 10;

// The code no account may have: voucher lines carry it to mark a comment line.
inline constexpr const char* kCommentAccountCode = "C";

// Field name -> JSON key of an account object, in answer order (the type
// codes read balance side, account type, posting type; MGROUP is not part
// of it). The same map object every call; do not change it.
const process::Value& accountFieldMap();

// The body's "acCode" upper-cased. Raises the value-access error when it is
// missing or not text.
std::string accountCodeOf(const process::Value& body);

// In `glmast` (GLMAST with the GLMAST index active): stands on the first
// record of `code` (the blank-currency one when there is one) and answers
// true, or answers false. A code wider than the field is never found.
bool seekAccount(datastore::Table& glmast, const std::string& code);

// The account `body`.acCode names, or ("API", 3, "Not found").
process::Value getAccount(const std::string& env_id, const process::Value& body);

// Adds the account the body describes and answers it. The code is stored
// upper-cased; every other key of the map is stored as sent. Raises
// ("API", 2, "Invalid request") for an empty code, for "C" and for a code
// wider than 10 bytes; ("API", 4, "Already exists") when any record of the
// code exists; ("API", 5, "Lock failed") when the append lock is not
// obtained. Adds to one table are serialised within the process from the
// existence check to the commit, so two requests cannot both add a code.
process::Value addAccount(const std::string& env_id, const process::Value& body);

// Stores the keys the body has into the first record of its code (the code
// itself cannot change) and answers the account. Raises ("API", 2) for a
// code wider than 10 bytes, ("API", 3) when not found, ("API", 5) when the
// record lock is not obtained, and the value error of HASHTORECORD (nothing
// written) for a value that does not fit.
process::Value updateAccount(const std::string& env_id, const process::Value& body);

// Marks the first record of the body's code deleted and answers the
// upper-cased code. Raises ("API", 3) when not found and ("API", 5) when the
// record lock is not obtained. Nothing that refers to the account is checked.
std::string deleteAccount(const std::string& env_id, const process::Value& body);

// The accounts a list request selects (see list_walk.h), in walking order.
// "by": "acCode" (default), "acName" (upper-case name order; the start is
// upper-cased), "" or "_recordNo"; any other value raises ("API", 2,
// "Invalid request"). Filters: "acCode", "ccyCode", "acType" (substrings of
// the stored fields, case-sensitive), "acName" (in either name, any case),
// "isDetailOnly" (true or "Y" leaves out general accounts).
process::Value listAccounts(const std::string& env_id, const process::Value& body);

}  // namespace masterdata
