/*
 * Reads and writes whole days of exchange rates in EXRATE, whose records are found by seeking
 * rateDayKey and read while DATE stays the same day. Reads collect those records, and completeDay
 * adds default rates for the currencies of CCY that are missing. Listing walks in either direction
 * and closes a day object each time the date changes. Replace and delete take EXRATE's file lock,
 * mark the day's records deleted and then, for a replace, append the new items before one commit.
 * Lock-date checks run before the table is opened.
 */
#include "masterdata/rate_days.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "datastore/catalogue.h"
#include "datastore/environments.h"
#include "datastore/table_access.h"
#include "masterdata/rate_tables.h"
#include "masterdata/rates.h"
#include "process/errors.h"
#include "process/text.h"
#include "process/utils.h"

namespace masterdata {

namespace ds = datastore;
using ds::Table;
using process::Value;

namespace {

constexpr size_t kCodeWidth = 3;
constexpr double kMaxBase = 99999;         // BASE N(5,0)
constexpr double kMaxRate = 99.999999;     // EXRATE N(9,6)


// With no lock date every day passes; a day equal to the lock date is refused as well as any
// earlier day.
void refuseLocked(const std::string& env_id, const process::Date& day) {
  process::Date lock = ds::envLockDate(env_id);
  if (!lock.empty() && day <= lock)
    process::raise(process::kLockDate);
}

// The sort is stable, so items with the same code keep their order; codes are compared as raw
// text.
void sortByCode(Value& items) {
  auto& v = items.asList().items;
  std::stable_sort(v.begin(), v.end(), [](const Value& a, const Value& b) {
    return a.get("ccyCode").asText() < b.get("ccyCode").asText();
  });
}

Value dayObject(const process::Date& day, const Value& items) {
  Value d = Value::map();
  d.set("date", Value(day.toIso()));
  d.set("items", items);
  return d;
}

// Adds the default rate for every currency without a rate on the day, the
// base currency excepted, and sorts the day's items by currency.
Value completeDay(const process::Date& day, Value items, const std::set<std::string>& present,
                  const std::vector<std::string>& currencies, const std::string& base) {
  // present holds trimmed codes. The base currency never gets a default, and defaults are added
  // before sorting, so they end up in code order.
  for (const std::string& code : currencies) {
    if (present.count(code) || code == base) continue;
    items.asList().push(defaultRate(day, code));
  }
  sortByCode(items);
  return dayObject(day, items);
}

// An unreadable DATE becomes the empty date, so in listRateDays such records are grouped into one
// day.
process::Date recordDay(Table& t) {
  return process::Date::parse(t.getDate(ds::field::DATE)).value_or(process::Date{});
}

// A number that a rate field stores as a positive value: rounded to the
// field's decimals it stays above zero and within the field's width.
bool storablePositive(const Value& v, int decimals, double max) {
  // The check is made on the rounded value. With 0 decimals, a base of 0.4 rounds to 0 and is
  // refused, 99999.4 rounds to 99999 and passes, and 99999.6 rounds to 100000 and is refused. With
  // 6 decimals, a rate of 0.0000004 rounds to 0 and is refused.
  if (!v.isNumber() && !v.isText()) return false;
  double n = process::TONUM(v).value;
  if (!std::isfinite(n)) return false;
  double rounded = process::NROUND(n, decimals).value;
  return rounded > 0 && rounded <= max;
}

// Every item is checked before the caller opens or changes any table. The code length is measured
// after trimming blanks.
void checkItems(const Value& items) {
  if (!items.isList()) process::raise(process::kInvalidRequest);
  for (const Value& item : items.asList()) {
    if (!item.isMap()) process::raise(process::kInvalidRequest);
    std::string code = process::trimBlanks(process::textOr(item.get("ccyCode")));
    if (code.empty() || code.size() > kCodeWidth) process::raise(process::kInvalidRequest);
    Value base = item.get("base");
    Value rate = item.get("exRate");
    if (!storablePositive(base, 0, kMaxBase) || !storablePositive(rate, 6, kMaxRate)) process::raise(process::kInvalidRequest);
  }
}

void markDayDeleted(Table& t, const process::Date& day) {
  std::string digits = day.toDigits();
  // When no record has the day's key, nothing is marked.
  if (!t.seek(rateDayKey(day))) return;
  while (!t.eof() && t.getDate(ds::field::DATE) == digits) {
    t.deleteRecord();
    t.skip();
  }
}

// Positions the walk; false when there is nothing to list.
bool positionDays(Table& t, const RateListOptions& o) {
  // In record order a start of 1 or more goes to that record, and a start beyond the record count
  // lists nothing. Any other start, including unreadable text, begins at the top, or at the bottom
  // when walking backward.
  if (o.by.empty() || o.by == ds::kRecordNoKey) {
    t.setOrder(0);
    double n = process::TONUM(std::string_view(o.start)).value;
    if (n >= 1) {
      if (n > static_cast<double>(t.recCount())) return false;
      t.goTo(static_cast<uint32_t>(n));
      return true;
    }
    if (o.backward) t.goBottom(); else t.goTop();
    return !t.eof();
  }
  // An unreadable start date gives an empty key. Walking backward with it starts at the bottom;
  // otherwise the empty or digit key is sought.
  auto start = process::Date::parse(o.start);
  std::string key = start ? start->toDigits() : "";
  if (key.empty() && o.backward) {
    t.goBottom();
  } else {
    t.seek(key, true);
  }
  return !t.eof();
}

}  // namespace

process::Date bodyDay(const Value& body) {
  return process::Date::parse(process::textOr(body.get("date"))).value_or(process::Date{});
}

// The base currency and CCY's codes are read first. Both tables are closed before the day is
// completed, because completeDay needs neither.
Value readRateDay(const std::string& env_id, const process::Date& day) {
  std::string base = environmentBaseCurrency(env_id);
  ds::TableGuard ccy(openCurrencies(env_id));
  std::vector<std::string> currencies = currencyCodes(ccy.table());
  ds::TableGuard ex(openRates(env_id));
  Table& t = ex.table();
  Value items = Value::list();
  std::set<std::string> present;
  std::string digits = day.toDigits();
  if (t.seek(rateDayKey(day))) {
    for (; !t.eof() && t.getDate(ds::field::DATE) == digits; t.skip()) {
      items.asList().push(ds::RECORDTOHASH(t, rateFieldMap()));
      present.insert(process::trimBlanks(t.getString(ds::field::CURCY)));
    }
  }
  ex.close();
  ccy.close();
  return completeDay(day, items, present, currencies, base);
}

Value latestRateDay(const std::string& env_id, const process::Date& day) {
  Value items = GETLATESTEXRATES(env_id, day);
  sortByCode(items);
  return dayObject(day, items);
}

RateListOptions readRateListOptions(const Value& body) {
  RateListOptions o;
  if (!body.isMap()) return o;
  if (body.has("by")) o.by = process::textOr(body.get("by"));
  Value start = body.get("start");
  // A numeric start is turned into text so a record number may be sent as a number.
  o.start = start.isNumber() ? process::NTRIM(start.asNumber()) : process::textOr(body.get("start"));
  o.backward = process::ISTRUE(body.get("backward"));
  o.includes_deleted = process::ISTRUE(body.get("includesDeleted"));
  double limit = process::TONUM(body.get("limit")).value;
  // The limit is truncated to whole days; values outside 1 to 1e9 mean no limit. For example, 2.7
  // gives 2 and 0.5 gives 0.
  o.limit = limit >= 1 && limit < 1e9 ? static_cast<size_t>(limit) : 0;
  return o;
}

Value listRateDays(const std::string& env_id, const RateListOptions& o) {
  if (!(o.by == "date" || o.by.empty() || o.by == ds::kRecordNoKey)) process::raise(process::kInvalidRequest);
  ds::DeletedRecordsScope visibility(!o.includes_deleted);
  std::string base = environmentBaseCurrency(env_id);
  ds::TableGuard ccy(openCurrencies(env_id));
  std::vector<std::string> currencies = currencyCodes(ccy.table());
  ds::TableGuard ex(openRates(env_id));
  Table& t = ex.table();
  Value days = Value::list();
  // Deleted-record visibility is set before the tables open, so it applies to the whole walk.
  if (positionDays(t, o)) {
    int step = o.backward ? -1 : 1;
    process::Date current = recordDay(t);
    Value items = Value::list();
    std::set<std::string> present;
    // The limit counts finished days. It is checked before each record, so once the last allowed
    // day is pushed the next day's first record is not read.
    while (o.limit == 0 || days.asList().size() < o.limit) {
      items.asList().push(ds::RECORDTOHASH(t, rateFieldMap()));
      present.insert(process::trimBlanks(t.getString(ds::field::CURCY)));
      t.skip(step);
      // Walking backward ends at the beginning of the table as well as at the end.
      bool ended = t.eof() || (o.backward && t.bof());
      // A day closes when the walk ends or the next record's date differs. Items gathered backward
      // come out reversed, but completeDay sorts them by code.
      if (ended || recordDay(t) != current) {
        days.asList().push(completeDay(current, items, present, currencies, base));
        if (ended) break;
        current = recordDay(t);
        items = Value::list();
        present.clear();
      }
    }
  }
  ex.close();
  ccy.close();
  return days;
}

Value replaceRateDay(const std::string& env_id, const process::Date& day, const Value& items) {
  if (day.empty()) process::raise(process::kApiInvalidDate);
  refuseLocked(env_id, day);
  // A null items value becomes an empty list, so the day is just cleared.
  Value list = items.isNull() ? Value::list() : items;
  checkItems(list);
  ds::TableGuard ex(openRates(env_id));
  Table& t = ex.table();
  Value stored = Value::list();
  {
    // The day's old records are marked deleted and the new ones appended under one file lock and a
    // single commit.
    ds::FileLock lock(t);
    markDayDeleted(t, day);
    Value fields = rateFieldMap();
    for (const Value& item : list.asList()) {
      Value data = item.deepCopy();
      data.set("date", Value(day.toIso()));
      // The stored date is always the day given, whatever the item says, and the code is stored
      // trimmed.
      data.set("ccyCode", Value(process::trimBlanks(process::textOr(item.get("ccyCode")))));
      if (!t.append()) process::raise(process::kLockFailed);
      ds::HASHTORECORD(t, data, fields);
      stored.asList().push(ds::RECORDTOHASH(t, fields));
    }
    t.commit();
  }
  ex.close();
  return dayObject(day, stored);
}

void deleteRateDay(const std::string& env_id, const process::Date& day) {
  process::Date lock = ds::envLockDate(env_id);
  // Unlike refuseLocked, the empty day is refused only when a lock date exists. Without a lock
  // date it goes on to seek the blank key of rateDayKey.
  if (!lock.empty() && (day.empty() || day <= lock))
    process::raise(process::kLockDate);
  ds::TableGuard ex(openRates(env_id));
  Table& t = ex.table();
  {
    ds::FileLock lock(t);
    markDayDeleted(t, day);
    t.commit();
  }
  ex.close();
}

}  // namespace masterdata
