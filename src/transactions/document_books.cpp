#include "transactions/document_books.h"

#include <mutex>

#include "datastore/catalogue.h"
#include "datastore/environments.h"
#include "masterdata/numbering.h"
#include "process/errors.h"
#include "process/json.h"
#include "process/shared_registry.h"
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

constexpr const char* kCounterType = "J";

// The tables whose numbers share a journal's number space, each with its
// order by journal code and number.
struct NumberSpace {
  const char* table;
  const char* tag;
};
constexpr NumberSpace kDocumentSpaces[] = {
    {ds::table::AR, ds::tag::ARSEQ}, {ds::table::AP, ds::tag::APSEQ}, {ds::table::CH, ds::tag::CHSEQ}};

}  // namespace

std::shared_ptr<std::shared_mutex> journalWriters(const std::string& env_id, const std::string& journal) {
  static process::SharedRegistry<std::shared_mutex, std::string> writers;
  return writers.get(env_id + '\n' + journal);
}

OpenTables::~OpenTables() {
  while (!open_.empty()) open_.pop_back();
}

OpenTables::Open* OpenTables::find(const char* table) {
  for (Open& o : open_)
    if (o.name == table) return &o;
  return nullptr;
}

OpenTables::Open& OpenTables::open(const char* table) {
  if (Open* o = find(table)) return *o;
  auto guard = std::make_unique<ds::TableGuard>(ds::ENVOPENDB(env_id_, table, table));
  Table* t = &guard->table();
  open_.push_back({table, std::move(guard), t, false});
  return open_.back();
}

Table& OpenTables::withAllIndexes(const char* table) {
  Open& o = open(table);
  // A table opened for reading in one order before needs every index to be written.
  if (!o.all_indexes) ds::ENVOPENALLINDEX(*o.table, env_id_, table);
  o.all_indexes = true;
  return *o.table;
}

Table& OpenTables::withIndex(const char* table, const char* tag) {
  Table& t = *open(table).table;
  if (t.setOrder(tag) == 0) {
    ds::ENVSETINDEX(t, env_id_, tag);
    t.setOrder(tag);
  }
  return t;
}

Table& OpenTables::counters() {
  if (Open* o = find(ds::table::NUM)) return *o->table;
  auto guard = std::make_unique<ds::TableGuard>(masterdata::openCounters(env_id_));
  Table* t = &guard->table();
  open_.push_back({ds::table::NUM, std::move(guard), t, false});
  return *t;
}

const Value& fieldMapOf(const char* table) {
  static const std::map<std::string, Value> maps = [] {
    std::map<std::string, Value> m;
    for (const char* t : {ds::table::AR, ds::table::ARD, ds::table::AP, ds::table::APD, ds::table::CH, ds::table::CHD})
      m.emplace(t, ds::defaultFieldMap(t));
    return m;
  }();
  return maps.at(table);
}

std::string documentKey(const std::string& journal, const std::string& number) {
  return process::fitWidth(journal, kJournalWidth) + process::fitWidth(number, kVoucherWidth);
}

std::vector<uint32_t> rowsOf(Table& t, const char* tag, const char* journal_field, const char* number_field,
                             const std::string& journal, const std::string& number) {
  std::vector<uint32_t> rows;
  if (journal.size() > kJournalWidth || number.size() > kVoucherWidth) return rows;
  t.setOrder(tag);
  std::string key = documentKey(journal, number);
  for (t.seek(key); !t.eof() && t.getString(journal_field) + t.getString(number_field) == key; t.skip())
    rows.push_back(t.recNo());
  return rows;
}

std::vector<uint32_t> glRowsOf(Table& glcutrn, const std::string& journal, const std::string& number) {
  return rowsOf(glcutrn, ds::tag::GLCUSEQ, f::JJRNCODE, f::JVOUCHER, journal, number);
}

bool documentUsesNumber(OpenTables& tables, const std::string& journal, const std::string& number) {
  std::string key = documentKey(journal, number);
  for (const NumberSpace& space : kDocumentSpaces)
    if (tables.withIndex(space.table, space.tag).seek(key)) return true;
  return false;
}

bool journalNumberInUse(OpenTables& tables, const std::string& journal, const std::string& number) {
  return tables.withIndex(ds::table::GLCUTRN, ds::tag::GLCUSEQ).seek(documentKey(journal, number)) ||
         documentUsesNumber(tables, journal, number);
}

