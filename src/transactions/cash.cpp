#include "transactions/cash.h"

#include <vector>

#include "datastore/catalogue.h"
#include "process/clock.h"
#include "process/errors.h"
#include "process/text.h"
#include "transactions/document_books.h"
#include "transactions/gl_rows.h"
#include "transactions/request_values.h"

namespace transactions {

namespace {

namespace ds = datastore;
namespace f = datastore::field;
using ds::Table;
using process::Value;

constexpr DocumentTables kCash{ds::table::CH, ds::table::CHD, ds::tag::CHSEQ, ds::tag::CHDSEQ};
constexpr size_t kChequeWidth = 20;

// One application line to be written.
struct Application {
  std::string inv_no, account, reference;
  int64_t applied = 0;
  int64_t discounted = 0;
};

// A cash request, read and checked before anything is opened.
struct PendingCash {
  std::string journal, number;
  process::Date date;
  std::string tx_type, party_type, party, account, type, cheque, reference;
  int64_t cents = 0;
  std::vector<Application> lines;
};

PendingCash readCash(const Value& body) {
  if (!body.isMap()) process::raise(process::kInvalidRequest);
  PendingCash c;
  c.journal = namingCode(body, "journalCode");
  c.number = namingCode(body, "voucherCode");
  c.cents = drCrCents(body);
  const Value& items = body.get("items");
  if (!items.isNull() && !items.isList()) process::raise(process::kInvalidRequest);
  int64_t total = c.cents;
  if (items.isList()) {
    for (const Value& item : items.asList()) {
      if (!item.isMap()) process::raise(process::kInvalidRequest);
      for (const char* key : {"acCode", "dr", "cr", "invNo"})
        if (!item.has(key)) process::raise(process::kInvalidRequest);
      Application a{codeValue(item, "invNo", kInvoiceWidth), codeValue(item, "acCode", kAccountWidth),
                    textValue(item, "reference"), drCrCents(item), amountCents(item, "discounted")};
      total += a.applied;
      bool text_only = a.account == "C" && !process::trimBlanks(textValue(item, "description")).empty();
      // A line that only grants a discount still takes it off the invoice.
      if (a.applied != 0 || a.discounted != 0 || text_only) c.lines.push_back(std::move(a));
    }
  }
  if (total != 0) process::raise(process::kOutOfBalance);
  c.tx_type = codeValue(body, "txType", 1);
  c.party_type = codeValue(body, "partyType", 1);
  c.party = codeValue(body, "partyCode", kPartyWidth);
  c.account = codeValue(body, "acCode", kAccountWidth);
  c.type = codeValue(body, "type", 1);
  c.cheque = codeValue(body, "cheque", kChequeWidth);
  c.reference = textValue(body, "reference");
  c.date = dateValue(body, "txDate", process::TODAY(), false);
  return c;
}

// The tables a cash request reads or writes.
struct Books {
  explicit Books(const std::string& env_id) : tables(env_id) {}
  OpenTables tables;

