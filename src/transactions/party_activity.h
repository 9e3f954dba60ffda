#pragma once
// The customer and vendor activity reports: per party, per invoice number,
// the documents that carry it and the cash applications to it, with what
// each still leaves open.
#include <cstdint>
#include <string>
#include <vector>

#include "process/value.h"
#include "transactions/documents.h"

namespace transactions {

// Spreads one cash application over the open amounts (cents) of an
// invoice's documents, in order. `taken_off` is the application's applied +
// discounted (negative for a customer receipt, positive for a vendor
// payment); r = -taken_off. Receivables take x = min(open, r) from each
// document and stop once r <= 0; payables mirror it with x = max(open, r)
// and stop once r >= 0. Answers the part of the application no document
// absorbed (-r at the end).
int64_t allocateApplication(std::vector<int64_t>& open, int64_t taken_off, Side side);

// "/customeractivity", "/vendoractivity": the JSON text of {"fromCustCode",
// "toCustCode", "fromDate", "toDate", "includesPaid", "data": party entries}
// (vendor keys on the payable side). Raises ("API", 2, "Invalid request") for keys of the
// wrong kind and ("API", 10002, "Invalid date") for a date text that is no
// date.
std::string partyActivity(Side side, const std::string& env_id, const process::Value& body);

}  // namespace transactions
