#include "transactions/vouchers.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "datastore/atomic_write.h"
#include "datastore/catalogue.h"
#include "datastore/environments.h"
#include "datastore/table_access.h"
#include "masterdata/numbering.h"
#include "masterdata/rates.h"
#include "process/clock.h"
#include "process/errors.h"
#include "process/input_checks.h"
#include "process/text.h"
#include "process/utils.h"
#include "transactions/document_books.h"
#include "transactions/gl_rows.h"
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

std::string voucherKey(const std::string& journal, const std::string& number) {
  return process::fitWidth(journal, kJournalWidth) + process::fitWidth(number, kVoucherWidth);
}

// One line to be written: the row object and the amounts it will store.
struct PendingLine {
  Value row;
  LineAmounts amounts;
};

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
    line.row = Value::map();
    for (const auto& [field, key] : glRowWriteMap().asMap())
      if (item.has(key.asText())) line.row.set(key.asText(), item.get(key.asText()));
    if (!item.has("exRate")) line.row.set("exRate", Value::integer(1));
    Number base = process::TONUM(item.get("base"));
    line.row.set("base", Value::number(base_from_item && item.has("base") && base.value != 0 ? base : Number{1, 0}));
    line.row.set("balance", Value::number(bal));
    line.row.set("fBalance", Value::number(fbal));
    const std::string* ccy = item.get("ccyCode").tryText();
    line.amounts.currency = ccy ? process::trimBlanks(process::fitWidth(*ccy, 3)) : "";
    line.amounts.balance = bal.value;
    line.amounts.fbalance = fbal.value;
    line.amounts.exrate = process::NROUND(process::TONUM(line.row.get("exRate")), 6).value;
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

// Whether a voucher, any GL row or a document of the journal has the number.
bool voucherExists(Table& t, OpenTables& documents, const std::string& journal, const std::string& number) {
  return t.seek(voucherKey(journal, number)) || documentUsesNumber(documents, journal, number);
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

// Appends the lines as the voucher `h` to the write and answers the voucher
// object. The caller holds what makes the number safe to use. The rows stay
// invisible until the write commits; on a failure part-way they never show.
Value appendLines(ds::AtomicWrite& write, Table& t, Table& gm, std::vector<PendingLine>& lines,
                  const VoucherHeader& h, const Value& rates, const ValuationFlags& flags) {
  Totals totals;
  Value items = Value::list();
  Value description("");
  int seq = 0;
  for (PendingLine& line : lines) {
    Value row = line.row;
    row.set("journalCode", h.journal);
    row.set("voucherCode", h.number);
    row.set("seq", Value::integer(++seq));
    row.set("txDate", h.date.toIso());
    row.set("type", h.type.isNull() ? Value("") : h.type);
    row.set("reference", h.reference.isNull() ? Value("") : h.reference);
    if (!write.append(t)) process::raise(process::kLockFailed);
    ds::HASHTORECORD(t, row, glRowWriteMap());
    Value written = writtenLine(t, gm, rates, flags, totals);
    if (seq == 1) description = written.get("description1");
    items.asList().push(written);
  }
  return voucherObject(h, description, totals, true, items);
}

// Record numbers of the voucher's rows in line order; the table stands in
// GLCUSEQ order.
std::vector<uint32_t> voucherRows(Table& t, const std::string& journal, const std::string& number) {
  std::vector<uint32_t> rows;
  std::string key = voucherKey(journal, number);
  for (t.seek(key); !t.eof() && t.getString(ds::field::JJRNCODE) + t.getString(ds::field::JVOUCHER) == key;
       t.skip())
    rows.push_back(t.recNo());
  return rows;
}

process::Date dateOfRow(Table& t, uint32_t recno) {
  t.goTo(recno);
  return process::Date::parse(t.getDate(ds::field::JADATE)).value_or(process::Date{});
}

// The chart of accounts in code order, for the account names of the lines.
Table& openChart(const ds::TableGuard& glmast, const std::string& env_id) {
  Table& gm = glmast.table();
  ds::ENVSETINDEX(gm, env_id, ds::tag::GLMAST);
  return gm;
}

// The voucher rows: GLCUTRN with every index open, so that writes keep them
// all current.
Table& openRows(const ds::TableGuard& glcutrn, const std::string& env_id) {
  Table& t = glcutrn.table();
  ds::ENVOPENALLINDEX(t, env_id, ds::table::GLCUTRN);
  return t;
}

}  // namespace

