/*
 * Carries out the operations shared by the customer, vendor and currency code lists. Each
 * operation opens the member's table through a TableGuard, finds the record with seekCode and
 * converts between body and record through the catalogue's default field map. Writes open every
 * index file first. An add holds an AddLock on the table path from the existence check through the
 * append; an update or delete holds a RecordLock around its store or delete and the commit.
 * listCodes turns the request's filter texts into upper-cased substring tests and gives them, with
 * the record conversion, to walkList.
 */
#include "masterdata/parties.h"

#include "datastore/catalogue.h"
#include "masterdata/list_walk.h"
#include "process/errors.h"
#include "process/text.h"

namespace masterdata {

using datastore::Table;
using process::Value;
namespace ds = datastore;
namespace field = datastore::field;

namespace {

// The catalogue's field map of the member's table: code, name (and account).
Value fieldMapOf(const CodeList& list) { return ds::defaultFieldMap(list.table); }

// The record at the table's current position, as an object keyed through the member's field map.
Value currentRecord(const Table& t, const CodeList& list) { return ds::RECORDTOHASH(t, fieldMapOf(list)); }

// The body as stored: currency codes always upper-cased.
Value storedForm(const CodeList& list, const Value& body, const std::string& code) {
  // Party bodies are stored as sent. For currencies the code key is replaced by the upper-cased
  // code, so "usd" is stored as "USD".
  if (!list.upper_case) return body;
  Value data = body.deepCopy();
  data.set(list.code_key, Value(code));
  return data;
}

// Codes and names are shown in lists and workbooks: control characters have
// no place in them.
void refuseUnprintable(const CodeList& list, const Value& body) {
  // Checks the code key and then every filter key. For customers and vendors the code key is also
  // a filter key, so it is checked twice.
  process::refuseControlCharacters(body, {list.code_key});
  for (const auto& [key, field_name] : list.filters) process::refuseControlCharacters(body, {key});
}

// Stores the body into the current record and commits it.
void store(Table& t, const CodeList& list, const Value& body, const std::string& code) {
  // Called by updateCode while the record lock is held, so the write and its commit happen under
  // that lock.
  ds::HASHTORECORD(t, storedForm(list, body, code), fieldMapOf(list));
  t.commit();
}

// The member's table with every index file open, so that writes keep them
// all current.
Table& openAllIndexes(const ds::TableGuard& guard, const CodeList& list, const std::string& env_id) {
  Table& t = guard.table();
  ds::ENVOPENALLINDEX(t, env_id, list.table);
  return t;
}

// A filter value and the field it searches, both compared in upper case.
struct CodeFilter {
  std::string value;
  const char* field_name;
};

// Filter keys whose text is empty are dropped, so an absent or empty filter does not narrow the
// list.
std::vector<CodeFilter> filtersOf(const CodeList& list, const ListRequest& r) {
  std::vector<CodeFilter> out;
  for (const auto& [key, field_name] : list.filters) {
    std::string value = process::upperAscii(r.filterText(key));
    if (!value.empty()) out.push_back({value, field_name});
  }
  return out;
}

// A row passes only when each filter value appears in its field, both sides ASCII upper-cased; for
// example "ac" on the name matches "Acme". With no filters every row passes.
bool acceptAll(const std::vector<CodeFilter>& filters, const Table& t) {
  for (const CodeFilter& f : filters)
    if (process::upperAscii(t.getString(f.field_name)).find(f.value) == std::string::npos) return false;
  return true;
}

}  // namespace

// Customer codes are 20 bytes, kept in the case sent, and may be filtered by code or name.
const CodeList& customers() {
  static const CodeList l{ds::table::CUST, field::CODE, "custCode", 20, false,
                          {{"custCode", field::CODE}, {"custName", field::NAME}}};
  return l;
}

const CodeList& vendors() {
  static const CodeList l{ds::table::VEND, field::CODE, "vendCode", 20, false,
                          {{"vendCode", field::CODE}, {"vendName", field::NAME}}};
  return l;
}

// Currency codes are 3 bytes in CURCY and upper-cased; only the name is a filter key, so codes
// cannot be filtered in a list.
const CodeList& currencies() {
  static const CodeList l{ds::table::CCY, field::CURCY, "ccyCode", 3, true, {{"ccyName", field::NAME}}};
  return l;
}

std::string codeOf(const CodeList& list, const Value& body) {
  const std::string& code = body.at(list.code_key).asText();
  return list.upper_case ? process::upperAscii(code) : code;
}

// For currencies a code wider than the field is refused before any seek, and the record found must
// match after trimming and upper-casing. For parties, keyText fits the code to the field and the
// stored field must equal that key exactly.
bool seekCode(Table& t, const CodeList& list, const std::string& code) {
  if (list.upper_case) {
    if (code.size() > list.code_width) return false;
    if (!t.seek(keyText(code, list.code_width))) return false;
    return process::upperAscii(process::trimBlanks(t.getString(list.code_field))) == code;
  }
  std::string key = keyText(code, list.code_width);
  if (!t.seek(key)) return false;
  return t.getString(list.code_field) == key;
}

Value getCode(const CodeList& list, const std::string& env_id, const Value& body) {
  std::string code = codeOf(list, body);
  // The index is set because seekCode relies on it; the record is converted before the table is
  // closed.
  ds::TableGuard table(ds::ENVOPENDB(env_id, list.table, list.table));
  Table& t = table.table();
  ds::ENVSETINDEX(t, env_id, list.table);
  if (!seekCode(t, list, code)) process::raise(process::kNotFound);
  Value record = currentRecord(t, list);
  table.close();
  return record;
}

Value addCode(const CodeList& list, const std::string& env_id, const Value& body) {
  refuseUnprintable(list, body);
  std::string code = codeOf(list, body);
  // An empty code is refused before anything is opened. The width check comes only after the table
  // is open.
  if (code.empty()) process::raise(process::kInvalidRequest);
  ds::TableGuard table(ds::ENVOPENDB(env_id, list.table, list.table));
  Table& t = openAllIndexes(table, list, env_id);
  if (code.size() > list.code_width) process::raise(process::kInvalidRequest);
  Value record;
  {
    // A code checked free stays free until its record is committed.
    AddLock serialised(t.path());
    if (seekCode(t, list, code)) process::raise(process::kAlreadyExists);
    appendRecord(t, storedForm(list, body, code), fieldMapOf(list));
    record = currentRecord(t, list);
  }
  table.close();
  return record;
}

Value updateCode(const CodeList& list, const std::string& env_id, const Value& body) {
  refuseUnprintable(list, body);
  std::string code = codeOf(list, body);
  ds::TableGuard table(ds::ENVOPENDB(env_id, list.table, list.table));
  Table& t = openAllIndexes(table, list, env_id);
  if (code.size() > list.code_width) process::raise(process::kInvalidRequest);
  // The record is found before the lock is taken; the deleted check then runs with the lock held.
  if (!seekCode(t, list, code)) process::raise(process::kNotFound);
  Value record;
  {
    ds::RecordLock lock(t);
    ds::refuseDeletedRecord(t);
    store(t, list, body, code);
    record = currentRecord(t, list);
  }
  table.close();
  return record;
}

std::string deleteCode(const CodeList& list, const std::string& env_id, const Value& body) {
  // Unlike add and update there is no width check here, so a party code longer than the field is
  // cut by keyText and then looked up.
  std::string code = codeOf(list, body);
  ds::TableGuard table(ds::ENVOPENDB(env_id, list.table, list.table));
  Table& t = openAllIndexes(table, list, env_id);
  if (!seekCode(t, list, code)) process::raise(process::kNotFound);
  {
    ds::RecordLock lock(t);
    ds::refuseDeletedRecord(t);
    t.deleteRecord();
    t.commit();
  }
  table.close();
  return code;
}

Value listCodes(const CodeList& list, const std::string& env_id, const Value& body) {
  ListRequest request = readListRequest(body, list.code_key);
  std::vector<CodeFilter> filters = filtersOf(list, request);
  // Deleted records are hidden for the rest of this call unless the request asks to include them.
  ds::DeletedRecordsScope visibility(!request.includes_deleted);
  ds::TableGuard table(ds::ENVOPENDB(env_id, list.table, list.table));
  Table& t = table.table();
  // The code index is activated only when walking by code; otherwise the walk keeps the table's
  // order as opened.
  if (request.by == list.code_key) ds::ENVSETINDEX(t, env_id, list.table);
  positionWalk(t, request);
  Value data = walkList(
      t, request, [&filters](const Table& row) { return acceptAll(filters, row); },
      [&t, &list] { return currentRecord(t, list); });
  table.close();
  return data;
}

}  // namespace masterdata
