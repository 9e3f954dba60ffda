#pragma once
// Cash receipts and payments: money received from or paid to a customer or
// vendor through a bank or cash account (one CH row), and how it is applied
// to the party's invoices (one CHD row per applied line). A cash document
// posts its own GL rows (type "R" for a deposit, "P" otherwise) under its
// journal code and number, taken from the journal's counter shared with
// journal vouchers and receivable and payable documents. Discounts reduce
// what an invoice still owes but are never posted.
//
// Every add, update and delete checks everything before the first change and
// then writes the header, its applications and its GL rows in one
// all-or-nothing write; reads hold the environment's read guard.
#include <cstddef>
#include <string>

#include "process/value.h"

namespace transactions {

// Cash documents are answered as the JSON text of their objects.

// "/chget": the cash document object of the journal code and number
// (trimmed, compared exactly): the row, "acName" (bank account), "partyName",
// "dr", "cr" and "items" (applications with "acName", "dr", "cr"). Raises
// ("API", 3, "Not found").
std::string cashGet(const std::string& env_id, const std::string& journal, const std::string& number);

// "/chadd": stores the cash document of `body` and answers its object.
// Journal code and number are trimmed and upper-cased; an empty number takes
// the journal's next free one. Parties are not created. Raises as
// documentAdd (documents.h), an item needing "acCode", "dr", "cr" and
// "invNo".
std::string cashAdd(const std::string& env_id, const process::Value& body);

// "/chupdate": replaces the cash document of "journalCode" and "voucherCode"
// (trimmed, not upper-cased), its applications and every GL row of its codes
// in one step. Raises as cashAdd, plus "Not found" and the lock date error
// for a locked stored date.
std::string cashUpdate(const std::string& env_id, const process::Value& body);

// "/chdelete": deletes the cash document, its applications and every GL row
// of its codes, all or none. Raises "Not found", the lock date error for a
// locked stored date and "Lock failed".
void cashDelete(const std::string& env_id, const std::string& journal, const std::string& number);

// "/chlist": appends to `out` the cash document objects a list request
// selects, in walking order, separated by commas; answers how many. Filters
// "from", "to", "reference", "party" (in the party code), "type" ("R":
// deposits, "P": the others) and "desc" (in the party's name, the text the
// GL rows show).
size_t cashList(const std::string& env_id, const process::Value& body, std::string& out);

}  // namespace transactions
