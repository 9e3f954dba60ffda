#pragma once
// Journal vouchers: the GLCUTRN rows sharing one journal code and voucher
// number, read, added, replaced and deleted as a whole. A voucher is written
// completely or not at all, for every reader and across a crash: its rows
// change through its journal in one all-or-nothing write
// (transactions/journal.h), and reads of a voucher hold the environment's
// read guard.
#include <string>

#include "process/value.h"

namespace transactions {

// The most lines a voucher holds: the line number has three digits.
inline constexpr size_t kMaxVoucherLines = 999;

// "/voucherget": the voucher object (header from the first line at full
// field width, lines with "dr"/"cr"/"acName", totals "dr"/"cr"). Codes are
// trimmed and compared exactly. Raises ("API", 3, "Not found").
process::Value voucherGet(const std::string& env_id, const std::string& journal, const std::string& number);

// "/voucheradd": stores the voucher of `body` ("journalCode", "voucherCode"
// ("" allocates the journal's next free number), "txDate", "type",
// "reference", "items") and answers the voucher object. Raises ("API", 10000,
// "Journal cannot be empty"), ("API", 2, "Invalid request") for missing or
// malformed items or more than 999 lines, ("ZEP", 10001, "Out of balance"),
// the lock date error, ("API", 4, "Already exists") for a sent number in use,
// ("API", 5, "Lock failed"), the missing-rate error and the posting rules'
// errors for a line on a general account or on one the chart does not hold
// ("ZEP", 10005 / 10006, naming the account); none of them leaves
// a row or a counter change behind, except that an allocated number is never
// given back.
process::Value voucherAdd(const std::string& env_id, const process::Value& body);

// "/voucherupdate": replaces every line of the voucher ("journalCode",
// "voucherCode", trimmed, case-sensitive) by the lines of `body`. Raises as
// voucherAdd, plus ("API", 3, "Not found") and the lock date error when the
// stored date is locked; on any error the voucher stays as it was.
process::Value voucherUpdate(const std::string& env_id, const process::Value& body);

// "/voucherdelete": marks every line of the voucher deleted. Raises "Not
// found", the lock date error for a locked stored date and "Lock failed";
// either every line is deleted or none.
void voucherDelete(const std::string& env_id, const std::string& journal, const std::string& number);

}  // namespace transactions
