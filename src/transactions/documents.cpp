#include "transactions/documents.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "datastore/catalogue.h"
#include "datastore/environments.h"
#include "masterdata/list_walk.h"
#include "process/clock.h"
#include "process/errors.h"
#include "process/text.h"
#include "process/utils.h"
#include "transactions/document_books.h"
#include "transactions/gl_rows.h"
#include "transactions/request_values.h"

namespace transactions {

namespace {

namespace ds = datastore;
namespace f = datastore::field;
using ds::Table;
using process::Value;

const SideDef kReceivables{ds::table::AR,  ds::table::ARD, ds::tag::ARSEQ, ds::tag::ARINV, ds::tag::ARDSEQ,
                           ds::table::CUST, f::CUSTCODE,    "custCode",     "custName",     "C",
                           "AR",            "customer",     "fromCustCode", "toCustCode",   true,
                           false,           1};
const SideDef kPayables{ds::table::AP,  ds::table::APD, ds::tag::APSEQ, ds::tag::APINV, ds::tag::APDSEQ,
                        ds::table::VEND, f::VENDCODE,    "vendCode",     "vendName",     "V",
                        "AP",            "vendor",       "fromVendCode", "toVendCode",   false,
                        true,            -1};

// One distribution line to be written.
struct DetailLine {
  std::string account, description;
  int64_t cents = 0;
};

// A document request, read and checked before anything is opened.
struct PendingDocument : DocumentFrame {
  process::Date date, inv_date, due_date;
  std::string tx_type, inv_no, party, party_name, account, description, reference;
  std::vector<DetailLine> lines;
};

// Reads and checks the body of an add or update: items, balance as stored,
// required keys, kinds, widths and dates. Codes stay as sent (trimmed).
PendingDocument readDocument(const SideDef& s, const Value& body) {
  // Codes and names are shown in lists and reports: control characters have
  // no place in them.
  process::refuseControlCharacters(
      body, {"journalCode", "voucherCode", s.code_key, s.name_key, "invNo", "acCode", "txType"});
  PendingDocument d;
  static_cast<DocumentFrame&>(d) =
      readDocumentFrame(body, {"acCode", "dr", "cr", "description"}, [&](const Value& item) {
        process::refuseControlCharacters(item, {"acCode"});
        DetailLine line{codeValue(item, "acCode", kAccountWidth), textValue(item, "description"), drCrCents(item)};
        int64_t cents = line.cents;
        if (cents != 0 || textOnlyItem(line.account, item)) d.lines.push_back(std::move(line));
        return cents;
      });
  if ((s.invoice_required && !body.has("invNo")) || !body.has(s.code_key)) process::raise(process::kInvalidRequest);
  d.party = codeValue(body, s.code_key, kPartyWidth, true);
  // A document of nobody would create a customer or vendor without a code.
  if (d.party.empty()) process::raise(process::kInvalidRequest);
  d.party_name = body.get(s.name_key).isNull() ? d.party : textValue(body, s.name_key);
  d.inv_no = codeValue(body, "invNo", kInvoiceWidth);
  d.tx_type = codeValue(body, "txType", 1);
  d.account = codeValue(body, "acCode", kAccountWidth);
  d.description = textValue(body, "description");
  d.reference = textValue(body, "reference");
  d.date = dateValue(body, "txDate", process::TODAY(), false);
  d.inv_date = dateValue(body, "invDate", process::Date{}, true);
  d.due_date = dateValue(body, "dueDate", process::Date{}, true);
  return d;
}

// The tables of one side a request reads or writes.
// A request that writes names its journal.
struct Books {
  Books(const SideDef& side, const std::string& env_id, const std::string& journal_code = "")
      : s(side),
        journal(env_id, journal_code),
        tables(journal.tables()),
        account_names([this](const std::string& code) { return accountName(chart(), code); }),
        party_names([this](const std::string& code) { return partyName(parties(), code); }) {}
  const SideDef& s;
  Journal journal;
  OpenTables& tables;
  NameCache account_names, party_names;

