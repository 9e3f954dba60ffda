/*
 * Values GL lines in base currency. lineAmounts reads a GLCUTRN record into LineAmounts, and
 * ValuationFlags reads the two environment switches. bookedValue, revaluedValue and reportedRate
 * then choose between the stored figures and a conversion at the rates map through atRate. The
 * GETTXBBAL, GETTXEXRATE and CALCBBALFROMFBAL entry points chain these for the current or a given
 * table and wrap the result as a Number. RatesByDate keeps one rates map per day, so repeated
 * dates are looked up once.
 */
#include "transactions/valuation.h"

#include <cmath>
#include <cstdio>

#include "datastore/catalogue.h"
#include "masterdata/rates.h"
#include "process/errors.h"
#include "process/text.h"

namespace transactions {

namespace {

namespace ds = datastore;
using process::Value;

// A key that is absent or not boolean counts as off.
bool flag(const Value& env, const char* key) {
  Value v = env.get(key);
  if (auto b = v.tryBool()) return *b;
  return false;
}

[[noreturn]] void rateMissing(const LineAmounts& line) {
  process::raiseFormatted(process::kExchangeRateNotFound, line.currency, line.journal, line.voucher);
}

// A rates value that is not a map, a currency missing from it, or an entry that is not a map all
// raise the missing-rate error, quoting the currency, journal and voucher.
const Value& rateOf(const Value& rates, const LineAmounts& line) {
  const process::Map* m = rates.tryMap();
  const Value* r = m ? m->find(line.currency) : nullptr;
  if (!r || !r->isMap()) rateMissing(line);
  return *r;
}

double atRate(const Value& rates, const LineAmounts& line) {
  // A blank currency is the base currency, worth its amount at rate 1
  // whatever the rates map holds.
  if (line.currency.empty()) return line.fbalance;
  const Value& r = rateOf(rates, line);
  // A missing or non-numeric base counts as 1 and a missing exRate as 0, so an entry without
  // exRate values the line at 0.
  double base = r.get("base").tryNumber().value_or(process::Number{1, 0}).value;
  double rate = r.get("exRate").tryNumber().value_or(process::Number{0, 0}).value;
  // A rate entered without its unit counts per one unit rather than
  // dividing by zero.
  if (base == 0) base = 1;
  // JFBAL 200 at base 100 and exRate 75 gives 200 / 100 * 75 = 150.
  return line.fbalance / base * rate;
}

}  // namespace

ValuationFlags ValuationFlags::of(const Value& env) {
  ValuationFlags f;
  if (!env.isMap()) return f;
  f.multi_currency = flag(env, "multiCurrency");
  f.use_system_rate = flag(env, "useSysExRate");
  return f;
}

bool bookedNeedsRate(const ValuationFlags& flags, const LineAmounts& line) {
  // Without multi-currency the stored JBAL always stands. With system rates every line is
  // converted; otherwise only lines whose rate and base amount are both zero.
  return flags.multi_currency && (flags.use_system_rate || (line.exrate == 0 && line.balance == 0));
}

double bookedValue(const Value& rates, const ValuationFlags& flags, const LineAmounts& line) {
  return bookedNeedsRate(flags, line) ? atRate(rates, line) : line.balance;
}

double revaluedValue(const Value& rates, const ValuationFlags& flags, const LineAmounts& line) {
  return flags.multi_currency ? atRate(rates, line) : line.balance;
}

double reportedRate(const Value& rates, const ValuationFlags& flags, const LineAmounts& line) {
  // This differs from bookedNeedsRate: a line with rate 0 but a stored base amount still reports
  // the system rate.
  if (!(flags.multi_currency && (flags.use_system_rate || line.exrate == 0))) return line.exrate;
  if (line.currency.empty()) return 1;
  return rateOf(rates, line).get("exRate").tryNumber().value_or(process::Number{0, 0}).value;
}

LineAmounts lineAmounts(const ds::Table& t) {
  LineAmounts a;
  a.currency = process::trimBlanks(t.getString(ds::field::JCURCY));
  a.balance = t.getNumber(ds::field::JBAL);
  a.fbalance = t.getNumber(ds::field::JFBAL);
  a.exrate = t.getNumber(ds::field::JEXRATE);
  a.journal = process::trimBlanks(t.getString(ds::field::JJRNCODE));
  a.voucher = process::trimBlanks(t.getString(ds::field::JVOUCHER));
  return a;
}

// The short forms read the table that ds::currentTable() answers.
process::Number GETTXBBAL(const Value& rates, const Value& env) {
  return GETTXBBAL(ds::currentTable(), rates, env);
}

process::Number GETTXBBAL(const ds::Table& glcutrn, const Value& rates, const Value& env) {
  ValuationFlags flags = ValuationFlags::of(env);
  LineAmounts line = lineAmounts(glcutrn);
  if (!bookedNeedsRate(flags, line)) return {line.balance, 2};
  return amountNumber(atRate(rates, line));
}

process::Number GETTXEXRATE(const Value& rates, const Value& env) {
  return GETTXEXRATE(ds::currentTable(), rates, env);
}

process::Number GETTXEXRATE(const ds::Table& glcutrn, const Value& rates, const Value& env) {
  ValuationFlags flags = ValuationFlags::of(env);
  LineAmounts line = lineAmounts(glcutrn);
  double rate = reportedRate(rates, flags, line);
  return {rate, 6};
}

process::Number CALCBBALFROMFBAL(const Value& rates, const Value& env) {
  return CALCBBALFROMFBAL(ds::currentTable(), rates, env);
}

process::Number CALCBBALFROMFBAL(const ds::Table& glcutrn, const Value& rates, const Value& env) {
  ValuationFlags flags = ValuationFlags::of(env);
  LineAmounts line = lineAmounts(glcutrn);
  // Unlike GETTXBBAL, this converts every line in a multi-currency environment, whatever the line
  // stores.
  if (!flags.multi_currency) return {line.balance, 2};
  return amountNumber(atRate(rates, line));
}

const Value& RatesByDate::at(const process::Date& date) {
  // The empty date gets INT64_MIN as its key so that it cannot share an entry with a real day.
  // References into the unordered_map stay valid as it grows.
  int64_t key = date.empty() ? INT64_MIN : date.dayNumber();
  auto it = cache_.find(key);
  if (it != cache_.end()) return it->second;
  return cache_.emplace(key, masterdata::GETLATESTEXRATESH(env_id_, date)).first->second;
}

process::Number amountNumber(double value) {
  double cents = std::round(value * 100);
  // 150 gives 15000 cents and {150, 2}. 33.3333 rounds to 3333 cents, misses by 0.0033 and is
  // written in full with decimals 0.
  if (std::fabs(cents / 100 - value) < 1e-9) return {cents / 100, 2};
  return {value, 0};
}

}  // namespace transactions
