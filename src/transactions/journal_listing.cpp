/*
 * Walks the GLCUTRN rows in one order, forward or backward, and gathers consecutive rows of the
 * same journal and voucher into voucher objects with their lines, debit and credit totals and
 * per-currency totals. voucherList turns a request body into a JournalQuery and calls GETJLDATA,
 * which opens the tables under a read guard and runs a Walk. Walk::run positions the table, then
 * hands each row that passes the filters to take, which closes the gathered voucher when the key
 * changes and adds the row's line. close appends the voucher to the answer unless the description
 * filter matched none of its lines.
 */
#include "transactions/journal_listing.h"

#include <vector>

#include "datastore/atomic_write.h"
#include "datastore/catalogue.h"
#include "datastore/environments.h"
#include "datastore/table_access.h"
#include "process/text.h"
#include "process/utils.h"
#include "transactions/gl_rows.h"
#include "transactions/valuation.h"

namespace transactions {

namespace {

namespace ds = datastore;
using ds::Table;
using process::Number;
using process::Value;

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// An empty text yields "", but the callers test the original text for emptiness, so the bound is
// then ignored. A non-empty text that does not parse falls back to a default Date.
std::string dateBound(const std::string& text) {
  if (text.empty()) return "";
  return process::Date::parse(text).value_or(process::Date{}).toDigits();
}

// The voucher being gathered.
struct Gathered {
  bool open = false;
  bool matched = false;
  std::string key;  // journal + voucher at full field width
  Value voucher;
  std::vector<Value> lines;
  Number dr{0, 2}, cr{0, 2};
  // Per currency code, a map of "dr", "cr", "fdr" and "fcr" totals, built by currencyTotals.
  Value fbal = Value::map();
};

void addTo(Value& map, const char* key, const Number& n) {
  // The key must already exist; currencyTotals creates all four keys at zero before any addTo.
  map.set(key, Value::number(process::numAdd(map.get(key).asNumber(), n)));
}

// Returns a reference into fbal itself, so addTo on the result updates the stored totals in place.
Value& currencyTotals(Value& fbal, const std::string& c) {
  if (!fbal.has(c)) {
    Value f = Value::map();
    for (const char* k : {"dr", "cr", "fdr", "fcr"}) f.set(k, Value::number(0, 2));
    fbal.set(c, f);
  }
  return *fbal.asMap().find(c);
}

class Walk {
 public:
  Walk(const JournalQuery& q, Table& t, Table& gm)
      : q_(q), t_(t), gm_(gm), env_(ds::ENVBYID(q.env_id)), flags_(ValuationFlags::of(env_)), rates_(q.env_id) {
    from_ = dateBound(q.from_date);
    to_ = dateBound(q.to_date);
  }

  Value run() {
    position();
    // Rows that fail the filters are still stepped over. The limit counts only vouchers already
    // emitted, so a limit of 3 stops the loop as soon as the third voucher is closed.
    while (!t_.eof() && !t_.bof() && (q_.limit <= 0 || emitted() < q_.limit)) {
      if (!skipped()) take();
      t_.skip(q_.step);
    }
    // The voucher opened by the row that completed the last one wanted is
    // not part of the answer.
    if (q_.limit <= 0 || emitted() < q_.limit) close();
    return out_;
  }

 private:
  // Counts vouchers in the answer, not rows.
  int64_t emitted() const { return static_cast<int64_t>(out_.asList().size()); }

  void position() {
    // With a record-number order, start is read as a record number: "42" goes to record 42. An
    // empty or non-numeric start goes to the bottom when walking backward and to the top
    // otherwise.
    bool by_record = q_.by.empty() || q_.by == ds::kRecordNoKey;
    if (by_record) {
      t_.setOrder(0);
      std::string s = process::trimBlanks(q_.start);
      uint32_t n = process::ISNUM(s) ? static_cast<uint32_t>(process::TONUM(std::string_view(s)).value) : 0;
      if (n > 0) t_.goTo(n);
      else if (q_.step < 0) t_.goBottom();
      else t_.goTop();
      return;
    }
    t_.setOrder(ds::tag::GLCUSEQ);
    // The journal code is padded to the 15-character key width so the voucher part of the key
    // lines up.
    std::string journal = process::fitWidth(q_.start, 15);
    bool found = false;
    if (q_.by == "journalCode" && process::ISNUM(q_.voucher_code)) {
      std::string v = process::trimBlanks(q_.voucher_code);
      // A numeric voucher code is left-padded with zeros to 10 characters and tried first: "123"
      // seeks journal + "0000000123".
      found = t_.seek(journal + std::string(v.size() < 10 ? 10 - v.size() : 0, '0') + v);
    }
    if (!found) t_.seek(journal + q_.voucher_code, true);
    // A backward walk with no start journal begins at the last row whatever the seek found.
    if (q_.start.empty() && q_.step < 0) t_.goBottom();
  }

