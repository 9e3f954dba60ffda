#include "transactions/party_activity.h"

#include <algorithm>
#include <array>
#include <cstring>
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

// The report reads each table once, in large blocks, into compact rows and
// puts them in the orders the report walks: ARINV/APINV (party + invoice
// number), CHPARTY (party + date) and CHDINV (party + invoice number); cash
// documents and their applications meet by journal code and number as
// CHSEQ and CHDSEQ find them. Keys are the stored bytes at full field width,
// compared as unsigned bytes as the indexes compare them; equal keys keep
// record order, as they do in the indexes.

template <size_t N>
using Bytes = std::array<unsigned char, N>;
using PartyKey = Bytes<1 + kPartyWidth>;  // party type + party code
using InvoiceKey = Bytes<kInvoiceWidth>;
using CashKey = Bytes<kJournalWidth + kVoucherWidth>;

template <size_t N>
Bytes<N> bytesOf(std::string_view a, std::string_view b = {}) {
  Bytes<N> out;
  out.fill(' ');
  std::memcpy(out.data(), a.data(), std::min(a.size(), N));
  if (a.size() < N && !b.empty()) std::memcpy(out.data() + a.size(), b.data(), std::min(b.size(), N - a.size()));
  return out;
}

template <size_t N>
std::string_view textOf(const Bytes<N>& b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), N);
}

template <size_t N>
std::string trimmed(const Bytes<N>& b) {
  return process::trimBlanks(textOf(b));
}

// "yyyymmdd" of a date field as a number; 0 for the empty date.
int32_t dayOf(const std::string& digits) { return digits.empty() ? 0 : std::stoi(digits); }

std::string oneChar(std::string_view field) { return process::trimBlanks(field); }

struct PartyRow {
  Bytes<kPartyWidth> code;
  std::string name;
};

struct DocumentRow {
  PartyKey party;
  InvoiceKey inv_no;
  int32_t inv_date, due_date;
  std::string tx_type;
  int64_t amount;
};

// Cash documents and applications meet through their journal code and
// number: each distinct one is a group, numbered as first met.
constexpr uint32_t kNoGroup = UINT32_MAX;

struct CashRow {
  PartyKey party;
  int32_t date;
  std::string tx_type;
  uint32_t group;
};

struct ApplicationRow {
  PartyKey party;
  InvoiceKey inv_no;
  uint32_t group;     // kNoGroup: no cash document has its codes
  int64_t taken_off;  // applied + discounted
  uint32_t seq;       // place in record order
};

struct Books {
  std::vector<PartyRow> parties;        // by code
  std::vector<DocumentRow> documents;   // by party + invoice number
  std::vector<CashRow> cash;            // in record order
  std::vector<uint32_t> cash_by_party;  // CHPARTY
  std::vector<ApplicationRow> applications;  // by party + invoice number (CHDINV)
  // Per group: the first cash document in record order (as CHSEQ finds
  // it), and its applications in record order (as CHDSEQ lists them) at
  // applications_by_group[group_start[g] .. group_start[g + 1]).
  std::vector<uint32_t> group_cash;
  std::vector<uint32_t> group_start;
  std::vector<uint32_t> applications_by_group;
};

template <size_t N>
int compare(const Bytes<N>& a, const Bytes<N>& b) {
  return std::memcmp(a.data(), b.data(), N);
}

// The order of DocumentRow and ApplicationRow by party and invoice number.
template <class Row>
bool byPartyAndInvoice(const Row& x, const Row& y) {
  int c = compare(x.party, y.party);
  return c ? c < 0 : compare(x.inv_no, y.inv_no) < 0;
}

template <size_t N>
struct BytesHash {
  size_t operator()(const Bytes<N>& b) const { return std::hash<std::string_view>{}(textOf(b)); }
};

void readParties(Table& t, Books& b) {
  int code = t.fieldPos(f::CODE), name = t.fieldPos(f::NAME);
  t.scan([&](const ds::RecordView& r) {
    b.parties.push_back({bytesOf<kPartyWidth>(r.rawViewAt(code)), process::trimBlanks(r.rawViewAt(name))});
  });
  std::stable_sort(b.parties.begin(), b.parties.end(),
                   [](const PartyRow& x, const PartyRow& y) { return x.code < y.code; });
}