Value voucherGet(const std::string& env_id, const std::string& journal_in, const std::string& number_in) {
  std::string journal = process::trimBlanks(journal_in), number = process::trimBlanks(number_in);
  ds::ReadGuard books(env_id);
  ds::TableGuard gm_guard(ds::ENVOPENDB(env_id, ds::table::GLMAST, ds::table::GLMAST));
  Table& gm = openChart(gm_guard, env_id);
  ds::TableGuard gt_guard(ds::ENVOPENDB(env_id, ds::table::GLCUTRN, ds::table::GLCUTRN));
  Table& t = gt_guard.table();
  ds::ENVSETINDEX(t, env_id, ds::tag::GLCUSEQ);
  if (journal.size() > kJournalWidth || number.size() > kVoucherWidth) process::raise(process::kNotFound);
  std::vector<uint32_t> rows = voucherRows(t, journal, number);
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

  ds::TableGuard gm_guard(ds::ENVOPENDB(env_id, ds::table::GLMAST, ds::table::GLMAST));
  Table& gm = openChart(gm_guard, env_id);
  ds::TableGuard gt_guard(ds::ENVOPENDB(env_id, ds::table::GLCUTRN, ds::table::GLCUTRN));
  Table& t = openRows(gt_guard, env_id);
  ds::TableGuard num_guard(masterdata::openCounters(env_id));
  Table& num = num_guard.table();

  std::vector<PendingLine> lines = prepareLines(body.get("items"), true, false);
  checkLockDate(env_id, h.date);
  bool allocate = h.number.empty();
  Value rates = ratesForLines(env_id, env, lines, h);

  auto mutex = journalWriters(env_id, h.journal);
  std::shared_lock<std::shared_mutex> shared(*mutex, std::defer_lock);
  std::unique_lock<std::shared_mutex> exclusive(*mutex, std::defer_lock);
  if (allocate) shared.lock();
  else exclusive.lock();

  OpenTables documents(env_id);
  if (allocate) {
    do {
      h.number = masterdata::documentNumber(masterdata::NUMGETNEXT(num, "J", h.journal));
    } while (voucherExists(t, documents, h.journal, h.number));
  } else if (voucherExists(t, documents, h.journal, h.number)) {
    process::raise(process::kAlreadyExists);
  }
  ds::AtomicWrite write(env_id);
  // Each append locks its new row; the last one is released on every way out.
  ds::RecordLock appended(t, std::adopt_lock);
  Value voucher = appendLines(write, t, gm, lines, h, rates, ValuationFlags::of(env));
  write.commit();
  return voucher;
}

Value voucherUpdate(const std::string& env_id, const Value& body) {
  Value env = ds::ENVBYID(env_id);
  VoucherHeader h;
  h.journal = process::trimBlanks(body.at("journalCode").asText());
  h.number = process::trimBlanks(body.at("voucherCode").asText());
  h.date = voucherDate(body);
  h.type = body.get("type");
  h.reference = body.get("reference");

  ds::TableGuard gm_guard(ds::ENVOPENDB(env_id, ds::table::GLMAST, ds::table::GLMAST));
  Table& gm = openChart(gm_guard, env_id);
  ds::TableGuard gt_guard(ds::ENVOPENDB(env_id, ds::table::GLCUTRN, ds::table::GLCUTRN));
  Table& t = openRows(gt_guard, env_id);

  std::vector<PendingLine> lines = prepareLines(body.get("items"), false, true);
  auto mutex = journalWriters(env_id, h.journal);
  std::unique_lock<std::shared_mutex> exclusive(*mutex);
  if (h.journal.size() > kJournalWidth || h.number.size() > kVoucherWidth) process::raise(process::kNotFound);
  std::vector<uint32_t> rows = voucherRows(t, h.journal, h.number);
  if (rows.empty()) process::raise(process::kNotFound);
  checkLockDate(env_id, h.date);
  checkLockDate(env_id, dateOfRow(t, rows.front()));
  Value rates = ratesForLines(env_id, env, lines, h);
  // Every row of the voucher is held before the first one changes.
  ds::FileLock lock(t);
  // The old lines go and the new ones come in one step.
  ds::AtomicWrite write(env_id);
  for (uint32_t r : rows) write.remove(t, r);
  Value voucher = appendLines(write, t, gm, lines, h, rates, ValuationFlags::of(env));
  write.commit();
  return voucher;
}

void voucherDelete(const std::string& env_id, const std::string& journal_in, const std::string& number_in) {
  std::string journal = process::trimBlanks(journal_in), number = process::trimBlanks(number_in);
  ds::TableGuard gt_guard(ds::ENVOPENDB(env_id, ds::table::GLCUTRN, ds::table::GLCUTRN));
  Table& t = openRows(gt_guard, env_id);
  auto mutex = journalWriters(env_id, journal);
  std::unique_lock<std::shared_mutex> exclusive(*mutex);
  if (journal.size() > kJournalWidth || number.size() > kVoucherWidth) process::raise(process::kNotFound);
  std::vector<uint32_t> rows = voucherRows(t, journal, number);
  if (rows.empty()) process::raise(process::kNotFound);
  checkLockDate(env_id, dateOfRow(t, rows.front()));
  ds::FileLock lock(t);
  ds::AtomicWrite write(env_id);
  for (uint32_t r : rows) write.remove(t, r);
  write.commit();
}

}  // namespace transactions
