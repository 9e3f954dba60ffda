#include "masterdata/rates.h"

#include "datastore/catalogue.h"
#include "datastore/environments.h"
#include "datastore/table_access.h"
#include "masterdata/rate_tables.h"
#include "process/text.h"

namespace masterdata {

namespace {

namespace ds = datastore;
using ds::Table;
using process::Value;

// Stands on the first rate of the effective day for `date`: the latest rate
// day on or before it, else the earliest rate day. Returns that day's
// 8-digit key ("" when the table has no visible rate).
std::string seekEffectiveDay(Table& ex, const process::Date& date) {
  std::string key = rateDayKey(date);
  ex.seek(key, true);
  if (ex.eof() || ex.getDate(ds::field::DATE) != date.toDigits()) {
    ex.skip(-1);
    if (ex.eof()) return "";
    std::string day = ex.getDate(ds::field::DATE);
    ex.seek(day.empty() ? std::string(8, ' ') : day);
    return day;
  }
  return date.toDigits();
}

}  // namespace

Value GETLATESTEXRATESH(const std::string& env_id, const process::Date& date) {
  // A ledger walk that asks for rates in the middle of its loop carries on
  // where it stood: closing a reused CCY or EX puts its record back, and the
  // caller's slot is current again.
  ds::SlotScope caller;
  std::string base_currency = environmentBaseCurrency(env_id);
  ds::TableGuard ccy(openCurrencies(env_id));
  ds::TableGuard ex(openRates(env_id));
  Table& rates = ex.table();
  Value map = Value::map();
  std::string day = seekEffectiveDay(rates, date);
  process::Date effective = process::Date::parse(day).value_or(process::Date{});
  if (!rates.eof()) {
    for (; !rates.eof() && rates.getDate(ds::field::DATE) == day; rates.skip()) {
      map.set(process::trimBlanks(rates.getString(ds::field::CURCY)), ds::RECORDTOHASH(rates, rateFieldMap()));
    }
  }
  if (!base_currency.empty() && !map.has(base_currency)) {
    for (const std::string& code : currencyCodes(ccy.table())) {
      if (code == base_currency) map.set(code, defaultRate(effective, code));
    }
  }
  ex.close();
  ccy.close();
  return map;
}

Value GETLATESTEXRATES(const std::string& env_id, const process::Date& date) {
  Value map = GETLATESTEXRATESH(env_id, date);
  Value list = Value::list();
  for (const auto& [code, rate] : map.asMap().entries()) list.asList().push(rate);
  return list;
}

}  // namespace masterdata