std::string documentNumber(OpenTables& tables, const std::string& journal, const std::string& sent) {
  if (!sent.empty()) {
    if (journalNumberInUse(tables, journal, sent)) process::raise(process::kAlreadyExists);
    return sent;
  }
  Table& num = tables.counters();
  std::string number;
  do {
    number = masterdata::documentNumber(masterdata::NUMGETNEXT(num, kCounterType, journal));
  } while (journalNumberInUse(tables, journal, number));
  return number;
}

void newDocumentCodes(const std::string& env_id, DocumentFrame& frame, const process::Date& date) {
  frame.journal = process::upperAscii(frame.journal);
  frame.number = process::upperAscii(frame.number);
  if (frame.journal.empty()) process::raise(process::kJournalEmpty);
  if (frame.journal.size() > kJournalWidth || frame.number.size() > kVoucherWidth)
    process::raise(process::kInvalidRequest);
  checkLockDate(env_id, date);
}

void refuseUnknownCodes(const std::string& journal, const std::string& number) {
  if (journal.size() > kJournalWidth || number.size() > kVoucherWidth) process::raise(process::kNotFound);
}

uint32_t writeNewDocument(OpenTables& tables, const DocumentTables& kind, const std::string& journal,
                          std::string& number, const AppendDocument& append) {
  Table& hdr = tables.withAllIndexes(kind.header);
  Table& det = tables.withAllIndexes(kind.detail);
  Table& gl = tables.withAllIndexes(ds::table::GLCUTRN);
  auto writers = journalWriters(tables.envId(), journal);
  std::shared_lock<std::shared_mutex> allocating(*writers, std::defer_lock);
  std::unique_lock<std::shared_mutex> sent(*writers, std::defer_lock);
  if (number.empty()) allocating.lock();
  else sent.lock();
  number = documentNumber(tables, journal, number);
  ds::AtomicWrite write(tables.envId());
  uint32_t header = append(write, number);
  write.commit();
  // The appends hold their new records' locks until here.
  for (Table* t : {&hdr, &det, &gl}) t->unlock();
  return header;
}

namespace {

// Removes the document's rows as part of `write`; the caller holds the file
// locks. Answers the stored header rows (empty: no such document).
std::vector<uint32_t> removeDocument(ds::AtomicWrite& write, OpenTables& tables, const DocumentTables& kind,
                                     const std::string& journal, const std::string& number) {
  Table& hdr = tables.withAllIndexes(kind.header);
  Table& det = tables.withAllIndexes(kind.detail);
  Table& gl = tables.withAllIndexes(ds::table::GLCUTRN);
  std::vector<uint32_t> header = rowsOf(hdr, kind.header_tag, f::JRNCODE, f::VOUCHER, journal, number);
  if (header.empty()) return header;
  for (uint32_t r : header) write.remove(hdr, r);
  for (uint32_t r : rowsOf(det, kind.detail_tag, f::JRNCODE, f::VOUCHER, journal, number)) write.remove(det, r);
  // Every GL row of the codes goes, whoever wrote it.
  for (uint32_t r : glRowsOf(gl, journal, number)) write.remove(gl, r);
  return header;
}

// What replace and delete share: the locks, the stored document, the lock
// date tests, the removal; `append` (when given) adds the new rows.
uint32_t rewriteDocument(OpenTables& tables, const DocumentTables& kind, const std::string& journal,
                         const std::string& number, const process::Date* new_date, const AppendDocument* append) {
  refuseUnknownCodes(journal, number);
  Table& hdr = tables.withAllIndexes(kind.header);
  Table& det = tables.withAllIndexes(kind.detail);
  Table& gl = tables.withAllIndexes(ds::table::GLCUTRN);
  auto writers = journalWriters(tables.envId(), journal);
  std::unique_lock<std::shared_mutex> exclusive(*writers);
  // Every row of the document is held before the first one changes.
  ds::FileLock hdr_lock(hdr), det_lock(det), gl_lock(gl);
  ds::AtomicWrite write(tables.envId());
  std::vector<uint32_t> stored = removeDocument(write, tables, kind, journal, number);
  if (stored.empty()) process::raise(process::kNotFound);
  if (new_date) checkLockDate(tables.envId(), *new_date);
  hdr.goTo(stored.front());
  checkLockDate(tables.envId(), storedDate(hdr, f::TXDATE));
  uint32_t header = append ? (*append)(write, number) : 0;
  write.commit();
  return header;
}

}  // namespace

