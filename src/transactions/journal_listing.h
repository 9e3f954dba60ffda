#pragma once
// The voucher listing engine: walks GLCUTRN and gathers rows into whole
// vouchers, forward or backward, with journal, voucher, date, reference and
// description filters. The voucher list and the journal listing workbook
// read vouchers through it.
#include <cstdint>
#include <string>

#include "process/value.h"

namespace transactions {

// What GETJLDATA is asked for. Texts compared against rows are expected
// upper-cased by the caller (description, reference, voucher code).
struct JournalQuery {
  std::string env_id;
  std::string by = "journalCode";  // "journalCode", "" / "_recordNo", or another order
  std::string start;               // journal code, or a record number for "" / "_recordNo"
  std::string voucher_code;        // trimmed, upper-cased; "" for any
  int step = 1;                    // +1 forward, -1 backward
  int64_t limit = 0;               // vouchers; 0 = no limit
  std::string description, from_journal, to_journal, from_date, to_date, reference;
};

// GETJLDATA: the list of voucher objects {"journalCode", "voucherCode",
// "txDate", "type", "reference", "description", "dr", "cr", "fbal", "items"}
// in the order met (latest first when walking backward), each with its lines
// in ascending order. Opens GLMAST and GLCUTRN itself and closes them.
// Raises the missing-rate error when a line's base amount needs a rate the
// environment lacks.
process::Value GETJLDATA(const JournalQuery& query);

// "/voucherlist": reads the list request of `body`, applies its
// "includesDeleted" for the duration, and answers GETJLDATA's list.
process::Value voucherList(const std::string& env_id, const process::Value& body);

}  // namespace transactions