  Table& header() { return tables.withAllIndexes(ds::table::CH); }
  Table& detail() { return tables.withAllIndexes(ds::table::CHD); }
  Table& gl() { return tables.withAllIndexes(ds::table::GLCUTRN); }
  Table& chart() { return tables.withIndex(ds::table::GLMAST, ds::tag::GLMAST); }
  // Customers for party type "C", vendors for any other.
  Table& parties(const std::string& party_type) {
    const char* table = party_type == "C" ? ds::table::CUST : ds::table::VEND;
    return tables.withIndex(table, table);
  }
};

// The party's name followed, when `number` is not empty, by "-" and it: the
// description of a cash document's GL rows.
std::string glDescription(const std::string& party_name, const std::string& number) {
  return number.empty() ? party_name : party_name + "-" + number;
}

uint32_t appendCash(Books& b, ds::AtomicWrite& write, const PendingCash& c) {
  Table& hdr = b.header();
  Table& det = b.detail();
  Value row = Value::map();
  row.set("journalCode", c.journal);
  row.set("voucherCode", c.number);
  row.set("txDate", c.date.toIso());
  row.set("txType", c.tx_type);
  row.set("partyType", c.party_type);
  row.set("partyCode", c.party);
  row.set("acCode", c.account);
  row.set("type", c.type);
  row.set("cheque", c.cheque);
  row.set("amount", centsValue(c.cents));
  row.set("reference", c.reference);
  if (!write.append(hdr)) process::raise(process::kLockFailed);
  ds::HASHTORECORD(hdr, row, fieldMapOf(ds::table::CH));
  uint32_t written = hdr.recNo();
  std::string name = partyName(b.parties(c.party_type), c.party);
  GlDocument posting{c.journal, c.number, c.date, process::trimBlanks(hdr.getString(f::REF)),
                     c.tx_type == "D" ? "R" : "P"};
  std::vector<GlPosting> rows{{c.account, glDescription(name, c.cheque), c.cents}};
  for (const Application& a : c.lines) {
    Value line = Value::map();
    line.set("journalCode", c.journal);
    line.set("voucherCode", c.number);
    line.set("partyType", c.party_type);
    line.set("partyCode", c.party);
    line.set("invNo", a.inv_no);
    line.set("acCode", a.account);
    line.set("applied", centsValue(a.applied));
    line.set("discounted", centsValue(a.discounted));
    line.set("reference", a.reference);
    if (!write.append(det)) process::raise(process::kLockFailed);
    ds::HASHTORECORD(det, line, fieldMapOf(ds::table::CHD));
    rows.push_back({a.account, glDescription(name, a.inv_no), a.applied});
  }
  appendGlRows(write, b.gl(), posting, rows);
  return written;
}

Value cashObject(Books& b, uint32_t recno) {
  Table& hdr = b.header();
  hdr.goTo(recno);
  Value doc = ds::RECORDTOHASH(hdr, fieldMapOf(ds::table::CH));
  std::string journal = hdr.getString(f::JRNCODE), number = hdr.getString(f::VOUCHER);
  int64_t cents = toCents(hdr.getNumber(f::AMOUNT));
  doc.set("acName", accountName(b.chart(), doc.get("acCode").asText()));
  doc.set("partyName", partyName(b.parties(doc.get("partyType").asText()), doc.get("partyCode").asText()));
  setDrCr(doc, cents);
  Value items = Value::list();
  Table& det = b.detail();
  for (uint32_t r : rowsOf(det, ds::tag::CHDSEQ, f::JRNCODE, f::VOUCHER, journal, number)) {
    det.goTo(r);
    Value line = ds::RECORDTOHASH(det, fieldMapOf(ds::table::CHD));
    line.set("acName", accountName(b.chart(), line.get("acCode").asText()));
    setDrCr(line, toCents(det.getNumber(f::APPLIED)));
    items.asList().push(line);
  }
  doc.set("items", items);
  return doc;
}

}  // namespace

Value cashGet(const std::string& env_id, const std::string& journal_in, const std::string& number_in) {
  std::string journal = process::trimBlanks(journal_in), number = process::trimBlanks(number_in);
  refuseUnknownCodes(journal, number);
  ds::ReadGuard consistent(env_id);
  Books b(env_id);
  std::vector<uint32_t> rows = rowsOf(b.header(), ds::tag::CHSEQ, f::JRNCODE, f::VOUCHER, journal, number);
  if (rows.empty()) process::raise(process::kNotFound);
  return cashObject(b, rows.front());
}

Value cashAdd(const std::string& env_id, const Value& body) {
  PendingCash c = readCash(body);
  c.journal = process::upperAscii(c.journal);
  c.number = process::upperAscii(c.number);
  if (c.journal.empty()) process::raise(process::kJournalEmpty);
  if (c.journal.size() > kJournalWidth || c.number.size() > kVoucherWidth) process::raise(process::kInvalidRequest);
  checkLockDate(env_id, c.date);
  Books b(env_id);
  uint32_t written =
      writeNewDocument(b.tables, kCash, c.journal, c.number, [&](ds::AtomicWrite& write, const std::string& number) {
        c.number = number;
        return appendCash(b, write, c);
      });
  return cashObject(b, written);
}

Value cashUpdate(const std::string& env_id, const Value& body) {
  PendingCash c = readCash(body);
  Books b(env_id);
  uint32_t written = replaceDocument(b.tables, kCash, c.journal, c.number, c.date,
                                     [&](ds::AtomicWrite& write, const std::string&) { return appendCash(b, write, c); });
  return cashObject(b, written);
}

void cashDelete(const std::string& env_id, const std::string& journal, const std::string& number) {
  Books b(env_id);
  deleteDocument(b.tables, kCash, process::trimBlanks(journal), process::trimBlanks(number));
}

Value cashList(const std::string& env_id, const Value& body) {
  DocumentListRequest r = readDocumentListRequest(body);
  std::string from = dateBoundDigits(r.filter("from")), to = dateBoundDigits(r.filter("to"));
  bool from_given = !r.filter("from").empty(), to_given = !r.filter("to").empty();
  std::string reference = r.filter("reference"), party = r.filter("party"), type = r.filter("type");
  std::string desc = r.filter("desc");
  std::string journal_filter = r.by == "journalCode" ? r.start : "";

  ds::DeletedRecordsScope visibility(!r.includes_deleted);
  ds::ReadGuard consistent(env_id);
  Books b(env_id);
  Table& hdr = b.header();
  b.detail(), b.chart(), b.parties("C"), b.parties("V");
  positionDocuments(hdr, r, ds::tag::CHSEQ, nullptr, nullptr);
  int step = r.backward ? -1 : 1;
  Value out = Value::list();
  for (; walkOn(hdr) && (r.limit == 0 || out.asList().size() < r.limit); hdr.skip(step)) {
    if (!listable(hdr)) continue;
    std::string date = hdr.getDate(f::TXDATE);
    bool deposit = contains(process::upperAscii(hdr.getString(f::TXTYPE)), "D");
    if ((!journal_filter.empty() && !contains(process::upperAscii(hdr.getString(f::JRNCODE)), journal_filter)) ||
        (!r.voucher_code.empty() && !contains(process::upperAscii(hdr.getString(f::VOUCHER)), r.voucher_code)) ||
        (from_given && date < from) || (to_given && date > to) ||
        (!reference.empty() && !contains(process::upperAscii(hdr.getString(f::REF)), reference)) ||
        (!party.empty() && !contains(process::upperAscii(hdr.getString(f::PARTYCODE)), party)) ||
        (type == "R" && !deposit) || (type == "P" && deposit))
      continue;
    // The description a cash document shows in the ledger is its party's name.
    if (!desc.empty()) {
      std::string party_type = process::trimBlanks(hdr.getString(f::PARTYTYPE));
      std::string name = partyName(b.parties(party_type), process::trimBlanks(hdr.getString(f::PARTYCODE)));
      if (!contains(process::upperAscii(name), desc)) continue;
    }
    uint32_t recno = hdr.recNo();
    out.asList().push(cashObject(b, recno));
    hdr.goTo(recno);
  }
  return out;
}

}  // namespace transactions