  Table& header() { return tables.withAllIndexes(s.header); }
  Table& detail() { return tables.withAllIndexes(s.detail); }
  Table& chart() { return tables.withIndex(ds::table::GLMAST, ds::tag::GLMAST); }
  Table& parties() { return tables.withIndex(s.party_table, s.party_table); }
  Table& applications() { return tables.withIndex(ds::table::CHD, ds::tag::CHDINV); }
  DocumentTables kind() const { return {s.header, s.detail, s.seq_tag, s.detail_tag}; }
};

// Writes document objects: the document row object, "acName", the party's
// name, "dr", "cr", "outstanding" (lists only) and "items".
class DocumentObjects {
 public:
  explicit DocumentObjects(Books& b)
      : b_(b),
        hdr_(b.header()),
        json_(hdr_, fieldMapOf(b.s.header)),
        lines_(b.detail(), b.s.detail_tag, b.s.detail, f::AMOUNT, b.account_names),
        journal_(hdr_.fieldPos(f::JRNCODE)),
        number_(hdr_.fieldPos(f::VOUCHER)),
        account_(hdr_.fieldPos(f::ACCT)),
        party_(hdr_.fieldPos(b.s.party_field)),
        amount_(hdr_.fieldPos(f::AMOUNT)) {}

  // The object of the header record the table stands on.
  void append(std::string& out, std::optional<int64_t> outstanding) {
    json_.appendOpen(out);
    appendTextMember(out, "acName", b_.account_names.of(process::trimBlanksView(hdr_.rawViewAt(account_))));
    appendTextMember(out, b_.s.name_key, b_.party_names.of(process::trimBlanksView(hdr_.rawViewAt(party_))));
    appendDrCr(out, toCents(hdr_.getNumberAt(amount_)));
    if (outstanding) appendCentsMember(out, "outstanding", *outstanding);
    lines_.append(out, hdr_.rawViewAt(journal_), hdr_.rawViewAt(number_));
    out += '}';
  }

  // The object of header record `recno` as a text of its own.
  std::string of(uint32_t recno) {
    hdr_.goTo(recno);
    std::string out;
    append(out, std::nullopt);
    return out;
  }

