#include "transactions/vouchers.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "datastore/catalogue.h"
#include "datastore/environments.h"
#include "datastore/table_access.h"
#include "masterdata/rates.h"
#include "process/clock.h"
#include "process/errors.h"
#include "process/input_checks.h"
#include "process/text.h"
#include "process/utils.h"
#include "transactions/document_books.h"
#include "transactions/gl_rows.h"
#include "transactions/journal.h"
#include "transactions/valuation.h"

namespace transactions {

namespace {

namespace ds = datastore;
using ds::Table;
using process::Number;
using process::Value;

// Amount fields hold 16 characters with two decimals.
constexpr double kLargestAmount = 1e13;

// "txDate" as a date: today when absent, the empty date for "" or a value
// that is not text. Other text that is not a date raises ("API", 10002,
// "Invalid date"): a voucher without its date would drop out of every dated
// report.
process::Date voucherDate(const Value& body) {
  if (!body.has("txDate")) return process::TODAY();
  const std::string* t = body.get("txDate").tryText();
  return t ? process::requestDate(*t) : process::Date{};
}

// One line to be written: the row and the amounts it will store.
struct PendingLine {
  GlRow row;
  LineAmounts amounts;
};

// The fields a line stores only when the client sent them.
constexpr const char* kSentOnlyKeys[] = {"postedDate", "description2", "journalNo", "user", "luDate"};

struct VoucherHeader {
  std::string journal, number;
  process::Date date;
  Value type, reference;
};

Number amountOf(const Value& item, const char* key, const char* fallback_key) {
  if (item.has(key)) return process::TONUM(item.get(key));
  return process::TONUM(item.get(fallback_key));
}

// An amount as the two-decimal amount fields store it, refused with
// ("API", 2, "Invalid request") when the field cannot hold it.
Number storedAmount(const Number& amount) {
  if (!(std::fabs(amount.value) < kLargestAmount)) process::raise(process::kInvalidRequest);
  return process::NROUND(amount, 2);
}

int64_t centsOf(const Number& stored) { return std::llround(stored.value * 100); }

// Checks every item and the balance; answers the lines to write, zero lines
// dropped. The amounts must balance as sent and also as they will be stored,
// rounded to cents line by line (100 / -33.333 / -33.334 / -33.333 balances
// as sent but would store 0.01 out). Raises "Invalid request" (also for a
// code longer than its field), "Invalid date" and "Out of balance".
std::vector<PendingLine> prepareLines(const Value& items, bool items_required, bool base_from_item) {
  std::vector<PendingLine> lines;
  const process::List* list = items.tryList();
  if (!list || list->empty()) {
    if (items_required || (!items.isNull() && !list)) process::raise(process::kInvalidRequest);
    return lines;
  }
  Number total{0, 0};
  int64_t stored_total = 0;
  for (const Value& item : *list) {
    if (!item.isMap()) process::raise(process::kInvalidRequest);
    for (const char* key : {"acCode", "dr", "cr", "description1"})
      if (!item.has(key)) process::raise(process::kInvalidRequest);
    process::requireCodesFit(item, {{"acCode", kAccountWidth}, {"ccyCode", kCurrencyWidth}});
    process::requireDateTexts(item, {"postedDate", "luDate"});
    Number bal = process::numSub(process::TONUM(item.get("dr")), process::TONUM(item.get("cr")));
    total = process::numAdd(total, bal);
    stored_total += centsOf(storedAmount(bal));
  }
  if (process::FIXNUM(total).value != 0 || stored_total != 0) process::raise(process::kOutOfBalance);
  for (const Value& item : *list) {
    Number bal = storedAmount(process::numSub(process::TONUM(item.get("dr")), process::TONUM(item.get("cr"))));
    Number fbal = storedAmount(process::numSub(amountOf(item, "fdr", "dr"), amountOf(item, "fcr", "cr")));
    const std::string* ac = item.get("acCode").tryText();
    const std::string* desc = item.get("description1").tryText();
    bool comment = ac && *ac == "C" && desc && !process::trimBlanks(*desc).empty();
    // A line is judged by what it will store: one that stores no amount is
    // dropped like a line of zeros.
    if (bal.value == 0 && fbal.value == 0 && !comment) continue;
    PendingLine line;
    GlRow& row = line.row;
    row.account = ac ? process::trimBlanks(*ac) : "";
    const std::string* ccy = item.get("ccyCode").tryText();
    row.currency = ccy ? *ccy : "";
    row.description1 = desc ? *desc : "";
    row.exrate = item.has("exRate") ? process::TONUM(item.get("exRate")) : Number{1, 0};
    Number base = process::TONUM(item.get("base"));
    row.base = base_from_item && item.has("base") && base.value != 0 ? base : Number{1, 0};
    row.balance = bal;
    row.fbalance = fbal;
    row.sent_fields = Value::map();
    for (const char* key : kSentOnlyKeys)
      if (item.has(key)) row.sent_fields.set(key, item.get(key));
    line.amounts.currency = ccy ? process::trimBlanks(process::fitWidth(*ccy, 3)) : "";
    line.amounts.balance = bal.value;
    line.amounts.fbalance = fbal.value;
    line.amounts.exrate = process::NROUND(row.exrate, 6).value;
    lines.push_back(std::move(line));
  }
  if (lines.size() > kMaxVoucherLines) process::raise(process::kInvalidRequest);
  return lines;
}

// The rates the answer needs for the voucher date, looked up before any
// change so that a missing rate refuses the whole voucher.
Value ratesForLines(const std::string& env_id, const Value& env, std::vector<PendingLine>& lines,
                    const VoucherHeader& h) {
  ValuationFlags flags = ValuationFlags::of(env);
  Value rates;
  for (PendingLine& line : lines) {
    if (!bookedNeedsRate(flags, line.amounts)) continue;
    if (rates.isNull()) rates = masterdata::GETLATESTEXRATESH(env_id, h.date);
    line.amounts.journal = h.journal;
    line.amounts.voucher = h.number;
    bookedValue(rates, flags, line.amounts);
  }
  return rates;
}

// Per-voucher totals as the answers carry them.
struct Totals {
  Number dr{0, 2}, cr{0, 2};
  Value fbal = Value::map();