void readDocuments(Table& t, const SideDef& s, Books& b) {
  int party = t.fieldPos(s.party_field), inv = t.fieldPos(f::INVNO), inv_date = t.fieldPos(f::INVDATE),
      due = t.fieldPos(f::DUEDATE), type = t.fieldPos(f::TXTYPE), amount = t.fieldPos(f::AMOUNT);
  t.scan([&](const ds::RecordView& r) {
    b.documents.push_back({bytesOf<1 + kPartyWidth>(s.party_type, r.rawViewAt(party)),
                           bytesOf<kInvoiceWidth>(r.rawViewAt(inv)), dayOf(r.getDateAt(inv_date)),
                           dayOf(r.getDateAt(due)), oneChar(r.rawViewAt(type)), toCents(r.getNumberAt(amount))});
  });
  std::stable_sort(b.documents.begin(), b.documents.end(), byPartyAndInvoice<DocumentRow>);
}

void readCash(Table& ch, Table& chd, Books& b) {
  std::unordered_map<CashKey, uint32_t, BytesHash<kJournalWidth + kVoucherWidth>> groups;
  int jrn = ch.fieldPos(f::JRNCODE), num = ch.fieldPos(f::VOUCHER), date = ch.fieldPos(f::TXDATE),
      type = ch.fieldPos(f::TXTYPE), ptype = ch.fieldPos(f::PARTYTYPE), party = ch.fieldPos(f::PARTYCODE);
  ch.scan([&](const ds::RecordView& r) {
    auto [g, added] = groups.try_emplace(bytesOf<kJournalWidth + kVoucherWidth>(r.rawViewAt(jrn), r.rawViewAt(num)),
                                         static_cast<uint32_t>(b.group_cash.size()));
    if (added) b.group_cash.push_back(static_cast<uint32_t>(b.cash.size()));
    b.cash.push_back({bytesOf<1 + kPartyWidth>(r.rawViewAt(ptype), r.rawViewAt(party)), dayOf(r.getDateAt(date)),
                      oneChar(r.rawViewAt(type)), g->second});
  });
  for (uint32_t i = 0; i < b.cash.size(); ++i) b.cash_by_party.push_back(i);
  std::stable_sort(b.cash_by_party.begin(), b.cash_by_party.end(), [&](uint32_t x, uint32_t y) {
    const CashRow &cx = b.cash[x], &cy = b.cash[y];
    int c = compare(cx.party, cy.party);
    return c ? c < 0 : cx.date < cy.date;
  });

  int djrn = chd.fieldPos(f::JRNCODE), dnum = chd.fieldPos(f::VOUCHER), dptype = chd.fieldPos(f::PARTYTYPE),
      dparty = chd.fieldPos(f::PARTYCODE), inv = chd.fieldPos(f::INVNO), applied = chd.fieldPos(f::APPLIED),
      discounted = chd.fieldPos(f::DISCOUNTED);
  chd.scan([&](const ds::RecordView& r) {
    auto g = groups.find(bytesOf<kJournalWidth + kVoucherWidth>(r.rawViewAt(djrn), r.rawViewAt(dnum)));
    b.applications.push_back({bytesOf<1 + kPartyWidth>(r.rawViewAt(dptype), r.rawViewAt(dparty)),
                              bytesOf<kInvoiceWidth>(r.rawViewAt(inv)), g == groups.end() ? kNoGroup : g->second,
                              toCents(r.getNumberAt(applied)) + toCents(r.getNumberAt(discounted)),
                              static_cast<uint32_t>(b.applications.size())});
  });
  std::stable_sort(b.applications.begin(), b.applications.end(), byPartyAndInvoice<ApplicationRow>);
  // Each group's applications in record order, by counting.
  std::vector<uint32_t> position(b.applications.size());
  b.group_start.assign(b.group_cash.size() + 1, 0);
  for (uint32_t i = 0; i < b.applications.size(); ++i) {
    const ApplicationRow& a = b.applications[i];
    position[a.seq] = i;
    if (a.group != kNoGroup) ++b.group_start[a.group + 1];
  }
  for (size_t g = 1; g < b.group_start.size(); ++g) b.group_start[g] += b.group_start[g - 1];
  std::vector<uint32_t> filled(b.group_start.begin(), b.group_start.end() - 1);
  b.applications_by_group.resize(b.group_start.back());
  for (uint32_t i : position) {
    uint32_t g = b.applications[i].group;
    if (g != kNoGroup) b.applications_by_group[filled[g]++] = i;
  }
}

// The cash document an application belongs to, or nullptr.
const CashRow* cashOf(const Books& b, const ApplicationRow& a) {
  return a.group == kNoGroup ? nullptr : &b.cash[b.group_cash[a.group]];
}

// One item of an invoice entry: a document carrying the invoice number or
// a cash application to it. Its texts live in the books.
struct Item {
  bool application = false;
  int32_t date = 0, due_date = 0;
  std::string_view tx_type;
  int64_t amount = 0, outstanding = 0;
};

