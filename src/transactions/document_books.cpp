/*
 * Shared machinery for receivable, payable and cash documents. Writes go through a Journal: new
 * documents have their accounts tested against the posting rules before a number is taken, and
 * replace and delete share one routine that locks, finds the stored header, tests lock dates,
 * removes the old rows, appends any new ones and commits once. Reads write JSON text straight into
 * the answer, with NameCache keeping looked-up names and LineObjects walking a document's lines by
 * its order key. List helpers read the request, position the header table and test each row
 * against the filters.
 */
#include "transactions/document_books.h"

#include "datastore/catalogue.h"
#include "datastore/environments.h"
#include "process/errors.h"
#include "process/json.h"
#include "process/text.h"
#include "process/utils.h"
#include "transactions/gl_rows.h"
#include "transactions/request_values.h"

namespace transactions {

namespace {

namespace ds = datastore;
namespace f = datastore::field;
using ds::Table;
using process::Value;

}  // namespace

const Value& fieldMapOf(const char* table) {
  // Built once, on first use, by the function-local static; at() throws std::out_of_range for any
  // table outside the six listed.
  static const std::map<std::string, Value> maps = [] {
    std::map<std::string, Value> m;
    for (const char* t : {ds::table::AR, ds::table::ARD, ds::table::AP, ds::table::APD, ds::table::CH, ds::table::CHD})
      m.emplace(t, ds::defaultFieldMap(t));
    return m;
  }();
  return maps.at(table);
}

void newDocumentCodes(const std::string& env_id, DocumentFrame& frame, const process::Date& date) {
  // Codes are upper-cased before the width test, so the width is measured on the stored form; an
  // empty number passes here and is allocated later by takeNumber.
  frame.journal = process::upperAscii(frame.journal);
  frame.number = process::upperAscii(frame.number);
  if (frame.journal.empty()) process::raise(process::kJournalEmpty);
  if (frame.journal.size() > kJournalWidth || frame.number.size() > kVoucherWidth)
    process::raise(process::kInvalidRequest);
  checkLockDate(env_id, date);
}

void refuseUnknownCodes(const std::string& journal, const std::string& number) {
  // A code wider than its field cannot match a stored, width-fitted field, so the answer is known
  // before any table is opened.
  if (journal.size() > kJournalWidth || number.size() > kVoucherWidth) process::raise(process::kNotFound);
}

uint32_t writeNewDocument(Journal& journal, const DocumentTables& kind, std::string& number,
                          const std::vector<std::string>& accounts, const AppendDocument& append) {
  // A refused line must not cost the journal a number.
  for (const std::string& a : accounts) journal.requirePostable(a);
  // The number is taken only after every account has passed and the header, detail and GL tables
  // are open; append and commit then make a single write.
  journal.tables().withAllIndexes(kind.header);
  journal.tables().withAllIndexes(kind.detail);
  journal.gl();
  number = journal.takeNumber(number);
  uint32_t header = append(journal, number);
  journal.commit();
  return header;
}

namespace {

// What replace and delete share: the locks, the stored document, the lock
// date tests, the posting rules on `accounts`, the removal; `append` (when
// given) adds the new rows.
uint32_t rewriteDocument(Journal& journal, const DocumentTables& kind, const std::string& number,
                         const process::Date* new_date, const std::vector<std::string>& accounts,
                         const AppendDocument* append) {
  const std::string& code = journal.code();
  // Checked before the exclusive lock, so over-wide codes never take it.
  refuseUnknownCodes(code, number);
  Table& hdr = journal.tables().withAllIndexes(kind.header);
  Table& det = journal.tables().withAllIndexes(kind.detail);
  Table& gl = journal.gl();
  journal.lockExclusive();
  // Every row of the document is held before the first one changes.
  for (const char* t : {kind.header, kind.detail, ds::table::GLCUTRN}) journal.holdTable(t);
  // Every header row with these codes is collected and removed below; only the first supplies the
  // stored date.
  std::vector<uint32_t> stored = rowsOf(hdr, kind.header_tag, f::JRNCODE, f::VOUCHER, code, number);
  if (stored.empty()) process::raise(process::kNotFound);
  // Both dates must be unlocked, so a document can be moved neither into nor out of a locked
  // period.
  if (new_date) checkLockDate(journal.envId(), *new_date);
  hdr.goTo(stored.front());
  checkLockDate(journal.envId(), storedDate(hdr, f::TXDATE));
  for (const std::string& a : accounts) journal.requirePostable(a);
  journal.remove(kind.header, stored);
  journal.remove(kind.detail, rowsOf(det, kind.detail_tag, f::JRNCODE, f::VOUCHER, code, number));
  // Every GL row of the codes goes, whoever wrote it.
  journal.remove(ds::table::GLCUTRN, glRowsOf(gl, code, number));
  // Delete passes no append and answers 0.
  uint32_t header = append ? (*append)(journal, number) : 0;
  journal.commit();
  return header;
}

}  // namespace

uint32_t replaceDocument(Journal& journal, const DocumentTables& kind, const std::string& number,
                         const process::Date& new_date, const std::vector<std::string>& accounts,
                         const AppendDocument& append) {
  return rewriteDocument(journal, kind, number, &new_date, accounts, &append);
}

void deleteDocument(Journal& journal, const DocumentTables& kind, const std::string& number) {
  rewriteDocument(journal, kind, number, nullptr, {}, nullptr);
}

void postedAccount(std::vector<std::string>& accounts, const std::string& account, int64_t cents) {
  // A text-only row (no account, amount 0) is skipped; a row with an amount but no account still
  // adds "", so the posting rules see it.
  if (!account.empty() || cents != 0) accounts.push_back(account);
}

void appendGlRows(Journal& journal, const GlDocument& doc, const std::vector<GlPosting>& rows) {
  for (const GlPosting& p : rows) {
    GlRow row;
    row.account = p.account;
    row.date = doc.date;
    row.journal = doc.journal;
    row.number = doc.number;
    row.description1 = p.description;
    // Cents become two-decimal money, e.g. -12345 gives -123.45, written to both balance and
    // fbalance.
    row.balance = row.fbalance = process::Number{static_cast<double>(p.cents) / 100.0, 2};
    row.type = doc.type;
    row.reference = doc.reference;
    journal.post(row);
  }
}

std::string partyName(Table& parties, const std::string& code) {
  // fitWidth pads the code to the index's key width before seeking; an over-wide code answers ""
  // without a seek.
  if (code.size() > kPartyWidth || !parties.seek(process::fitWidth(code, kPartyWidth))) return "";
  return process::trimBlanks(parties.getString(f::NAME));
}

const std::string& NameCache::of(std::string_view code) {
  // Lines of one document mostly name the account before them again.
  if (last_ && last_->first == code) return last_->second;
  auto it = names_.find(code);
  if (it == names_.end()) {
    std::string key(code);
    it = names_.emplace(key, fetch_(key)).first;
  }
  last_ = &*it;
  return it->second;
}

namespace {

void appendMemberKey(std::string& out, const char* key) {
  // No comma when the text just opened an object, which relies on appendOpen leaving '{' as the
  // last character.
  if (out.empty() || out.back() != '{') out += ',';
  out += '"';
  out += key;
  out += "\":";
}

}  // namespace

void appendTextMember(std::string& out, const char* key, std::string_view text) {
  appendMemberKey(out, key);
  process::appendJsonText(out, text);
}

void appendCentsMember(std::string& out, const char* key, int64_t cents) {
  appendMemberKey(out, key);
  process::appendNumber(out, process::Number{static_cast<double>(cents) / 100.0, 2});
}

void appendDrCr(std::string& out, int64_t cents) {
  // For example, -250 gives "dr":0.00 and "cr":2.50; 0 gives zeros in both.
  appendCentsMember(out, "dr", cents >= 0 ? cents : 0);
  appendCentsMember(out, "cr", cents >= 0 ? 0 : -cents);
}

LineObjects::LineObjects(Table& lines, const char* tag, const char* table, const char* amount,
                         NameCache& account_names)
    : lines_(lines),
      tag_(tag),
      json_(lines, fieldMapOf(table)),
      journal_(lines.fieldPos(f::JRNCODE)),
      number_(lines.fieldPos(f::VOUCHER)),
      account_(lines.fieldPos(f::ACCT)),
      amount_(lines.fieldPos(amount)),
      account_names_(account_names) {}

void LineObjects::append(std::string& out, std::string_view journal, std::string_view number) {
  out += ",\"items\":[";
  lines_.setOrder(tag_);
  // The key is built from the codes as stored at full width, so a line matches only when its
  // journal and voucher fields, placed side by side, equal the key exactly.
  std::string key = documentKey(std::string(journal), std::string(number));
  bool first = true;
  for (lines_.seek(key); !lines_.eof(); lines_.skip()) {
    std::string_view j = lines_.rawViewAt(journal_), n = lines_.rawViewAt(number_);
    // The walk is in key order, so the first line of another document ends it; the length test
    // also rejects a longer key that begins with this one.
    if (j.size() + n.size() != key.size() || key.compare(0, j.size(), j) != 0 || key.compare(j.size(), n.size(), n) != 0)
      break;
    if (!first) out += ',';
    first = false;
    json_.appendOpen(out);
    appendTextMember(out, "acName", account_names_.of(process::trimBlanksView(lines_.rawViewAt(account_))));
    appendDrCr(out, toCents(lines_.getNumberAt(amount_)));
    out += '}';
  }
  out += ']';
}

process::Date storedDate(const Table& t, const char* field) {
  // A blank or unparseable stored date reads as the empty date rather than raising.
  return process::Date::parse(t.getDate(field)).value_or(process::Date{});
}

std::string dateBoundDigits(const std::string& text) {
  if (text.empty()) return "";
  // Unparseable text becomes the empty date's digits, so "from" lets every date through and "to"
  // lets through none but the empty date.
  return process::Date::parse(text).value_or(process::Date{}).toDigits();
}

std::string DocumentListRequest::filter(const char* key) const {
  return process::upperAscii(textValue(filters, key));
}

DocumentListRequest readDocumentListRequest(const Value& body_in) {
  // A body that is not a map is read as an empty one, so every field keeps its default.
  Value body = body_in.isMap() ? body_in : Value::map();
  DocumentListRequest r;
  if (!body.get("by").isNull()) r.by = textValue(body, "by");
  const Value& start = body.get("start");
  // A numeric start is kept as its trimmed text so that positionDocuments can read it as a record
  // number.
  if (start.isNumber()) r.start = process::NTRIM(start.asNumber());
  else r.start = process::upperAscii(process::trimBlanks(textValue(body, "start")));
  r.voucher_code = process::upperAscii(process::trimBlanks(textValue(body, "voucherCode")));
  r.backward = flagValue(body, "backward", false);
  r.includes_deleted = flagValue(body, "includesDeleted", false);
  r.includes_paid = flagValue(body, "includesPaid", true);
  r.limit = limitValue(body, "limit");
  r.filters = mapValue(body, "filters");
  return r;
}

ListFilters::ListFilters(const DocumentListRequest& r, const Table& t)
    : journal_(r.by == "journalCode" ? r.start : ""),
      voucher_(r.voucher_code),
      from_(dateBoundDigits(r.filter("from"))),
      to_(dateBoundDigits(r.filter("to"))),
      reference_(r.filter("reference")),
      from_given_(!r.filter("from").empty()),
      to_given_(!r.filter("to").empty()),
      journal_pos_(t.fieldPos(f::JRNCODE)),
      voucher_pos_(t.fieldPos(f::VOUCHER)),
      date_pos_(t.fieldPos(f::TXDATE)),
      reference_pos_(t.fieldPos(f::REF)) {}

bool ListFilters::pass(const Table& t) const {
  if (!fieldContains(t, journal_pos_, journal_) || !fieldContains(t, voucher_pos_, voucher_)) return false;
  if (from_given_ || to_given_) {
    std::string date = t.getDateAt(date_pos_);
    // Dates are compared as text, and only the bounds that were given are tested.
    if ((from_given_ && date < from_) || (to_given_ && date > to_)) return false;
  }
  return fieldContains(t, reference_pos_, reference_);
}

bool fieldContains(const Table& t, int pos, const std::string& filter) {
  // The field is upper-cased here; filter() has already upper-cased the filter, so the match
  // ignores ASCII case.
  return filter.empty() || contains(process::upperAscii(t.rawViewAt(pos)), filter);
}

void positionDocuments(Table& t, const DocumentListRequest& r, const char* seq_tag, const char* party_key,
                       const char* party_tag) {
  if (r.by == "journalCode") {
    t.setOrder(seq_tag);
    std::string journal = process::fitWidth(r.start, kJournalWidth);
    bool found = false;
    // A numeric voucher such as "42" is first sought zero-filled to the voucher width, the form
    // digit numbers are stored in; otherwise the journal plus the code as sent is sought softly.
    if (process::ISNUM(r.voucher_code) && r.voucher_code.size() <= kVoucherWidth)
      found = t.seek(journal + std::string(kVoucherWidth - r.voucher_code.size(), '0') + r.voucher_code);
    if (!found) t.seek(journal + r.voucher_code, true);
  } else if (party_key && r.by == party_key) {
    t.setOrder(party_tag);
    t.seek(r.start, true);
  } else {
    t.setOrder(0);
    bool by_number = r.by.empty() || r.by == ds::kRecordNoKey;
    // At most nine digits always fit in uint32_t; the leading "0" keeps stoul from failing on an
    // empty trimmed string, which gives 0 and so a start from an end.
    uint32_t n = by_number && process::ISNUM(r.start) && r.start.size() <= 9
                     ? static_cast<uint32_t>(std::stoul("0" + process::trimBlanks(r.start)))
                     : 0;
    if (n > 0) t.goTo(n);
    else if (r.backward) t.goBottom();
    else t.goTop();
    // Returns here because record order has already chosen its end; the test below applies only to
    // indexed orders.
    return;
  }
  // A soft seek of an empty start stands at the first key, so a backward walk is moved to the
  // last.
  if (r.start.empty() && r.backward) t.goBottom();
}

// False once a skip has passed either end, in either direction.
bool walkOn(const Table& t) { return !t.eof() && !t.bof(); }

// A deleted record can still be reached by goTo even when deleted records are hidden, so each one
// is tested here.
bool listable(const Table& t) { return !(ds::deletedHidden() && t.deleted()); }

}  // namespace transactions