uint32_t replaceDocument(OpenTables& tables, const DocumentTables& kind, const std::string& journal,
                         const std::string& number, const process::Date& new_date, const AppendDocument& append) {
  return rewriteDocument(tables, kind, journal, number, &new_date, &append);
}

void deleteDocument(OpenTables& tables, const DocumentTables& kind, const std::string& journal,
                    const std::string& number) {
  rewriteDocument(tables, kind, journal, number, nullptr, nullptr);
}

void appendGlRows(ds::AtomicWrite& write, Table& glcutrn, const GlDocument& doc, const std::vector<GlPosting>& rows) {
  for (const GlPosting& p : rows) {
    Value row = Value::map();
    row.set("acCode", p.account);
    row.set("txDate", doc.date.toIso());
    row.set("journalCode", doc.journal);
    row.set("voucherCode", doc.number);
    row.set("description1", p.description);
    row.set("balance", Value::number(static_cast<double>(p.cents) / 100.0, 2));
    row.set("seq", Value::integer(0));
    row.set("base", Value::integer(1));
    row.set("exRate", Value::integer(1));
    row.set("fBalance", Value::number(static_cast<double>(p.cents) / 100.0, 2));
    row.set("type", doc.type);
    row.set("reference", doc.reference);
    if (!write.append(glcutrn)) process::raise(process::kLockFailed);
    ds::HASHTORECORD(glcutrn, row, glRowWriteMap());
  }
}

std::string partyName(Table& parties, const std::string& code) {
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
  std::string key = documentKey(std::string(journal), std::string(number));
  bool first = true;
  for (lines_.seek(key); !lines_.eof(); lines_.skip()) {
    std::string_view j = lines_.rawViewAt(journal_), n = lines_.rawViewAt(number_);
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
  return process::Date::parse(t.getDate(field)).value_or(process::Date{});
}

std::string dateBoundDigits(const std::string& text) {
  if (text.empty()) return "";
  return process::Date::parse(text).value_or(process::Date{}).toDigits();
}

std::string DocumentListRequest::filter(const char* key) const {
  return process::upperAscii(textValue(filters, key));
}

DocumentListRequest readDocumentListRequest(const Value& body_in) {
  Value body = body_in.isMap() ? body_in : Value::map();
  DocumentListRequest r;
  if (!body.get("by").isNull()) r.by = textValue(body, "by");
  const Value& start = body.get("start");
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
    if ((from_given_ && date < from_) || (to_given_ && date > to_)) return false;
  }
  return fieldContains(t, reference_pos_, reference_);
}

bool fieldContains(const Table& t, int pos, const std::string& filter) {
  return filter.empty() || contains(process::upperAscii(t.rawViewAt(pos)), filter);
}

void positionDocuments(Table& t, const DocumentListRequest& r, const char* seq_tag, const char* party_key,
                       const char* party_tag) {
  if (r.by == "journalCode") {
    t.setOrder(seq_tag);
    std::string journal = process::fitWidth(r.start, kJournalWidth);
    bool found = false;
    if (process::ISNUM(r.voucher_code) && r.voucher_code.size() <= kVoucherWidth)
      found = t.seek(journal + std::string(kVoucherWidth - r.voucher_code.size(), '0') + r.voucher_code);
    if (!found) t.seek(journal + r.voucher_code, true);
  } else if (party_key && r.by == party_key) {
    t.setOrder(party_tag);
    t.seek(r.start, true);
  } else {
    t.setOrder(0);
    bool by_number = r.by.empty() || r.by == ds::kRecordNoKey;
    uint32_t n = by_number && process::ISNUM(r.start) && r.start.size() <= 9
                     ? static_cast<uint32_t>(std::stoul("0" + process::trimBlanks(r.start)))
                     : 0;
    if (n > 0) t.goTo(n);
    else if (r.backward) t.goBottom();
    else t.goTop();
    return;
  }
  if (r.start.empty() && r.backward) t.goBottom();
}

bool walkOn(const Table& t) { return !t.eof() && !t.bof(); }

bool listable(const Table& t) { return !(ds::deletedHidden() && t.deleted()); }

}  // namespace transactions