 private:
  Books& b_;
  Table& hdr_;
  ds::RecordJson json_;
  LineObjects lines_;
  int journal_, number_, account_, party_, amount_;
};

// The accounts the document posts to.
std::vector<std::string> postedAccounts(const SideDef& s, const PendingDocument& d) {
  std::vector<std::string> accounts;
  if (d.cents != 0 || s.posts_zero_amount) postedAccount(accounts, d.account, d.cents);
  for (const DetailLine& line : d.lines) postedAccount(accounts, line.account, line.cents);
  return accounts;
}

// Appends the document row, its lines and its GL rows through the journal;
// answers the document row's record number.
uint32_t appendDocument(Books& b, const PendingDocument& d) {
  const SideDef& s = b.s;
  Journal& journal = b.journal;
  Value row = Value::map();
  row.set("journalCode", d.journal);
  row.set("voucherCode", d.number);
  row.set("txDate", d.date.toIso());
  row.set("txType", d.tx_type);
  row.set("invNo", d.inv_no);
  row.set("invDate", d.inv_date.toIso());
  row.set("dueDate", d.due_date.toIso());
  row.set(s.code_key, d.party);
  row.set("acCode", d.account);
  row.set("description", d.description);
  row.set("amount", centsValue(d.cents));
  row.set("reference", d.reference);
  Table& hdr = journal.append(s.header);
  ds::HASHTORECORD(hdr, row, fieldMapOf(s.header));
  uint32_t written = hdr.recNo();
  // The GL rows carry the texts as the document keeps them.
  GlDocument posting{d.journal, d.number, d.date, process::trimBlanks(hdr.getString(f::REF)), s.gl_type};
  std::vector<GlPosting> rows;
  if (d.cents != 0 || s.posts_zero_amount)
    rows.push_back({d.account, process::trimBlanks(hdr.getString(f::DESC)), d.cents});
  for (const DetailLine& line : d.lines) {
    Value detail_row = Value::map();
    detail_row.set("journalCode", d.journal);
    detail_row.set("voucherCode", d.number);
    detail_row.set("acCode", line.account);
    detail_row.set("description", line.description);
    detail_row.set("amount", centsValue(line.cents));
    Table& det = journal.append(s.detail);
    ds::HASHTORECORD(det, detail_row, fieldMapOf(s.detail));
    rows.push_back({line.account, process::trimBlanks(det.getString(f::DESC)), line.cents});
  }
  appendGlRows(journal, posting, rows);
  return written;
}

// Adds the party the document names when the party table lacks it. The
// document is written by then; a party that cannot be added leaves it as it
// is.
void addMissingParty(Books& b, const PendingDocument& d) {
  try {
    Table& p = b.tables.withAllIndexes(b.s.party_table);
    masterdata::AddLock serialised(p.path());
    if (p.seek(process::fitWidth(d.party, kPartyWidth))) return;
    Value party = Value::map();
    party.set(b.s.code_key, d.party);
    party.set(b.s.name_key, d.party_name);
    masterdata::appendRecord(p, party, ds::defaultFieldMap(b.s.party_table));
  } catch (const process::Error&) {
  }
}

// The key of a document's applications in CHDINV: party type + party code
// + invoice number, each at full field width.
using ApplicationKey = std::array<char, 1 + kPartyWidth + kInvoiceWidth>;

ApplicationKey applicationKey(std::string_view party_type, std::string_view party, std::string_view inv_no) {
  ApplicationKey key;
  key.fill(' ');
  auto put = [&](size_t at, std::string_view text, size_t width) {
    std::memcpy(key.data() + at, text.data(), std::min(text.size(), width));
  };
  put(0, party_type, 1);
  put(1, party, kPartyWidth);
  put(1 + kPartyWidth, inv_no, kInvoiceWidth);
  return key;
}

std::string_view textOf(const ApplicationKey& key) { return std::string_view(key.data(), key.size()); }

// The application key of the current record of CHD.
struct ApplicationFields {
  explicit ApplicationFields(const Table& chd)
      : type(chd.fieldPos(f::PARTYTYPE)),
        party(chd.fieldPos(f::PARTYCODE)),
        inv(chd.fieldPos(f::INVNO)),
        applied(chd.fieldPos(f::APPLIED)),
        discounted(chd.fieldPos(f::DISCOUNTED)) {}
  int type, party, inv, applied, discounted;
};

// Sum of applied + discounted of the cash applications with the key.
int64_t appliedTo(Table& chd, const ApplicationKey& key) {
  ApplicationFields at(chd);
  int64_t sum = 0;
  for (chd.seek(textOf(key)); !chd.eof(); chd.skip()) {
    if (applicationKey(chd.rawViewAt(at.type), chd.rawViewAt(at.party), chd.rawViewAt(at.inv)) != key) break;
    sum += toCents(chd.getNumberAt(at.applied)) + toCents(chd.getNumberAt(at.discounted));
  }
  return sum;
}

// What the applications of the whole table take off each key, read in one
// pass: for lists that look at every document.
class AllApplied {
 public:
  AllApplied(Table& chd, const std::string& party_type) {
    ApplicationFields at(chd);
    sums_.reserve(chd.recCount());
    chd.scan([&](const ds::RecordView& r) {
      if (r.rawViewAt(at.type) != party_type) return;
      sums_[applicationKey(r.rawViewAt(at.type), r.rawViewAt(at.party), r.rawViewAt(at.inv))] +=
          toCents(r.getNumberAt(at.applied)) + toCents(r.getNumberAt(at.discounted));
    });
  }
  int64_t of(const ApplicationKey& key) const {
    auto it = sums_.find(key);
    return it == sums_.end() ? 0 : it->second;
  }

