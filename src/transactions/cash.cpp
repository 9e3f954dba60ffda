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
struct PendingCash : DocumentFrame {
  process::Date date;
  std::string tx_type, party_type, party, account, type, cheque, reference;
  std::vector<Application> lines;
};

PendingCash readCash(const Value& body) {
  // Codes are shown in lists and in the ledger: control characters have no
  // place in them.
  process::refuseControlCharacters(
      body, {"journalCode", "voucherCode", "txType", "partyType", "partyCode", "acCode", "type", "cheque"});
  PendingCash c;
  static_cast<DocumentFrame&>(c) = readDocumentFrame(body, {"acCode", "dr", "cr", "invNo"}, [&](const Value& item) {
    process::refuseControlCharacters(item, {"acCode", "invNo"});
    Application a{codeValue(item, "invNo", kInvoiceWidth), codeValue(item, "acCode", kAccountWidth),
                  textValue(item, "reference"), drCrCents(item), amountCents(item, "discounted")};
    int64_t applied = a.applied;
    // A line that only grants a discount still takes it off the invoice.
    if (a.applied != 0 || a.discounted != 0 || textOnlyItem(a.account, item)) c.lines.push_back(std::move(a));
    return applied;
  });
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
// A request that writes names its journal.
struct Books {
  explicit Books(const std::string& env_id, const std::string& journal_code = "")
      : journal(env_id, journal_code),
        tables(journal.tables()),
        account_names([this](const std::string& code) { return accountName(chart(), code); }),
        customer_names([this](const std::string& code) { return partyName(parties("C"), code); }),
        vendor_names([this](const std::string& code) { return partyName(parties("V"), code); }) {}
  Journal journal;
  OpenTables& tables;
  NameCache account_names, customer_names, vendor_names;

  Table& header() { return tables.withAllIndexes(ds::table::CH); }
  Table& detail() { return tables.withAllIndexes(ds::table::CHD); }
  Table& chart() { return tables.withIndex(ds::table::GLMAST, ds::tag::GLMAST); }
  // Customers for party type "C", vendors for any other.
  Table& parties(std::string_view party_type) {
    const char* table = party_type == "C" ? ds::table::CUST : ds::table::VEND;
    return tables.withIndex(table, table);
  }
  // The trimmed name of the party of the (trimmed) type and code.
  const std::string& partyNameOf(std::string_view party_type, std::string_view code) {
    return (party_type == "C" ? customer_names : vendor_names).of(code);
  }
};

// Writes cash document objects: the row object, "acName", "partyName",
// "dr", "cr" and "items" (the applications).
class CashObjects {
 public:
  explicit CashObjects(Books& b)
      : b_(b),
        hdr_(b.header()),
        json_(hdr_, fieldMapOf(ds::table::CH)),
        lines_(b.detail(), ds::tag::CHDSEQ, ds::table::CHD, f::APPLIED, b.account_names),
        journal_(hdr_.fieldPos(f::JRNCODE)),
        number_(hdr_.fieldPos(f::VOUCHER)),
        account_(hdr_.fieldPos(f::ACCT)),
        amount_(hdr_.fieldPos(f::AMOUNT)) {}

  // The object of the header record the table stands on.
  void append(std::string& out) {
    json_.appendOpen(out);
    appendTextMember(out, "acName", b_.account_names.of(process::trimBlanksView(hdr_.rawViewAt(account_))));
    appendTextMember(out, "partyName", partyName(hdr_));
    appendDrCr(out, toCents(hdr_.getNumberAt(amount_)));
    lines_.append(out, hdr_.rawViewAt(journal_), hdr_.rawViewAt(number_));
    out += '}';
  }

  // The object of header record `recno` as a text of its own.
  std::string of(uint32_t recno) {
    hdr_.goTo(recno);
    std::string out;
    append(out);
    return out;
  }

  // The name of the party of the header record the table stands on.
  const std::string& partyName(const Table& hdr) {
    return b_.partyNameOf(process::trimBlanksView(hdr.rawViewAt(hdr.fieldPos(f::PARTYTYPE))),
                          process::trimBlanksView(hdr.rawViewAt(hdr.fieldPos(f::PARTYCODE))));
  }

 private:
  Books& b_;
  Table& hdr_;
  ds::RecordJson json_;
  LineObjects lines_;
  int journal_, number_, account_, amount_;
};

// The party's name followed, when `number` is not empty, by "-" and it: the
// description of a cash document's GL rows.
std::string glDescription(const std::string& party_name, const std::string& number) {
  return number.empty() ? party_name : party_name + "-" + number;
}

// The accounts a cash document posts to: the bank account and every line's.
std::vector<std::string> postedAccounts(const PendingCash& c) {
  std::vector<std::string> accounts;
  postedAccount(accounts, c.account, c.cents);
  for (const Application& a : c.lines) postedAccount(accounts, a.account, a.applied);
  return accounts;
}

// Appends the document row, its applications and its GL rows through the
// journal; answers the document row's record number.
uint32_t appendCash(Books& b, const PendingCash& c) {
  Journal& journal = b.journal;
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
  Table& hdr = journal.append(ds::table::CH);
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
    Table& det = journal.append(ds::table::CHD);
    ds::HASHTORECORD(det, line, fieldMapOf(ds::table::CHD));
    rows.push_back({a.account, glDescription(name, a.inv_no), a.applied});
  }
  appendGlRows(journal, posting, rows);
  return written;
}

}  // namespace