// One invoice entry being built.
struct InvoiceEntry {
  std::string inv_no;  // trimmed
  int32_t inv_date = 0, due_date = 0;
  int64_t amount = 0, outstanding = 0;
  std::vector<int64_t> open;  // per document item, in order
  std::vector<Item> items;
};

InvoiceEntry newEntry(const std::string& inv_no, int32_t inv_date, int32_t due_date) {
  InvoiceEntry e;
  e.inv_no = inv_no;
  e.inv_date = inv_date;
  e.due_date = due_date;
  return e;
}

struct Bounds {
  std::string from_code, to_code;
  int32_t from_date = 0, to_date = 0;  // 0: none
  bool includes_paid = true;
};

// Whether the trimmed code lies within the bounds; each bound compares on its
// own length, so a bound acts on the codes that begin with it.
bool withinCodes(const std::string& code, const Bounds& b) {
  if (!b.from_code.empty() && code.substr(0, b.from_code.size()) < b.from_code) return false;
  if (!b.to_code.empty() && code.substr(0, b.to_code.size()) > b.to_code) return false;
  return true;
}

Item documentItem(const DocumentRow& d) {
  return {false, d.inv_date, d.due_date, d.tx_type, d.amount, d.amount};
}

Item applicationItem(const CashRow* cash, int64_t amount, int64_t outstanding) {
  return {true, cash ? cash->date : 0, 0, cash ? std::string_view(cash->tx_type) : std::string_view(), amount,
          outstanding};
}

// The invoice entries of one party, in the order they were created.
std::vector<InvoiceEntry> partyInvoices(Side side, const PartyKey& party, const Books& books, const Bounds& b) {
  std::vector<InvoiceEntry> entries;
  std::map<std::string, size_t> by_number;
  // The documents, by invoice number.
  auto d = std::lower_bound(books.documents.begin(), books.documents.end(), party,
                            [](const DocumentRow& x, const PartyKey& k) { return compare(x.party, k) < 0; });
  for (; d != books.documents.end() && d->party == party; ++d) {
    if (b.to_date && d->inv_date > b.to_date) continue;
    std::string number = trimmed(d->inv_no);
    auto [it, created] = by_number.emplace(number, entries.size());
    if (created) entries.push_back(newEntry(number, d->inv_date, d->due_date));
    InvoiceEntry& e = entries[it->second];
    e.items.push_back(documentItem(*d));
    e.open.push_back(d->amount);
    e.amount += d->amount;
    e.outstanding += d->amount;
  }
  // Applications to the invoices the documents name.
  auto byInvoice = [](const ApplicationRow& a, const std::pair<PartyKey, InvoiceKey>& k) {
    int c = compare(a.party, k.first);
    return c ? c < 0 : compare(a.inv_no, k.second) < 0;
  };
  for (InvoiceEntry& e : entries) {
    std::pair<PartyKey, InvoiceKey> key{party, bytesOf<kInvoiceWidth>(e.inv_no)};
    auto a = std::lower_bound(books.applications.begin(), books.applications.end(), key, byInvoice);
    size_t documents = e.items.size();
    for (; a != books.applications.end() && a->party == key.first && a->inv_no == key.second; ++a) {
      const CashRow* c = cashOf(books, *a);
      if (b.to_date && c && c->date > b.to_date) continue;
      e.outstanding += a->taken_off;
      int64_t left = allocateApplication(e.open, a->taken_off, side);
      e.items.push_back(applicationItem(c, a->taken_off, left));
    }
    // The document items show what the applications left open on them.
    for (size_t i = 0; i < documents; ++i) e.items[i].outstanding = e.open[i];
  }
  // Applications to invoice numbers no document carries, by cash date.
  std::set<std::string> known;
  for (const InvoiceEntry& e : entries) known.insert(e.inv_no);
  auto first_cash = std::lower_bound(books.cash_by_party.begin(), books.cash_by_party.end(), party,
                                     [&](uint32_t i, const PartyKey& k) { return compare(books.cash[i].party, k) < 0; });
  for (auto ci = first_cash; ci != books.cash_by_party.end() && books.cash[*ci].party == party; ++ci) {
    const CashRow& c = books.cash[*ci];
    if (b.to_date && c.date > b.to_date) break;
    for (uint32_t a = books.group_start[c.group]; a < books.group_start[c.group + 1]; ++a) {
      const ApplicationRow& app = books.applications[books.applications_by_group[a]];
      std::string number = trimmed(app.inv_no);
      if (known.count(number)) continue;
      auto [it, created] = by_number.emplace(number, entries.size());
      if (created) entries.push_back(newEntry(number, c.date, c.date));
      InvoiceEntry& e = entries[it->second];
      e.items.push_back(applicationItem(&c, app.taken_off, app.taken_off));
      e.amount += app.taken_off;
      e.outstanding += app.taken_off;
    }
  }
  std::erase_if(entries, [&](const InvoiceEntry& e) {
    if (e.outstanding != 0) return false;
    return !b.includes_paid || (b.from_date && e.inv_date < b.from_date);
  });
  return entries;
}