 private:
  struct Hash {
    size_t operator()(const ApplicationKey& k) const { return std::hash<std::string_view>{}(textOf(k)); }
  };
  std::unordered_map<ApplicationKey, int64_t, Hash> sums_;
};

}  // namespace

const SideDef& sideDef(Side side) { return side == Side::kReceivable ? kReceivables : kPayables; }

std::string documentGet(Side side, const std::string& env_id, const std::string& journal_in,
                        const std::string& number_in) {
  std::string journal = process::trimBlanks(journal_in), number = process::trimBlanks(number_in);
  refuseUnknownCodes(journal, number);
  ds::ReadGuard consistent(env_id);
  Books b(sideDef(side), env_id);
  std::vector<uint32_t> rows = rowsOf(b.header(), b.s.seq_tag, f::JRNCODE, f::VOUCHER, journal, number);
  if (rows.empty()) process::raise(process::kNotFound);
  return DocumentObjects(b).of(rows.front());
}

std::string documentAdd(Side side, const std::string& env_id, const Value& body) {
  const SideDef& s = sideDef(side);
  PendingDocument d = readDocument(s, body);
  newDocumentCodes(env_id, d, d.date);
  Books b(s, env_id, d.journal);
  uint32_t written =
      writeNewDocument(b.journal, b.kind(), d.number, postedAccounts(s, d), [&](Journal&, const std::string& number) {
        d.number = number;
        return appendDocument(b, d);
      });
  addMissingParty(b, d);
  return DocumentObjects(b).of(written);
}

std::string documentUpdate(Side side, const std::string& env_id, const Value& body) {
  const SideDef& s = sideDef(side);
  PendingDocument d = readDocument(s, body);
  Books b(s, env_id, d.journal);
  uint32_t written = replaceDocument(b.journal, b.kind(), d.number, d.date, postedAccounts(s, d),
                                     [&](Journal&, const std::string&) { return appendDocument(b, d); });
  addMissingParty(b, d);
  return DocumentObjects(b).of(written);
}

void documentDelete(Side side, const std::string& env_id, const std::string& journal, const std::string& number) {
  Books b(sideDef(side), env_id, process::trimBlanks(journal));
  deleteDocument(b.journal, b.kind(), process::trimBlanks(number));
}

size_t documentList(Side side, const std::string& env_id, const Value& body, std::string& out) {
  const SideDef& s = sideDef(side);
  DocumentListRequest r = readDocumentListRequest(body);
  std::string party = r.filter(s.list_party_filter), desc = r.filter("desc");
  std::string party_start = r.by == s.code_key ? r.start : "";

  ds::DeletedRecordsScope visibility(!r.includes_deleted);
  ds::ReadGuard consistent(env_id);
  Books b(s, env_id);
  Table& hdr = b.header();
  Table& chd = b.applications();
  b.chart(), b.parties();
  DocumentObjects objects(b);
  ListFilters filters(r, hdr);
  positionDocuments(hdr, r, s.seq_tag, s.code_key, s.inv_tag);
  int step = r.backward ? -1 : 1;
  int party_pos = hdr.fieldPos(s.party_field), inv_pos = hdr.fieldPos(f::INVNO), amount_pos = hdr.fieldPos(f::AMOUNT),
      desc_pos = hdr.fieldPos(f::DESC);
  // A list without a limit may look at every document: one pass over the
  // applications is then cheaper than a seek per document.
  std::optional<AllApplied> all_applied;
  if (r.limit == 0) all_applied.emplace(chd, s.party_type);
  size_t count = 0;
  for (; walkOn(hdr) && (r.limit == 0 || count < r.limit); hdr.skip(step)) {
    if (!listable(hdr) || !filters.pass(hdr) || !fieldContains(hdr, party_pos, party_start) ||
        !fieldContains(hdr, party_pos, party) || !fieldContains(hdr, desc_pos, desc))
      continue;
    ApplicationKey key = applicationKey(s.party_type, hdr.rawViewAt(party_pos), hdr.rawViewAt(inv_pos));
    int64_t outstanding = toCents(hdr.getNumberAt(amount_pos)) + (all_applied ? all_applied->of(key) : appliedTo(chd, key));
    if (!r.includes_paid && outstanding * s.open_sign <= 0) continue;
    if (count++) out += ',';
    objects.append(out, outstanding);
  }
  return count;
}

}  // namespace transactions
