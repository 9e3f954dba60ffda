#pragma once
// What receivable, payable and cash documents share: writing a document
// through its journal (transactions/journal.h), the GL rows a document posts
// for itself, and reading and listing documents.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "datastore/table_access.h"
#include "process/value.h"
#include "transactions/gl_rows.h"
#include "transactions/journal.h"
#include "transactions/open_tables.h"
#include "transactions/request_values.h"

namespace transactions {

// Widths of the document code fields (journal, voucher and account codes
// are those of GL rows, gl_rows.h).
inline constexpr size_t kPartyWidth = 20;
inline constexpr size_t kInvoiceWidth = 20;

// The catalogue's field map of AR, ARD, AP, APD, CH or CHD (shared, never
// changed).
const process::Value& fieldMapOf(const char* table);

// The codes of a document to be added: upper-cased. Raises ("API", 10000,
// "Journal cannot be empty"), ("API", 2, "Invalid request") for codes wider
// than their fields, and the lock date error when `date` is locked.
void newDocumentCodes(const std::string& env_id, DocumentFrame& frame, const process::Date& date);

// Raises ("API", 3, "Not found") for codes wider than the fields: they name
// no stored document.
void refuseUnknownCodes(const std::string& journal, const std::string& number);

// The two tables a kind of document lives in, with their orders by journal
// code and number (fields JRNCODE and VOUCHER).
struct DocumentTables {
  const char* header;
  const char* detail;
  const char* header_tag;
  const char* detail_tag;
};

// Appends the rows of a document numbered `number` (header, lines, GL rows)
// through the journal and answers the record number of its header row.
using AppendDocument = std::function<uint32_t(Journal& journal, const std::string& number)>;

// Writes a new document of the journal (its code upper-cased, not empty):
// the lines' `accounts` are checked against the posting rules first, then
// the number is taken (`number`: the sent one, or "" to allocate; set to the
// number used), the rows appended and committed as one write. Answers the
// header's record number. Raises the posting rules' errors, those of
// Journal::takeNumber and those of `append`; nothing is written then.
uint32_t writeNewDocument(Journal& journal, const DocumentTables& kind, std::string& number,
                          const std::vector<std::string>& accounts, const AppendDocument& append);

// Replaces the document `number` of the journal: under the journal's
// exclusive lock and the file locks of the header, line and GL tables, the
// stored header is found ("Not found" otherwise), the lock date is tested on
// `new_date` and on the stored date, the posting rules on `accounts`, and
// the old header, lines and every GL row of the codes are removed in the
// same write that appends the new ones. Answers the new header's record
// number; on an error nothing changes.
uint32_t replaceDocument(Journal& journal, const DocumentTables& kind, const std::string& number,
                         const process::Date& new_date, const std::vector<std::string>& accounts,
                         const AppendDocument& append);

// Deletes the document `number` of the journal as replaceDocument removes
// it, after the lock date test on the stored date.
void deleteDocument(Journal& journal, const DocumentTables& kind, const std::string& number);

// One GL row a document posts. Every such row is in base currency at rate 1,
// with line number 0 and no posted date, user or update date.
struct GlPosting {
  std::string account;
  std::string description;
  int64_t cents = 0;
};

// What every GL row of one document carries.
struct GlDocument {
  std::string journal, number;
  process::Date date;
  std::string reference;
  std::string type;  // "AR", "AP", "R" or "P"
};

// The accounts a document's rows post to, gathered by postedAccount: a row
// of no amount that names no account (text only) posts to none.
void postedAccount(std::vector<std::string>& accounts, const std::string& account, int64_t cents);

// Posts the rows through the journal. Raises the posting rules' errors and
// ("API", 5, "Lock failed") when an append cannot be had.
void appendGlRows(Journal& journal, const GlDocument& doc, const std::vector<GlPosting>& rows);

// The trimmed name of the party `code` in `parties` (CUST or VEND with its
// code index active); "" when there is none.
std::string partyName(datastore::Table& parties, const std::string& code);

// Document objects are written as JSON text straight into the answer, from
// their records (datastore::RecordJson): lists hold tens of thousands.

// Texts looked up by code once per request (account and party names): a
// list names the same few again and again.
class NameCache {
 public:
  using Fetch = std::function<std::string(const std::string& code)>;
  explicit NameCache(Fetch fetch) : fetch_(std::move(fetch)) {}
  const std::string& of(std::string_view code);

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  Fetch fetch_;
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> names_;
  const std::pair<const std::string, std::string>* last_ = nullptr;
};

// Appends the member "key":text to an object being written, after a comma
// unless it is the object's first.
void appendTextMember(std::string& out, const char* key, std::string_view text);
// Appends the member "key":amount (two decimals) in the same way.
void appendCentsMember(std::string& out, const char* key, int64_t cents);
// Appends "dr" and "cr" from a signed amount: a debit (amount >= 0) gives
// "dr" = amount, "cr" = 0; a credit "dr" = 0, "cr" = -amount.
void appendDrCr(std::string& out, int64_t cents);

// The line rows of a kind of document (ARD, APD, CHD) as their objects
// show them: the row object, then "acName" and "dr"/"cr" of its amount.
class LineObjects {
 public:
  // `lines` open with its order `tag` (journal code + number); `amount` the
  // field split into "dr" and "cr".
  LineObjects(datastore::Table& lines, const char* tag, const char* table, const char* amount,
              NameCache& account_names);
  // Appends the member ,"items":[...] with the lines of the document whose
  // journal code and number are `journal` and `number` (as stored, at full
  // width), in the order's order.
  void append(std::string& out, std::string_view journal, std::string_view number);