// The answer is written as JSON text while the parties are walked: it is
// the size of the books.

// Appends the member "key":"yyyy-mm-dd" of a day (the empty date's text for 0).
void appendDayMember(std::string& out, const char* key, int32_t day) {
  char iso[10];
  if (day == 0) {
    std::memcpy(iso, "    -  -  ", 10);
  } else {
    int y = day / 10000, m = day / 100 % 100, d = day % 100;
    const int digits[] = {y / 1000 % 10, y / 100 % 10, y / 10 % 10, y % 10, -1, m / 10, m % 10, -1, d / 10, d % 10};
    for (int i = 0; i < 10; ++i) iso[i] = digits[i] < 0 ? '-' : static_cast<char>('0' + digits[i]);
  }
  appendTextMember(out, key, std::string_view(iso, 10));
}

void appendItem(std::string& out, const InvoiceEntry& e, const Item& item) {
  out += '{';
  if (item.application) {
    appendDayMember(out, "date", item.date);
    appendTextMember(out, "invNo", e.inv_no);
  } else {
    appendTextMember(out, "invNo", e.inv_no);
    appendDayMember(out, "date", item.date);
    appendDayMember(out, "dueDate", item.due_date);
  }
  appendTextMember(out, "txType", item.tx_type);
  appendCentsMember(out, "amount", item.amount);
  appendCentsMember(out, "outstanding", item.outstanding);
  out += '}';
}

void appendInvoice(std::string& out, const InvoiceEntry& e) {
  out += '{';
  appendTextMember(out, "invNo", e.inv_no);
  appendDayMember(out, "invDate", e.inv_date);
  appendDayMember(out, "dueDate", e.due_date);
  appendCentsMember(out, "amount", e.amount);
  appendCentsMember(out, "outstanding", e.outstanding);
  out += ",\"items\":[";
  for (size_t i = 0; i < e.items.size(); ++i) {
    if (i) out += ',';
    appendItem(out, e, e.items[i]);
  }
  out += "]}";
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

std::string partyActivity(Side side, const std::string& env_id, const Value& body_in) {
  const SideDef& s = sideDef(side);
  Value body = body_in.isMap() ? body_in : Value::map();
  std::string from_code = process::trimBlanks(textValue(body, s.from_key));
  std::string to_code = process::trimBlanks(textValue(body, s.to_key));
  process::Date from_date = dateValue(body, "fromDate", process::Date{}, true);
  process::Date to_date = dateValue(body, "toDate", process::Date{}, true);
  Bounds b{from_code, to_code, dayOf(from_date.toDigits()), dayOf(to_date.toDigits()),
           flagValue(body, "includesPaid", true)};

  Books books;
  {
    ds::ReadGuard consistent(env_id);
    OpenTables tables(env_id);
    readParties(tables.withIndex(s.party_table, s.party_table), books);
    readDocuments(tables.withIndex(s.header, s.inv_tag), s, books);
    readCash(tables.withIndex(ds::table::CH, ds::tag::CHSEQ), tables.withIndex(ds::table::CHD, ds::tag::CHDINV),
             books);
  }
  std::string out = "{";
  appendTextMember(out, s.from_key, from_code);
  appendTextMember(out, s.to_key, to_code);
  appendTextMember(out, "fromDate", from_date.empty() ? "" : from_date.toIso());
  appendTextMember(out, "toDate", to_date.empty() ? "" : to_date.toIso());
  out += b.includes_paid ? ",\"includesPaid\":true" : ",\"includesPaid\":false";
  out += ",\"data\":[";
  size_t parties = 0;
  for (const PartyRow& p : books.parties) {
    std::string code = trimmed(p.code);
    if (!withinCodes(code, b)) continue;
    PartyKey party = bytesOf<1 + kPartyWidth>(s.party_type, textOf(p.code));
    std::vector<InvoiceEntry> entries = partyInvoices(side, party, books, b);
    if (entries.empty()) continue;
    out += parties++ ? ",{" : "{";
    appendTextMember(out, s.code_key, code);
    appendTextMember(out, s.name_key, p.name);
    out += ",\"invoices\":[";
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i) out += ',';
      appendInvoice(out, entries[i]);
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

}  // namespace transactions