  bool skipped() const {
    std::string jc = process::upperAscii(t_.getString(ds::field::JJRNCODE));
    auto head = [&](const std::string& bound) { return jc.substr(0, bound.size()); };
    // Each journal bound compares only as many characters as it has, so from "AB" admits "ABX" and
    // to "AB" admits "ABZ" too. The bounds are expected upper-cased, as the journal code is.
    if (!q_.from_journal.empty() && head(q_.from_journal) < q_.from_journal) return true;
    if (!q_.to_journal.empty() && head(q_.to_journal) > q_.to_journal) return true;
    if (!q_.voucher_code.empty() && !contains(process::upperAscii(t_.getString(ds::field::JVOUCHER)), q_.voucher_code))
      return true;
    std::string date = t_.getDate(ds::field::JADATE);
    // from_ and to_ are digit strings and the row date is compared to them as text.
    if (!q_.from_date.empty() && date < from_) return true;
    if (!q_.to_date.empty() && date > to_) return true;
    if (!q_.reference.empty() && !contains(process::upperAscii(t_.getString(ds::field::JREF)), q_.reference)) return true;
    return false;
  }

  void take() {
    // The untrimmed fields at full width form the key, so two vouchers cannot collide through
    // padding.
    std::string key = t_.getString(ds::field::JJRNCODE) + t_.getString(ds::field::JVOUCHER);
    // A row of another voucher closes the one being gathered, even when rows
    // in between were filtered out.
    if (g_.open && key != g_.key) close();
    if (!g_.open) openVoucher(key);
    // One matching line is enough to keep the whole voucher.
    if (!q_.description.empty() && contains(process::upperAscii(t_.getString(ds::field::JDESC1)), q_.description))
      g_.matched = true;
    Value line = lineObject();
    if (q_.step > 0) g_.lines.push_back(line);
    else g_.lines.insert(g_.lines.begin(), line);
  }

  void openVoucher(const std::string& key) {
    // The header fields come from the first row taken for the voucher; walking backward, that is
    // its last row in record order.
    g_ = Gathered{};
    g_.open = true;
    g_.key = key;
    g_.voucher = Value::map();
    g_.voucher.set("journalCode", process::trimBlanks(t_.getString(ds::field::JJRNCODE)));
    g_.voucher.set("voucherCode", process::trimBlanks(t_.getString(ds::field::JVOUCHER)));
    g_.voucher.set("txDate", process::Date::parse(t_.getDate(ds::field::JADATE)).value_or(process::Date{}).toIso());
    g_.voucher.set("type", process::trimBlanks(t_.getString(ds::field::JTYPE)));
    g_.voucher.set("reference", process::trimBlanks(t_.getString(ds::field::JREF)));
    g_.voucher.set("description", t_.getString(ds::field::JDESC1));
  }

  Value lineObject() {
    Value line = glRowObject(t_);
    LineAmounts a = lineAmounts(t_);
    bool needs = bookedNeedsRate(flags_, a) ||
                 (flags_.multi_currency && (flags_.use_system_rate || a.exrate == 0));
    // Rates are looked up by the row's date only when the booked amount or the reported rate needs
    // them.
    Value rates = needs ? rates_.at(process::Date::parse(t_.getDate(ds::field::JADATE)).value_or(process::Date{}))
                        : Value();
    // Called before the zero test, so a currency whose lines are all zero still gets an entry of
    // zero totals.
    Value& cur = currencyTotals(g_.fbal, a.currency);
    if (a.balance > 0 || a.fbalance > 0 || a.balance < 0 || a.fbalance < 0) {
      double base = bookedValue(rates, flags_, a);
      Number b = bookedNeedsRate(flags_, a) ? amountNumber(base) : Number{base, 2};
      Number rate{reportedRate(rates, flags_, a), 6};
      // A row is a debit when either balance is positive. Otherwise the booked value is negated
      // into cr, so a booked -50 shows as cr 50.
      bool debit = a.balance > 0 || a.fbalance > 0;
      Number dr = debit ? b : Number{0, 2};
      Number cr = debit ? Number{0, 2} : Number{-b.value, b.decimals};
      line.set("dr", Value::number(dr));
      line.set("cr", Value::number(cr));
      line.set("exRate", Value::number(rate));
      if (debit) {
        g_.dr = process::numAdd(g_.dr, dr);
        addTo(cur, "dr", dr);
      } else {
        g_.cr = process::numAdd(g_.cr, cr);
        addTo(cur, "cr", cr);
      }
    }
    // The foreign balance is split by sign: -30 gives fdr 0 and fcr 30. Unlike dr and cr, these go
    // only into the per-currency totals.
    Number fdr{a.fbalance > 0 ? a.fbalance : 0, 2}, fcr{a.fbalance < 0 ? -a.fbalance : 0, 2};
    line.set("fdr", Value::number(fdr));
    line.set("fcr", Value::number(fcr));
    addTo(cur, "fdr", fdr);
    addTo(cur, "fcr", fcr);
    line.set("acName", accountName(gm_, line.get("acCode").asText()));
    return line;
  }