 private:
  datastore::Table& lines_;
  const char* tag_;
  datastore::RecordJson json_;
  int journal_, number_, account_, amount_;
  NameCache& account_names_;
};

// The stored date of the current record's field, the empty date when blank.
process::Date storedDate(const datastore::Table& t, const char* field);

// Whether `needle` occurs in `hay`.
inline bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

// "yyyy-mm-dd" text as list filters use it: "" stays "" (no bound); other
// text that is no date bounds with the empty date (before every date).
std::string dateBoundDigits(const std::string& text);

// A list request of documents: "by", "start" and "voucherCode" (trimmed and
// upper-cased), "backward", "includesDeleted", "includesPaid", "limit" and
// "filters".
struct DocumentListRequest {
  std::string by = "journalCode";
  std::string start, voucher_code;
  bool backward = false, includes_deleted = false, includes_paid = true;
  size_t limit = 0;  // 0: no limit
  process::Value filters;

  // The filter's text upper-cased ("" when absent or null). Raises ("API",
  // 2) for a value that is not text.
  std::string filter(const char* key) const;
};

// Reads a list request; a body that is not a map reads as an empty one.
// Raises ("API", 2, "Invalid request") for keys of the wrong kind (a "start"
// may be a number: a record number).
DocumentListRequest readDocumentListRequest(const process::Value& body);

// The filters every list of documents applies to its header rows: the
// journal ("start" when listing by "journalCode") and "voucherCode", each
// contained in the upper-cased field, "from"/"to" on TXDATE and
// "reference" contained in the upper-cased REF.
class ListFilters {
 public:
  ListFilters(const DocumentListRequest& r, const datastore::Table& t);
  // Whether the current record of the table passes them.
  bool pass(const datastore::Table& t) const;

 private:
  std::string journal_, voucher_, from_, to_, reference_;
  bool from_given_, to_given_;
  int journal_pos_, voucher_pos_, date_pos_, reference_pos_;
};

// Whether `filter` occurs in the upper-cased field at `pos` of the current
// record; an empty filter passes every record.
bool fieldContains(const datastore::Table& t, int pos, const std::string& filter);

// Puts the document table `t` where a list walk begins. By "journalCode":
// order `seq_tag`; a voucher code of digits is first sought exactly as
// journal (padded) + code filled with "0" to 10, else journal + code is
// sought softly. By `party_key` (when given): order `party_tag`, "start"
// sought softly. By "" or "_recordNo": record order, "start" a record number
// (0: first record, or last walking backward). Any other "by" walks the
// record order from either end. An empty "start" walking backward starts
// at the last record of the order.
void positionDocuments(datastore::Table& t, const DocumentListRequest& r, const char* seq_tag,
                       const char* party_key, const char* party_tag);

// Whether the walk of `t` stands on a record: not past either end.
bool walkOn(const datastore::Table& t);
// Whether the current record takes part in a list: not one marked deleted
// (reached by its number) while deleted records are hidden.
bool listable(const datastore::Table& t);

}  // namespace transactions
