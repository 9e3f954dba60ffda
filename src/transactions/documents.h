#pragma once
// Receivable documents (AR with their distribution lines in ARD, issued to
// customers) and payable documents (AP and APD, received from vendors): two
// twins that differ in their tables, their party and the sign of a normal
// invoice. A document posts its own GL rows (type "AR" or "AP") under its
// journal code and number, which it takes from the journal's counter shared
// with journal vouchers and cash documents. The amount still open on a
// document is computed from the cash applications that quote its party and
// invoice number (cash.h).
//
// Every add, update and delete checks everything before the first change and
// then writes the document, its lines and its GL rows through its journal
// (transactions/journal.h) in one all-or-nothing write; reads hold the
// environment's read guard.
#include <cstddef>
#include <string>

#include "process/value.h"

namespace transactions {

enum class Side { kReceivable, kPayable };

// What tells the two sides apart.
struct SideDef {
  const char* header;       // AR, AP
  const char* detail;       // ARD, APD
  const char* seq_tag;      // journal code + number
  const char* inv_tag;      // party + invoice number
  const char* detail_tag;   // journal code + number of the lines
  const char* party_table;  // CUST, VEND
  const char* party_field;  // CUSTCODE, VENDCODE
  const char* code_key;     // "custCode", "vendCode"
  const char* name_key;     // "custName", "vendName"
  const char* party_type;   // the party type cash documents quote: "C", "V"
  const char* gl_type;      // "AR", "AP"
  const char* list_party_filter;  // "customer", "vendor"
  const char* from_key;     // "fromCustCode", "fromVendCode"
  const char* to_key;       // "toCustCode", "toVendCode"
  bool invoice_required;    // the request must carry "invNo"
  bool posts_zero_amount;   // the document's own GL row is written at amount 0 too
  int open_sign;            // +1: open while outstanding > 0; -1: while < 0
};

const SideDef& sideDef(Side side);

// Documents are answered as the JSON text of their objects.

// "/arget", "/apget": the document object of the journal code and number
// (trimmed, compared exactly): the row, "acName", the party's name, "dr",
// "cr" and "items" (the lines with "acName", "dr", "cr"). Raises ("API", 3,
// "Not found").
std::string documentGet(Side side, const std::string& env_id, const std::string& journal,
                           const std::string& number);

// "/aradd", "/apadd": stores the document of `body` and answers its object.
// Journal code and number are trimmed and upper-cased; an empty number takes
// the journal's next free one. A party code the party table lacks is added
// with "custName"/"vendName" (default: the code) once the document is
// written. Raises, before any change: ("API", 2, "Invalid request") for a
// missing or malformed item or required key, a value of the wrong kind or a
// code wider than its field; ("API", 10002, "Invalid date"); ("API", 10000,
// "Journal cannot be empty"); ("ZEP", 10001, "Out of balance") when the
// amounts as stored do not sum to zero; the lock date error; ("API", 4,
// "Already exists") for a sent number any voucher or document of the journal
// uses; ("API", 5, "Lock failed"); the posting rules' errors when the
// document or a line posts to a general account or one the chart does not
// hold (journal.h). A body without "journalCode" or "voucherCode" raises the
// value-access error.
std::string documentAdd(Side side, const std::string& env_id, const process::Value& body);

// "/arupdate", "/apupdate": replaces the document of "journalCode" and
// "voucherCode" (trimmed, not upper-cased), its lines and every GL row of its
// codes by what `body` describes, in one step. Raises as documentAdd, plus
// ("API", 3, "Not found") and the lock date error for a locked stored date;
// on any error the document stays as it was.
std::string documentUpdate(Side side, const std::string& env_id, const process::Value& body);

// "/ardelete", "/apdelete": deletes the document, its lines and every GL row
// of its codes, all or none. Raises "Not found", the lock date error for a
// locked stored date and "Lock failed".
void documentDelete(Side side, const std::string& env_id, const std::string& journal, const std::string& number);

// "/arlist", "/aplist": appends to `out` the document objects a list
// request selects, each with "outstanding", in walking order, separated by
// commas; answers how many. Raises ("API", 2) for keys of the wrong kind.
size_t documentList(Side side, const std::string& env_id, const process::Value& body, std::string& out);

}  // namespace transactions