  void close() {
    if (!g_.open) return;
    g_.open = false;
    // With a description filter, a voucher none of whose lines matched is dropped; it is not
    // counted toward the limit.
    if (!q_.description.empty() && !g_.matched) return;
    g_.voucher.set("dr", Value::number(g_.dr));
    g_.voucher.set("cr", Value::number(g_.cr));
    g_.voucher.set("fbal", g_.fbal);
    // The lines are moved out, which leaves g_ empty until openVoucher resets it.
    g_.voucher.set("items", Value::list(std::move(g_.lines)));
    out_.asList().push(g_.voucher);
  }

  const JournalQuery& q_;
  Table& t_;
  Table& gm_;
  Value env_;
  ValuationFlags flags_;
  RatesByDate rates_;
  std::string from_, to_;
  Gathered g_;
  Value out_ = Value::list();
};

}  // namespace

Value GETJLDATA(const JournalQuery& query) {
  // Holds the environment's read guard for the whole walk. The table guards close both tables when
  // this function returns or throws.
  ds::ReadGuard books(query.env_id);
  ds::TableGuard gm_guard(ds::ENVOPENDB(query.env_id, ds::table::GLMAST, ds::table::GLMAST));
  Table& gm = gm_guard.table();
  // GLMAST is given its index so accountName can look up each line's account.
  ds::ENVSETINDEX(gm, query.env_id, ds::tag::GLMAST);
  ds::TableGuard gt_guard(ds::ENVOPENDB(query.env_id, ds::table::GLCUTRN, ds::table::GLCUTRN));
  Table& t = gt_guard.table();
  // Every index is opened so that position can choose the record order or GLCUSEQ.
  ds::ENVOPENALLINDEX(t, query.env_id, ds::table::GLCUTRN);
  Walk walk(query, t, gm);
  return walk.run();
}

Value voucherList(const std::string& env_id, const Value& body) {
  // A body that is not a map is read as an empty request.
  Value b = body.isMap() ? body : Value::map();
  auto text = [&](const Value& from, const char* key, const std::string& fallback) {
    // The fallback applies only when the key is absent; a present key is used even when its text
    // is empty.
    if (!from.has(key)) return fallback;
    return from.get(key).asText();
  };
  JournalQuery q;
  q.env_id = env_id;
  q.by = text(b, "by", "journalCode");
  q.start = process::upperAscii(process::trimBlanks(text(b, "start", "")));
  q.voucher_code = process::upperAscii(process::trimBlanks(text(b, "voucherCode", "")));
  q.step = b.has("backward") && b.get("backward").asBool() ? -1 : 1;
  bool with_deleted = b.has("includesDeleted") && b.get("includesDeleted").asBool();
  // A fractional limit is truncated toward zero, and a negative limit means no limit, as 0 does.
  q.limit = b.has("limit") ? static_cast<int64_t>(b.get("limit").asDouble()) : 0;
  Value filters = b.get("filters");
  auto filter = [&](const char* key) { return process::textOr(filters.get(key)); };
  q.description = process::upperAscii(filter("desc"));
  q.reference = process::upperAscii(filter("reference"));
  q.from_journal = process::upperAscii(filter("fromJournal"));
  q.to_journal = process::upperAscii(filter("toJournal"));
  // The date filters are not upper-cased; dateBound parses them.
  q.from_date = filter("from");
  q.to_date = filter("to");
  // The deleted-records visibility holds only while GETJLDATA runs.
  ds::DeletedRecordsScope visibility(!with_deleted);
  return GETJLDATA(q);
}

}  // namespace transactions
