#include "transactions/party_activity.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "datastore/catalogue.h"
#include "process/text.h"
#include "transactions/document_books.h"
#include "transactions/request_values.h"

namespace transactions {

namespace {

namespace ds = datastore;
namespace f = datastore::field;
using ds::Table;
using process::Value;

// The report reads each table once, in large blocks, and puts the rows in
// the orders the report walks: ARINV/APINV (party + invoice number), CHSEQ,
// CHPARTY (party + date) and CHDINV / CHDSEQ. Equal keys keep record order,
// as they do in the indexes.

struct PartyRow {
  std::string code;  // at full field width
  std::string name;
};

struct DocumentRow {
  std::string party, inv_no;  // at full field width
  std::string inv_date, due_date;  // "yyyymmdd" or ""
  std::string tx_type;
  int64_t amount = 0;
};

struct CashRow {
  std::string date;  // "yyyymmdd" or ""
  std::string tx_type;
  std::string party_key;  // party type + party code
  std::string key;        // journal + number
};

struct ApplicationRow {
  std::string inv_no;  // at full field width
  int64_t taken_off = 0;  // applied + discounted
  std::string cash_key;   // journal + number of its cash document
};

std::vector<PartyRow> readParties(Table& t) {
  int code = t.fieldPos(f::CODE), name = t.fieldPos(f::NAME);
  std::vector<PartyRow> rows;
  t.scan([&](const ds::RecordView& r) {
    rows.push_back({std::string(r.rawViewAt(code)), process::trimBlanks(r.rawViewAt(name))});
  });
  std::stable_sort(rows.begin(), rows.end(), [](const PartyRow& a, const PartyRow& b) { return a.code < b.code; });
  return rows;
}

// The documents of every party in invoice number order.
std::map<std::string, std::vector<DocumentRow>> readDocuments(Table& t, const char* party_field) {
  int party = t.fieldPos(party_field), inv = t.fieldPos(f::INVNO), inv_date = t.fieldPos(f::INVDATE),
      due = t.fieldPos(f::DUEDATE), type = t.fieldPos(f::TXTYPE), amount = t.fieldPos(f::AMOUNT);
  std::map<std::string, std::vector<DocumentRow>> by_party;
  t.scan([&](const ds::RecordView& r) {
    by_party[std::string(r.rawViewAt(party))].push_back(
        {std::string(r.rawViewAt(party)), std::string(r.rawViewAt(inv)), r.getDateAt(inv_date), r.getDateAt(due),
         process::trimBlanks(r.rawViewAt(type)), toCents(r.getNumberAt(amount))});
  });
  for (auto& [code, docs] : by_party)
    std::stable_sort(docs.begin(), docs.end(),
                     [](const DocumentRow& a, const DocumentRow& b) { return a.inv_no < b.inv_no; });
  return by_party;
}

struct CashBooks {
  std::unordered_map<std::string, CashRow> by_key;                // CHSEQ
  std::map<std::string, std::vector<const CashRow*>> by_party;     // CHPARTY
  std::vector<ApplicationRow> applications;
  std::unordered_map<std::string, std::vector<size_t>> by_invoice;  // CHDINV: party key + invoice number
  std::unordered_map<std::string, std::vector<size_t>> by_cash;     // CHDSEQ
};

void readCash(Table& ch, Table& chd, CashBooks& books) {
  int jrn = ch.fieldPos(f::JRNCODE), num = ch.fieldPos(f::VOUCHER), date = ch.fieldPos(f::TXDATE),
      type = ch.fieldPos(f::TXTYPE), ptype = ch.fieldPos(f::PARTYTYPE), party = ch.fieldPos(f::PARTYCODE);
  std::vector<CashRow> in_order;
  ch.scan([&](const ds::RecordView& r) {
    std::string key = std::string(r.rawViewAt(jrn)) + std::string(r.rawViewAt(num));
    in_order.push_back({r.getDateAt(date), process::trimBlanks(r.rawViewAt(type)),
                        std::string(r.rawViewAt(ptype)) + std::string(r.rawViewAt(party)), key});
  });
  // The first document of a key is the one a seek finds.
  for (const CashRow& c : in_order) books.by_key.emplace(c.key, c);
  for (const CashRow& c : in_order) books.by_party[c.party_key].push_back(&books.by_key.at(c.key));
  for (auto& [party_key, docs] : books.by_party)
    std::stable_sort(docs.begin(), docs.end(), [](const CashRow* a, const CashRow* b) { return a->date < b->date; });

  int djrn = chd.fieldPos(f::JRNCODE), dnum = chd.fieldPos(f::VOUCHER), dptype = chd.fieldPos(f::PARTYTYPE),
      dparty = chd.fieldPos(f::PARTYCODE), inv = chd.fieldPos(f::INVNO), applied = chd.fieldPos(f::APPLIED),
      discounted = chd.fieldPos(f::DISCOUNTED);
  chd.scan([&](const ds::RecordView& r) {
    ApplicationRow a{std::string(r.rawViewAt(inv)), toCents(r.getNumberAt(applied)) + toCents(r.getNumberAt(discounted)),
                     std::string(r.rawViewAt(djrn)) + std::string(r.rawViewAt(dnum))};
    size_t index = books.applications.size();
    books.by_invoice[std::string(r.rawViewAt(dptype)) + std::string(r.rawViewAt(dparty)) + a.inv_no].push_back(index);
    books.by_cash[a.cash_key].push_back(index);
    books.applications.push_back(std::move(a));
  });
}

std::string isoOf(const std::string& digits) {
  return process::Date::parse(digits).value_or(process::Date{}).toIso();
}

// One invoice entry being built.
struct InvoiceEntry {
  std::string inv_no;  // trimmed
  std::string inv_date, due_date;
  int64_t amount = 0, outstanding = 0;
  std::vector<int64_t> open;  // per document item, in order
  std::vector<Value> items;
};

InvoiceEntry newEntry(const std::string& inv_no, const std::string& inv_date, const std::string& due_date) {
  InvoiceEntry e;
  e.inv_no = inv_no;
  e.inv_date = inv_date;
  e.due_date = due_date;
  return e;
}

struct Bounds {
  std::string from_code, to_code, from_date, to_date;  // dates as "yyyymmdd", "" for none
  bool includes_paid = true;
};

// Whether the trimmed code lies within the bounds; each bound compares on its
// own length, so a bound acts on the codes that begin with it.
bool withinCodes(const std::string& code, const Bounds& b) {
  if (!b.from_code.empty() && code.substr(0, b.from_code.size()) < b.from_code) return false;
  if (!b.to_code.empty() && code.substr(0, b.to_code.size()) > b.to_code) return false;
  return true;
}

Value documentItem(const DocumentRow& d) {
  Value item = Value::map();
  item.set("invNo", process::trimBlanks(d.inv_no));
  item.set("date", isoOf(d.inv_date));
  item.set("dueDate", isoOf(d.due_date));
  item.set("txType", d.tx_type);
  item.set("amount", centsValue(d.amount));
  item.set("outstanding", centsValue(d.amount));
  return item;
}

Value applicationItem(const CashRow* cash, const std::string& inv_no, int64_t amount, int64_t outstanding) {
  Value item = Value::map();
  item.set("date", isoOf(cash ? cash->date : ""));
  item.set("invNo", inv_no);
  item.set("txType", cash ? cash->tx_type : "");
  item.set("amount", centsValue(amount));
  item.set("outstanding", centsValue(outstanding));
  return item;
}

// The invoice entries of one party, in the order they were created.
std::vector<InvoiceEntry> partyInvoices(Side side, const std::string& code, const std::vector<DocumentRow>* docs,
                                        const CashBooks& cash, const Bounds& b) {
  const SideDef& s = sideDef(side);
  std::vector<InvoiceEntry> entries;
  std::map<std::string, size_t> by_number;
  if (docs) {
    for (const DocumentRow& d : *docs) {
      if (!b.to_date.empty() && d.inv_date > b.to_date) continue;
      std::string number = process::trimBlanks(d.inv_no);
      auto [it, created] = by_number.emplace(number, entries.size());
      if (created) entries.push_back(newEntry(number, d.inv_date, d.due_date));
      InvoiceEntry& e = entries[it->second];
      e.items.push_back(documentItem(d));
      e.open.push_back(d.amount);
      e.amount += d.amount;
      e.outstanding += d.amount;
    }
  }
  std::string party_key = std::string(s.party_type) + code;
  // Applications to the invoices the documents name.
  for (InvoiceEntry& e : entries) {
    auto rows = cash.by_invoice.find(party_key + process::fitWidth(e.inv_no, kInvoiceWidth));
    if (rows == cash.by_invoice.end()) continue;
    std::vector<Value> applied;
    for (size_t index : rows->second) {
      const ApplicationRow& a = cash.applications[index];
      auto doc = cash.by_key.find(a.cash_key);
      const CashRow* c = doc == cash.by_key.end() ? nullptr : &doc->second;
      if (!b.to_date.empty() && c && c->date > b.to_date) continue;
      e.outstanding += a.taken_off;
      int64_t left = allocateApplication(e.open, a.taken_off, side);
      applied.push_back(applicationItem(c, e.inv_no, a.taken_off, left));
    }
    // The document items show what the applications left open on them.
    for (size_t i = 0; i < e.open.size(); ++i) e.items[i].set("outstanding", centsValue(e.open[i]));
    for (Value& v : applied) e.items.push_back(std::move(v));
  }
  // Applications to invoice numbers no document carries, by cash date.
  std::set<std::string> known;
  for (const InvoiceEntry& e : entries) known.insert(e.inv_no);
  auto party_cash = cash.by_party.find(party_key);
  if (party_cash != cash.by_party.end()) {
    for (const CashRow* c : party_cash->second) {
      if (!b.to_date.empty() && c->date > b.to_date) break;
      auto rows = cash.by_cash.find(c->key);
      if (rows == cash.by_cash.end()) continue;
      for (size_t index : rows->second) {
        const ApplicationRow& a = cash.applications[index];
        std::string number = process::trimBlanks(a.inv_no);
        if (known.count(number)) continue;
        auto [it, created] = by_number.emplace(number, entries.size());
        if (created) entries.push_back(newEntry(number, c->date, c->date));
        InvoiceEntry& e = entries[it->second];
        e.items.push_back(applicationItem(c, number, a.taken_off, a.taken_off));
        e.amount += a.taken_off;
        e.outstanding += a.taken_off;
      }
    }
  }
  std::erase_if(entries, [&](const InvoiceEntry& e) {
    if (e.outstanding != 0) return false;
    return !b.includes_paid || (!b.from_date.empty() && e.inv_date < b.from_date);
  });
  return entries;
}

Value invoiceObject(const InvoiceEntry& e) {
  Value v = Value::map();
  v.set("invNo", e.inv_no);
  v.set("invDate", isoOf(e.inv_date));
  v.set("dueDate", isoOf(e.due_date));
  v.set("amount", centsValue(e.amount));
  v.set("outstanding", centsValue(e.outstanding));
  v.set("items", Value::list(e.items));
  return v;
}

}  // namespace

int64_t allocateApplication(std::vector<int64_t>& open, int64_t taken_off, Side side) {
  int64_t r = -taken_off;
  for (int64_t& o : open) {
    int64_t x = side == Side::kReceivable ? std::min(o, r) : std::max(o, r);
    o -= x;
    r -= x;
    if (side == Side::kReceivable ? r <= 0 : r >= 0) break;
  }
  return -r;
}

Value partyActivity(Side side, const std::string& env_id, const Value& body_in) {
  const SideDef& s = sideDef(side);
  Value body = body_in.isMap() ? body_in : Value::map();
  std::string from_code = process::trimBlanks(textValue(body, s.from_key));
  std::string to_code = process::trimBlanks(textValue(body, s.to_key));
  process::Date from_date = dateValue(body, "fromDate", process::Date{}, true);
  process::Date to_date = dateValue(body, "toDate", process::Date{}, true);
  Bounds b{from_code, to_code, from_date.toDigits(), to_date.toDigits(), flagValue(body, "includesPaid", true)};

  std::vector<PartyRow> parties;
  std::map<std::string, std::vector<DocumentRow>> docs;
  CashBooks cash;
  {
    ds::ReadGuard consistent(env_id);
    OpenTables tables(env_id);
    parties = readParties(tables.withIndex(s.party_table, s.party_table));
    docs = readDocuments(tables.withIndex(s.header, s.inv_tag), s.party_field);
    readCash(tables.withIndex(ds::table::CH, ds::tag::CHSEQ), tables.withIndex(ds::table::CHD, ds::tag::CHDINV),
             cash);
  }
  Value data = Value::list();
  for (const PartyRow& p : parties) {
    std::string code = process::trimBlanks(p.code);
    if (!withinCodes(code, b)) continue;
    auto d = docs.find(p.code);
    std::vector<InvoiceEntry> entries = partyInvoices(side, p.code, d == docs.end() ? nullptr : &d->second, cash, b);
    if (entries.empty()) continue;
    Value invoices = Value::list();
    for (const InvoiceEntry& e : entries) invoices.asList().push(invoiceObject(e));
    Value entry = Value::map();
    entry.set(s.code_key, code);
    entry.set(s.name_key, p.name);
    entry.set("invoices", invoices);
    data.asList().push(entry);
  }
  Value out = Value::map();
  out.set(s.from_key, from_code);
  out.set(s.to_key, to_code);
  out.set("fromDate", from_date.empty() ? "" : from_date.toIso());
  out.set("toDate", to_date.empty() ? "" : to_date.toIso());
  out.set("includesPaid", Value::boolean(b.includes_paid));
  out.set("data", data);
  return out;
}

}  // namespace transactions