std::string cashGet(const std::string& env_id, const std::string& journal_in, const std::string& number_in) {
  std::string journal = process::trimBlanks(journal_in), number = process::trimBlanks(number_in);
  refuseUnknownCodes(journal, number);
  ds::ReadGuard consistent(env_id);
  Books b(env_id);
  std::vector<uint32_t> rows = rowsOf(b.header(), ds::tag::CHSEQ, f::JRNCODE, f::VOUCHER, journal, number);
  if (rows.empty()) process::raise(process::kNotFound);
  return CashObjects(b).of(rows.front());
}

std::string cashAdd(const std::string& env_id, const Value& body) {
  PendingCash c = readCash(body);
  newDocumentCodes(env_id, c, c.date);
  Books b(env_id, c.journal);
  uint32_t written = writeNewDocument(b.journal, kCash, c.number, postedAccounts(c), [&](Journal&, const std::string& number) {
    c.number = number;
    return appendCash(b, c);
  });
  return CashObjects(b).of(written);
}

std::string cashUpdate(const std::string& env_id, const Value& body) {
  PendingCash c = readCash(body);
  Books b(env_id, c.journal);
  uint32_t written = replaceDocument(b.journal, kCash, c.number, c.date, postedAccounts(c),
                                     [&](Journal&, const std::string&) { return appendCash(b, c); });
  return CashObjects(b).of(written);
}

void cashDelete(const std::string& env_id, const std::string& journal, const std::string& number) {
  Books b(env_id, process::trimBlanks(journal));
  deleteDocument(b.journal, kCash, process::trimBlanks(number));
}

size_t cashList(const std::string& env_id, const Value& body, std::string& out) {
  DocumentListRequest r = readDocumentListRequest(body);
  std::string party = r.filter("party"), type = r.filter("type"), desc = r.filter("desc");

  ds::DeletedRecordsScope visibility(!r.includes_deleted);
  ds::ReadGuard consistent(env_id);
  Books b(env_id);
  Table& hdr = b.header();
  b.chart(), b.parties("C"), b.parties("V");
  CashObjects objects(b);
  ListFilters filters(r, hdr);
  positionDocuments(hdr, r, ds::tag::CHSEQ, nullptr, nullptr);
  int step = r.backward ? -1 : 1;
  int party_pos = hdr.fieldPos(f::PARTYCODE), type_pos = hdr.fieldPos(f::TXTYPE);
  size_t count = 0;
  for (; walkOn(hdr) && (r.limit == 0 || count < r.limit); hdr.skip(step)) {
    if (!listable(hdr) || !filters.pass(hdr) || !fieldContains(hdr, party_pos, party)) continue;
    bool deposit = contains(process::upperAscii(hdr.rawViewAt(type_pos)), "D");
    if ((type == "R" && !deposit) || (type == "P" && deposit)) continue;
    // The description a cash document shows in the ledger is its party's name.
    if (!desc.empty() && !contains(process::upperAscii(objects.partyName(hdr)), desc)) continue;
    if (count++) out += ',';
    objects.append(out);
  }
  return count;
}

}  // namespace transactions
