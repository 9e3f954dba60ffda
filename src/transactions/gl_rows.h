#pragma once
// GLCUTRN rows one at a time: their JSON form, the account names shown with
// them, and the row endpoints' work (get, add, update, delete, list by record
// number). Row writes carry no voucher checks (balance, numbering); they
// honour the lock date and, through the Journal, the posting rules.
#include <cstddef>
#include <string>

#include "datastore/table_access.h"
#include "process/value.h"
#include "transactions/journal.h"

namespace transactions {

// The field map of a row object, in answer order. "jCcyCode" names a field
// GLCUTRN does not have, so it is always null in answers.
const process::Value& glRowFieldMap();
// The same without "jCcyCode": the keys a write stores.
const process::Value& glRowWriteMap();

// The current record of `glcutrn` as a row object.
process::Value glRowObject(const datastore::Table& glcutrn);

// The two names of account `code` in GLMAST (open in `gm` with the order
// GLMAST active), each trimmed and joined by one blank; "" when the chart has
// no such account.
std::string accountName(datastore::Table& gm, const std::string& code);

// Raises ("ZEP", 10003, ...) when the environment has a lock date and `date`
// is on or before it.
void checkLockDate(const std::string& env_id, const process::Date& date);

// Refuses a row object before anything is written: a code longer than its
// field ("acCode", "ccyCode", "journalCode", "voucherCode") with ("API", 2,
// "Invalid request"), a date text that is no date ("txDate", "postedDate",
// "luDate"; "" still means no date) with ("API", 10002, "Invalid date").
void requireRowValues(const process::Value& row);

// "/txget": the row with record number `recno_text` (decimal text), deleted
// or not. Raises ("API", 3, "Not found") for a number outside the table.
process::Value txGet(const std::string& env_id, const std::string& recno_text);

// "/txadd": appends a row holding the mapped keys of `body`. Raises as
// requireRowValues, the lock date error when the row's date is locked, the
// posting rules' errors for its account, and ("API", 5, "Lock failed") when
// the append cannot be had.
process::Value txAdd(const std::string& env_id, const process::Value& body);

// "/txupdate": stores the mapped keys of `body` into the row "_recordNo".
// Raises as requireRowValues, "Not found", the lock date error (stored or new
// date locked), the posting rules' errors for an account sent and "Lock
// failed".
process::Value txUpdate(const std::string& env_id, const process::Value& body);

// "/txdelete": marks the row deleted. Raises "Not found", the lock date
// error and "Lock failed".
void txDelete(const std::string& env_id, const std::string& recno_text);

// "/txlist": the row objects for a list request (by, start, backward,
// includesDeleted, limit, filters acCode/ccyCode/from/to/desc).
process::Value txList(const std::string& env_id, const process::Value& body);

}  // namespace transactions
