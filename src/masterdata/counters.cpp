/*
 * NUM counters are found through findCounter, which seeks the upper-cased type and group fitted
 * into one fixed-width key and then confirms that the record landed on has them. Every operation
 * opens NUM through openCounters in a TableGuard and closes it once the answer is read. Records
 * and objects are converted through counterFieldMap. Add and update check "last" with checkLast
 * before the table is opened, reduce it to a number in storedForm, and write under a RecordLock:
 * add adopts the lock that append takes, and update takes its own.
 */
#include "masterdata/counters.h"

#include <cmath>

#include "datastore/catalogue.h"
#include "datastore/table_access.h"
#include "masterdata/numbering.h"
#include "process/errors.h"
#include "process/text.h"
#include "process/utils.h"

namespace masterdata {

namespace ds = datastore;
using ds::Table;
using process::Value;

namespace {

// The NUM key is TYPE and GROUP joined at these widths; type "J" with group "AP" seeks "J", then
// "AP" padded with 13 blanks.
constexpr size_t kTypeWidth = 1;
constexpr size_t kGroupWidth = 15;

// Unlike accountFieldMap, this map is built again on every call.
Value counterFieldMap() {
  Value m = Value::map();
  m.set(ds::field::TYPE, "type");
  m.set(ds::field::GROUP, "group");
  m.set(ds::field::LAST, "last");
  return m;
}

Value counterObject(const Table& num) { return ds::RECORDTOHASH(num, counterFieldMap()); }

// The NUM table of the guard, standing on the counter of (type, group).
// Raises ("API", 3, "Not found").
Table& requireCounter(const ds::TableGuard& guard, const std::string& type, const std::string& group) {
  Table& num = guard.table();
  if (!findCounter(num, type, group)) process::raise(process::kNotFound);
  return num;
}

// The body with type and group upper-cased and "last" reduced to a number
// (a text gives its numeric value, anything else 0) when present.
Value storedForm(const Value& body, const std::string& type, const std::string& group, bool last_default) {
  // Starting from an empty map means no body key other than type, group and last ever reaches
  // HASHTORECORD.
  Value data = Value::map();
  data.set("type", Value(type));
  data.set("group", Value(group));
  // An add always writes last: 0 when it is missing or not a number or text, and 12 for "last":
  // "12". An update writes last only when it is sent.
  if (body.has("last") || last_default) {
    Value last = body.get("last");
    bool numeric = last.isNumber() || last.isText();
    data.set("last", numeric ? Value::number(process::TONUM(last)) : Value::integer(0));
  }
  return data;
}

// A "last" that is not a whole number from 0 to 9999999999 is refused before
// a record is appended, so a failed add leaves no blank counter behind: LAST
// would round a fraction away, and a negative last number would give out
// numbers such as "00000000-4".
void checkLast(const Value& body) {
  if (!body.has("last")) return;
  double n = process::TONUM(body.get("last")).value;
  // The negated range test also refuses NaN; 12.5, -4 and 10000000000 are all refused.
  if (!(n >= 0 && n <= 9999999999.0) || n != std::floor(n)) process::raise(process::kInvalidRequest);
}

// at raises when the key is missing, so an add or update must send both type and group.
std::string upperMember(const Value& body, const char* key) { return process::upperAscii(body.at(key).asText()); }

}  // namespace

bool findCounter(Table& num, const std::string& type, const std::string& group) {
  std::string t = process::upperAscii(type);
  std::string g = process::upperAscii(group);
  // The soft seek lands on the first key at or after the sought one, so the match must be
  // confirmed below.
  num.seek(process::fitWidth(t, kTypeWidth) + process::fitWidth(g, kGroupWidth), true);
  if (num.eof()) return false;
  // Looking for ("J","AP") when only ("J","APX") exists lands on APX and answers false.
  return process::trimBlanks(process::upperAscii(num.getString(ds::field::TYPE))) == process::trimBlanks(t) &&
         process::trimBlanks(process::upperAscii(num.getString(ds::field::GROUP))) == process::trimBlanks(g);
}

Value getCounter(const std::string& env_id, const std::string& type, const std::string& group) {
  ds::TableGuard num(openCounters(env_id));
  Value c = counterObject(requireCounter(num, type, group));
  num.close();
  return c;
}

Value listCounters(const std::string& env_id, const std::string& type, bool includes_deleted, size_t limit) {
  ds::DeletedRecordsScope visibility(!includes_deleted);
  ds::TableGuard num(openCounters(env_id));
  Table& t = num.table();
  std::string wanted = process::upperAscii(type);
  Value list = Value::list();
  // With a type, the walk starts at the first key at or after that type alone.
  if (wanted.empty()) t.goTop(); else t.seek(wanted, true);
  for (; !t.eof() && (limit == 0 || list.asList().size() < limit); t.skip()) {
    // The walk does not stop at the first record of another type. It continues to the end of the
    // table and keeps only the records whose TYPE contains the wanted text.
    if (!wanted.empty() && t.getString(ds::field::TYPE).find(wanted) == std::string::npos) continue;
    list.asList().push(counterObject(t));
  }
  num.close();
  return list;
}

Value addCounter(const std::string& env_id, const Value& body) {
  process::refuseControlCharacters(body, {"type", "group"});
  std::string type = upperMember(body, "type");
  std::string group = upperMember(body, "group");
  if (type.empty() || group.empty()) process::raise(process::kInvalidRequest);
  checkLast(body);
  ds::TableGuard num(openCounters(env_id));
  Table& t = num.table();
  // The widths are checked before findCounter, whose fitWidth would otherwise cut a type "JX" to
  // "J" for the seek.
  if (type.size() > kTypeWidth || group.size() > kGroupWidth) process::raise(process::kInvalidRequest);
  if (findCounter(t, type, group)) process::raise(process::kAlreadyExists);
  if (!t.append()) process::raise(process::kLockFailed);
  {
    // append has already locked the new record; this guard adopts that lock and releases it when
    // the scope ends.
    ds::RecordLock lock(t, std::adopt_lock);
    ds::HASHTORECORD(t, storedForm(body, type, group, true), counterFieldMap());
    t.commit();
  }
  // Read after the unlock while the table still stands on the new record.
  Value c = counterObject(t);
  num.close();
  return c;
}

Value updateCounter(const std::string& env_id, const Value& body) {
  std::string type = upperMember(body, "type");
  std::string group = upperMember(body, "group");
  checkLast(body);
  ds::TableGuard num(openCounters(env_id));
  Table& t = requireCounter(num, type, group);
  {
    ds::RecordLock lock(t);
    // type and group are written back upper-cased, so a counter stored as "j" becomes "J";
    // findCounter matched it regardless of case.
    ds::HASHTORECORD(t, storedForm(body, type, group, false), counterFieldMap());
    t.commit();
  }
  Value c = counterObject(t);
  num.close();
  return c;
}

void deleteCounter(const std::string& env_id, const std::string& type, const std::string& group) {
  ds::TableGuard num(openCounters(env_id));
  Table& t = requireCounter(num, type, group);
  {
    ds::RecordLock lock(t);
    t.deleteRecord();
    t.commit();
  }
  num.close();
}

}  // namespace masterdata
