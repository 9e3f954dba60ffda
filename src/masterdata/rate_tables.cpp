/*
 * Opens CCY and EXRATE with their index active and set as the order, builds the key of a day, and
 * maps between EXRATE records and rate objects, including the default rate used for currencies
 * missing from a day.
 */
#include "masterdata/rate_tables.h"

#include "datastore/catalogue.h"
#include "datastore/environments.h"
#include "datastore/table_access.h"
#include "process/text.h"

namespace masterdata {

namespace ds = datastore;
using process::Value;

namespace {

constexpr const char* kRatesAlias = "EX";

// ENVSETINDEX makes the tag's index available, and setOrder then makes it the active order, so
// seeks and walks follow that index.
datastore::TableHandle openWithOrder(const std::string& env_id, const char* table, const char* alias,
                                     const char* tag) {
  ds::TableHandle h = ds::ENVOPENDB(env_id, table, alias, true);
  ds::Table& t = ds::tableOfAlias(h.alias);
  ds::ENVSETINDEX(t, env_id, tag);
  t.setOrder(tag);
  return h;
}

}  // namespace

// The empty day seeks eight blanks rather than an empty key.
std::string rateDayKey(const process::Date& day) {
  return day.empty() ? std::string(8, ' ') : day.toDigits();
}

// A missing or non-text base currency gives "", so completeDay leaves out no real currency as the
// base.
std::string environmentBaseCurrency(const std::string& env_id) {
  Value env = ds::ENVBYID(env_id);
  const std::string* base = env.get("baseCurrency").tryText();
  return base ? process::trimBlanks(*base) : "";
}

datastore::TableHandle openCurrencies(const std::string& env_id) {
  return openWithOrder(env_id, ds::table::CCY, ds::table::CCY, ds::tag::CCY);
}

datastore::TableHandle openRates(const std::string& env_id) {
  return openWithOrder(env_id, ds::table::EXRATE, kRatesAlias, ds::tag::EXRATE);
}

// Maps each EXRATE field to its key in the rate object; used in both directions.
Value rateFieldMap() {
  Value m = Value::map();
  m.set(ds::field::DATE, "date");
  m.set(ds::field::CURCY, "ccyCode");
  m.set(ds::field::BASE, "base");
  m.set(ds::field::EXRATE, "exRate");
  return m;
}

std::vector<std::string> currencyCodes(ds::Table& t) {
  std::vector<std::string> codes;
  // Codes come out in the table's active order from the top, with blanks trimmed.
  for (t.goTop(); !t.eof(); t.skip()) codes.push_back(process::trimBlanks(t.getString(ds::field::CURCY)));
  return codes;
}

// A default rate of base 1 and rate 1 on the given day.
Value defaultRate(const process::Date& day, const std::string& code) {
  Value r = Value::map();
  r.set("date", Value(day.toIso()));
  r.set("base", Value::integer(1));
  r.set("ccyCode", Value(code));
  r.set("exRate", Value::integer(1));
  return r;
}

}  // namespace masterdata