  Value& currency(const std::string& c) {
    if (!fbal.has(c)) {
      Value f = Value::map();
      for (const char* k : {"dr", "cr", "fdr", "fcr"}) f.set(k, Value::number(0, 2));
      fbal.set(c, f);
    }
    return *fbal.asMap().find(c);
  }
  static void addTo(Value& map, const char* key, const Number& n) {
    map.set(key, Value::number(process::numAdd(map.get(key).asNumber(), n)));
  }
};

// The line object of an added or replaced row (the current record of `t`).
Value writtenLine(const Table& t, Table& gm, const Value& rates, const ValuationFlags& flags, Totals& totals) {
  Value line = glRowObject(t);
  LineAmounts a = lineAmounts(t);
  line.set("acName", accountName(gm, line.get("acCode").asText()));
  Number base = bookedNeedsRate(flags, a) ? amountNumber(bookedValue(rates, flags, a)) : Number{a.balance, 2};
  line.set("balance", Value::number(base));
  Value& cur = totals.currency(a.currency);
  if (base.value > 0) {
    line.set("dr", Value::number(base));
    line.set("cr", Value::number(0, 2));
    totals.dr = process::numAdd(totals.dr, base);
    Totals::addTo(cur, "dr", base);
  } else if (base.value < 0) {
    Number pos{-base.value, base.decimals};
    line.set("dr", Value::number(0, 2));
    line.set("cr", Value::number(pos));
    totals.cr = process::numAdd(totals.cr, pos);
    Totals::addTo(cur, "cr", pos);
  }
  Number fdr{a.fbalance > 0 ? a.fbalance : 0, 2}, fcr{a.fbalance < 0 ? -a.fbalance : 0, 2};
  line.set("fdr", Value::number(fdr));
  line.set("fcr", Value::number(fcr));
  Totals::addTo(cur, "fdr", fdr);
  Totals::addTo(cur, "fcr", fcr);
  return line;
}

Value voucherObject(const VoucherHeader& h, const Value& description, const Totals& totals, bool with_fbal,
                    const Value& items) {
  Value v = Value::map();
  v.set("journalCode", h.journal);
  v.set("voucherCode", h.number);
  v.set("txDate", h.date.toIso());
  v.set("type", h.type);
  v.set("reference", h.reference);
  v.set("description", description);
  v.set("dr", Value::number(totals.dr));
  v.set("cr", Value::number(totals.cr));
  if (with_fbal) v.set("fbal", totals.fbal);
  v.set("items", items);
  return v;
}

// Posts the lines as the voucher `h` through the journal and answers the
// voucher object. The rows stay invisible until the journal commits; on a
// failure part-way they never show.
Value appendLines(Journal& journal, Table& gm, std::vector<PendingLine>& lines, const VoucherHeader& h,
                  const Value& rates, const ValuationFlags& flags) {
  Totals totals;
  Value items = Value::list();
  Value description("");
  int seq = 0;
  for (PendingLine& line : lines) {
    GlRow row = line.row;
    row.journal = h.journal;
    row.number = h.number;
    row.seq = ++seq;
    row.date = h.date;
    row.type = process::textOr(h.type);
    row.reference = process::textOr(h.reference);
    Value written = writtenLine(journal.post(row), gm, rates, flags, totals);
    if (seq == 1) description = written.get("description1");
    items.asList().push(written);
  }
  return voucherObject(h, description, totals, true, items);
}

// Refuses the voucher before anything is taken or written when a line posts
// to an account it may not.
void requirePostable(Journal& journal, const std::vector<PendingLine>& lines) {
  for (const PendingLine& line : lines) journal.requirePostable(line.row.account);
}

process::Date dateOfRow(Table& t, uint32_t recno) {
  t.goTo(recno);
  return process::Date::parse(t.getDate(ds::field::JADATE)).value_or(process::Date{});
}

}  // namespace

Value voucherGet(const std::string& env_id, const std::string& journal_in, const std::string& number_in) {
  std::string journal = process::trimBlanks(journal_in), number = process::trimBlanks(number_in);
  ds::ReadGuard books(env_id);
  OpenTables tables(env_id);
  Table& gm = tables.withIndex(ds::table::GLMAST, ds::tag::GLMAST);
  Table& t = tables.withIndex(ds::table::GLCUTRN, ds::tag::GLCUSEQ);
  std::vector<uint32_t> rows = glRowsOf(t, journal, number);
  if (rows.empty()) process::raise(process::kNotFound);
  t.goTo(rows.front());
  VoucherHeader h{journal, number, dateOfRow(t, rows.front()), Value(t.getString(ds::field::JTYPE)),
                  Value(t.getString(ds::field::JREF))};
  Value description(t.getString(ds::field::JDESC1));
  Totals totals;
  Value items = Value::list();
  for (uint32_t r : rows) {
    t.goTo(r);
    Value line = glRowObject(t);
    double bal = t.getNumber(ds::field::JBAL);
    line.set("dr", Value::number(bal > 0 ? bal : 0, 2));
    line.set("cr", Value::number(bal < 0 ? -bal : 0, 2));
    if (bal > 0) totals.dr = process::numAdd(totals.dr, {bal, 2});
    if (bal < 0) totals.cr = process::numAdd(totals.cr, {-bal, 2});
    line.set("acName", accountName(gm, line.get("acCode").asText()));
    items.asList().push(line);
  }
  return voucherObject(h, description, totals, false, items);
}

Value voucherAdd(const std::string& env_id, const Value& body) {
  process::refuseControlCharacters(body, {"journalCode", "voucherCode"});
  Value env = ds::ENVBYID(env_id);
  const std::string* journal_p = body.get("journalCode").tryText();
  if (!journal_p || process::trimBlanks(*journal_p).empty()) process::raise(process::kJournalEmpty);
  VoucherHeader h;
  h.journal = process::upperAscii(process::trimBlanks(*journal_p));
  h.number = process::upperAscii(process::trimBlanks(body.at("voucherCode").asText()));
  h.date = voucherDate(body);
  h.type = body.has("type") ? body.get("type") : Value("");
  h.reference = body.has("reference") ? body.get("reference") : Value("");
  if (h.journal.size() > kJournalWidth || h.number.size() > kVoucherWidth) process::raise(process::kInvalidRequest);

  Journal journal(env_id, h.journal);
  Table& gm = journal.tables().withIndex(ds::table::GLMAST, ds::tag::GLMAST);
  journal.gl();
  journal.tables().counters();

  std::vector<PendingLine> lines = prepareLines(body.get("items"), true, false);
  checkLockDate(env_id, h.date);
  Value rates = ratesForLines(env_id, env, lines, h);
  requirePostable(journal, lines);
  h.number = journal.takeNumber(h.number);
  Value voucher = appendLines(journal, gm, lines, h, rates, ValuationFlags::of(env));
  journal.commit();
  return voucher;
}

// Finds the stored voucher and runs the lock date tests; the journal holds
// its exclusive lock and GLCUTRN's file lock from here. Answers the rows.
std::vector<uint32_t> storedVoucher(Journal& journal, const std::string& number) {
  Table& t = journal.gl();
  journal.lockExclusive();
  std::vector<uint32_t> rows = glRowsOf(t, journal.code(), number);
  if (rows.empty()) process::raise(process::kNotFound);
  checkLockDate(journal.envId(), dateOfRow(t, rows.front()));
  // Every row of the voucher is held before the first one changes.
  journal.holdTable(ds::table::GLCUTRN);
  return rows;
}

Value voucherUpdate(const std::string& env_id, const Value& body) {
  Value env = ds::ENVBYID(env_id);
  VoucherHeader h;
  h.journal = process::trimBlanks(body.at("journalCode").asText());
  h.number = process::trimBlanks(body.at("voucherCode").asText());
  h.date = voucherDate(body);
  h.type = body.get("type");
  h.reference = body.get("reference");

  Journal journal(env_id, h.journal);
  Table& gm = journal.tables().withIndex(ds::table::GLMAST, ds::tag::GLMAST);
  std::vector<PendingLine> lines = prepareLines(body.get("items"), false, true);
  std::vector<uint32_t> rows = storedVoucher(journal, h.number);
  checkLockDate(env_id, h.date);
  Value rates = ratesForLines(env_id, env, lines, h);
  requirePostable(journal, lines);
  // The old lines go and the new ones come in one step.
  journal.remove(ds::table::GLCUTRN, rows);
  Value voucher = appendLines(journal, gm, lines, h, rates, ValuationFlags::of(env));
  journal.commit();
  return voucher;
}

void voucherDelete(const std::string& env_id, const std::string& journal_in, const std::string& number_in) {
  Journal journal(env_id, process::trimBlanks(journal_in));
  journal.remove(ds::table::GLCUTRN, storedVoucher(journal, process::trimBlanks(number_in)));
  journal.commit();
}

}  // namespace transactions
