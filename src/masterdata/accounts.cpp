/*
 * Every operation opens GLMAST in a TableGuard, finds the account with seekAccount through the
 * GLMAST index, and converts between record and object through accountFieldMap, closing the guard
 * once the answer is read. Writes open every index file first so all indexes follow the change,
 * while reads set only the index they walk. Codes are upper-cased by accountCodeOf and padded by
 * keyText before the seek, and the record landed on counts only when its own trimmed, upper-cased
 * code is equal. Adds hold an AddLock from the existence check to the commit; updates and deletes
 * change the found record under a RecordLock.
 */
#include "masterdata/accounts.h"

#include "datastore/catalogue.h"
#include "datastore/table_access.h"
#include "masterdata/list_walk.h"
#include "process/errors.h"
#include "process/text.h"
#include "process/utils.h"

namespace masterdata {

using datastore::Table;
using process::Value;
namespace ds = datastore;
namespace field = datastore::field;

namespace {

// The two index orders a list may ask for besides record-number order; orderTag turns them into
// the GLMAST and GLNAME tags.
constexpr const char* kByCode = "acCode";
constexpr const char* kByName = "acName";

ds::TableHandle openAccounts(const std::string& env_id) {
  return ds::ENVOPENDB(env_id, ds::table::GLMAST, ds::table::GLMAST);
}

// Every index file open, so that writes keep them all current; the code
// order active.
Table& openAllIndexes(const ds::TableGuard& glmast, const std::string& env_id) {
  Table& t = glmast.table();
  ds::ENVOPENALLINDEX(t, env_id, ds::table::GLMAST);
  // seekAccount relies on this order being the active one after all index files are opened.
  t.setOrder(ds::tag::GLMAST);
  return t;
}

Value currentAccount(const Table& t) { return ds::RECORDTOHASH(t, accountFieldMap()); }

// The body as stored: the code always in upper case.
Value storedForm(const Value& body, const std::string& code) {
  // The copy keeps the caller's body unchanged; a body with "acCode": "ab12" is stored as "AB12".
  Value data = body.deepCopy();
  data.set("acCode", Value(code));
  return data;
}

// Codes and names are shown in lists and workbooks and written into file
// names: control characters have no place in them.
void refuseUnprintable(const Value& body) {
  process::refuseControlCharacters(body, {"acCode", "ccyCode", "acName1", "acName2", "general"});
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// The list filters, read once per request.
struct AccountFilters {
  std::string code, currency, type, name;
  bool detail_only = false;

  explicit AccountFilters(const ListRequest& r)
      : code(r.filterText("acCode")),
        currency(r.filterText("ccyCode")),
        type(r.filterText("acType")),
        name(process::upperAscii(r.filterText("acName"))),
        detail_only(process::ISTRUE(Value(r.filterText("isDetailOnly")))) {}

  bool accept(const Table& t) const {
    // Each filter is a substring test, and an empty filter lets every record through; for example,
    // code filter "12" accepts "A120".
    if (!code.empty() && !contains(t.getString(field::MACCT), code)) return false;
    if (!currency.empty() && !contains(t.getString(field::MCURCY), currency)) return false;
    if (!type.empty() && !contains(t.getString(field::MATYPE), type)) return false;
    // Both sides are upper-cased, so name filter "cash" matches "Petty Cash" in either name field.
    if (!name.empty() && !contains(process::upperAscii(t.getString(field::MNAME)), name) &&
        !contains(process::upperAscii(t.getString(field::MNAME2)), name))
      return false;
    if (detail_only && process::trimBlanks(t.getString(field::MGFLAG)) == "Y") return false;
    return true;
  }
};

// The index a "by" value walks, "" for record-number order; an unknown value
// is refused rather than left to fail in the table engine.
const char* orderTag(const ListRequest& r) {
  // An empty tag tells listAccounts to set no index, so the walk follows record numbers.
  if (r.recordNumberOrder()) return "";
  if (r.by == kByCode) return ds::tag::GLMAST;
  if (r.by == kByName) return ds::tag::GLNAME;
  process::raise(process::kInvalidRequest);
}

}  // namespace

const Value& accountFieldMap() {
  // Built once on the first call; C++ makes that initialisation safe under concurrent first calls.
  static const Value map = [] {
    Value m = Value::map();
    m.set(field::MACCT, "acCode");
    m.set(field::MCURCY, "ccyCode");
    m.set(field::MNAME, "acName1");
    m.set(field::MNAME2, "acName2");
    m.set(field::MBTYPE, "balType");
    m.set(field::MATYPE, "acType");
    m.set(field::MPTYPE, "postType");
    m.set(field::MGFLAG, "isGeneral");
    m.set(field::MGENERAL, "general");
    m.set(field::MLEVEL, "level");
    m.set(field::MCTYPE, "cashFlowType");
    return m;
  }();
  return map;
}

std::string accountCodeOf(const Value& body) { return process::upperAscii(body.at("acCode").asText()); }

bool seekAccount(Table& t, const std::string& code) {
  // Without this check, keyText would cut "ABCDEFGHIJK" to "ABCDEFGHIJ" and the seek could land on
  // that shorter account.
  if (code.size() > kAccountCodeWidth) return false;
  if (!t.seek(keyText(code, kAccountCodeWidth))) return false;
  // Comparing the landed record's code makes a stored "ab12" padded with blanks equal "AB12", and
  // makes any other code a miss.
  return process::upperAscii(process::trimBlanks(t.getString(field::MACCT))) == code;
}

Value getAccount(const std::string& env_id, const Value& body) {
  std::string code = accountCodeOf(body);
  ds::TableGuard glmast(openAccounts(env_id));
  Table& t = glmast.table();
  // Nothing is written here, so only the code index is needed and the other index files stay
  // closed.
  ds::ENVSETINDEX(t, env_id, ds::tag::GLMAST);
  if (!seekAccount(t, code)) process::raise(process::kNotFound);
  Value account = currentAccount(t);
  glmast.close();
  return account;
}

Value addAccount(const std::string& env_id, const Value& body) {
  refuseUnprintable(body);
  std::string code = accountCodeOf(body);
  if (code.empty() || code == kCommentAccountCode) process::raise(process::kInvalidRequest);
  ds::TableGuard glmast(openAccounts(env_id));
  Table& t = openAllIndexes(glmast, env_id);
  if (code.size() > kAccountCodeWidth) process::raise(process::kInvalidRequest);
  Value account;
  {
    // A code checked free stays free until its record is committed.
    AddLock serialised(t.path());
    if (seekAccount(t, code)) process::raise(process::kAlreadyExists);
    appendRecord(t, storedForm(body, code), accountFieldMap());
    // Read while the table still stands on the record just appended.
    account = currentAccount(t);
  }
  glmast.close();
  return account;
}

Value updateAccount(const std::string& env_id, const Value& body) {
  refuseUnprintable(body);
  std::string code = accountCodeOf(body);
  ds::TableGuard glmast(openAccounts(env_id));
  Table& t = openAllIndexes(glmast, env_id);
  if (code.size() > kAccountCodeWidth) process::raise(process::kInvalidRequest);
  if (!seekAccount(t, code)) process::raise(process::kNotFound);
  Value account;
  {
    ds::RecordLock lock(t);
    // This runs after the lock is taken, so it sees the record as the write will find it.
    ds::refuseDeletedRecord(t);
    // storedForm puts the upper-cased seek code back into acCode, so the key field keeps its
    // value. Only the keys the body carries are written.
    ds::HASHTORECORD(t, storedForm(body, code), accountFieldMap());
    t.commit();
    account = currentAccount(t);
  }
  glmast.close();
  return account;
}

std::string deleteAccount(const std::string& env_id, const Value& body) {
  // No width or control-character check here: a code wider than 10 bytes is simply not found by
  // seekAccount.
  std::string code = accountCodeOf(body);
  ds::TableGuard glmast(openAccounts(env_id));
  Table& t = openAllIndexes(glmast, env_id);
  if (!seekAccount(t, code)) process::raise(process::kNotFound);
  {
    ds::RecordLock lock(t);
    ds::refuseDeletedRecord(t);
    t.deleteRecord();
    t.commit();
  }
  glmast.close();
  return code;
}

Value listAccounts(const std::string& env_id, const Value& body) {
  ListRequest request = readListRequest(body, kByCode);
  const char* tag = orderTag(request);
  // The start is upper-cased for the name order, so "cash" begins the walk at "CASH".
  if (request.by == kByName) request.start = process::upperAscii(request.start);
  AccountFilters filters(request);
  ds::DeletedRecordsScope visibility(!request.includes_deleted);
  ds::TableGuard glmast(openAccounts(env_id));
  Table& t = glmast.table();
  // An empty tag means record-number order, and no index is set.
  if (*tag) ds::ENVSETINDEX(t, env_id, tag);
  positionWalk(t, request);
  Value data = walkList(
      t, request, [&filters](const Table& table) { return filters.accept(table); },
      [&t] { return currentAccount(t); });
  glmast.close();
  return data;
}

}  // namespace masterdata
