#include "masterdata/parties.h"

#include "datastore/catalogue.h"
#include "datastore/engine/workspace.h"
#include "datastore/records.h"
#include "datastore/tables.h"
#include "masterdata/list_walk.h"
#include "process/errors.h"
#include "process/text.h"

namespace masterdata {

using datastore::engine::Table;
using process::Value;
namespace ds = datastore;
namespace field = datastore::field;

namespace {

Table& current() { return ds::engine::currentTable(); }

// The catalogue's field map of the member's table: code, name (and account).
Value fieldMapOf(const CodeList& list) { return ds::defaultFieldMap(list.table); }

Value currentRecord(const CodeList& list) { return ds::RECORDTOHASH(fieldMapOf(list)); }

// The body as stored: currency codes always upper-cased.
Value storedForm(const CodeList& list, const Value& body, const std::string& code) {
  if (!list.upper_case) return body;
  Value data = body.deepCopy();
  data.set(list.code_key, Value(code));
  return data;
}

// Stores the body into the current record and commits it.
void store(const CodeList& list, const Value& body, const std::string& code) {
  ds::HASHTORECORD(storedForm(list, body, code), fieldMapOf(list));
  current().commit();
}

// A filter value and the field it searches, both compared in upper case.
struct CodeFilter {
  std::string value;
  const char* field_name;
};

std::vector<CodeFilter> filtersOf(const CodeList& list, const ListRequest& r) {
  std::vector<CodeFilter> out;
  for (const auto& [key, field_name] : list.filters) {
    std::string value = process::upperAscii(r.filterText(key));
    if (!value.empty()) out.push_back({value, field_name});
  }
  return out;
}

bool acceptAll(const std::vector<CodeFilter>& filters, const Table& t) {
  for (const CodeFilter& f : filters)
    if (process::upperAscii(t.getString(f.field_name)).find(f.value) == std::string::npos) return false;
  return true;
}

}  // namespace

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

const CodeList& currencies() {
  static const CodeList l{ds::table::CCY, field::CURCY, "ccyCode", 3, true, {{"ccyName", field::NAME}}};
  return l;
}

std::string codeOf(const CodeList& list, const Value& body) {
  const std::string& code = body.at(list.code_key).asText();
  return list.upper_case ? process::upperAscii(code) : code;
}

bool seekCode(const CodeList& list, const std::string& code) {
  Table& t = current();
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
  ds::TableGuard table(ds::ENVOPENDB(env_id, list.table, list.table));
  ds::ENVSETINDEX(env_id, list.table);
  if (!seekCode(list, code)) process::raise(process::kNotFound);
  Value record = currentRecord(list);
  table.close();
  return record;
}

Value addCode(const CodeList& list, const std::string& env_id, const Value& body) {
  std::string code = codeOf(list, body);
  if (code.empty()) process::raise(process::kInvalidRequest);
  ds::TableGuard table(ds::ENVOPENDB(env_id, list.table, list.table));
  ds::ENVOPENALLINDEX(env_id, list.table);
  if (code.size() > list.code_width) process::raise(process::kInvalidRequest);
  Value record;
  {
    // A code checked free stays free until its record is committed.
    AddLock serialised(ds::engine::currentTable().path());
    if (seekCode(list, code)) process::raise(process::kAlreadyExists);
    appendRecord(storedForm(list, body, code), fieldMapOf(list));
    record = currentRecord(list);
  }
  table.close();
  return record;
}

Value updateCode(const CodeList& list, const std::string& env_id, const Value& body) {
  std::string code = codeOf(list, body);
  ds::TableGuard table(ds::ENVOPENDB(env_id, list.table, list.table));
  ds::ENVOPENALLINDEX(env_id, list.table);
  if (code.size() > list.code_width) process::raise(process::kInvalidRequest);
  if (!seekCode(list, code)) process::raise(process::kNotFound);
  Value record;
  {
    RecordLock lock;
    store(list, body, code);
    record = currentRecord(list);
  }
  table.close();
  return record;
}

std::string deleteCode(const CodeList& list, const std::string& env_id, const Value& body) {
  std::string code = codeOf(list, body);
  ds::TableGuard table(ds::ENVOPENDB(env_id, list.table, list.table));
  ds::ENVOPENALLINDEX(env_id, list.table);
  if (!seekCode(list, code)) process::raise(process::kNotFound);
  {
    RecordLock lock;
    current().deleteRecord();
    current().commit();
  }
  table.close();
  return code;
}

Value listCodes(const CodeList& list, const std::string& env_id, const Value& body) {
  ListRequest request = readListRequest(body, list.code_key);
  std::vector<CodeFilter> filters = filtersOf(list, request);
  ds::DeletedRecordsScope visibility(!request.includes_deleted);
  ds::TableGuard table(ds::ENVOPENDB(env_id, list.table, list.table));
  if (request.by == list.code_key) ds::ENVSETINDEX(env_id, list.table);
  Table& t = current();
  positionWalk(t, request);
  Value data = walkList(
      t, request, [&filters](const Table& row) { return acceptAll(filters, row); },
      [&list] { return currentRecord(list); });
  table.close();
  return data;
}

}  // namespace masterdata
