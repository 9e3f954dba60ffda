#include "masterdata/accounts.h"

#include "datastore/catalogue.h"
#include "datastore/engine/workspace.h"
#include "datastore/records.h"
#include "datastore/tables.h"
#include "masterdata/list_walk.h"
#include "process/errors.h"
#include "process/text.h"
#include "process/utils.h"

namespace masterdata {

using datastore::engine::Table;
using process::Value;
namespace ds = datastore;
namespace field = datastore::field;

namespace {

constexpr const char* kByCode = "acCode";
constexpr const char* kByName = "acName";

Table& accounts() { return ds::engine::currentTable(); }

ds::TableHandle openAccounts(const std::string& env_id) {
  return ds::ENVOPENDB(env_id, ds::table::GLMAST, ds::table::GLMAST);
}

// Every index file open, so that writes keep them all current; the code
// order active.
void openAllIndexes(const std::string& env_id) {
  ds::ENVOPENALLINDEX(env_id, ds::table::GLMAST);
  accounts().setOrder(ds::tag::GLMAST);
}

Value currentAccount() { return ds::RECORDTOHASH(accountFieldMap()); }

// The body as stored: the code always in upper case.
Value storedForm(const Value& body, const std::string& code) {
  Value data = body.deepCopy();
  data.set("acCode", Value(code));
  return data;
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
    if (!code.empty() && !contains(t.getString(field::MACCT), code)) return false;
    if (!currency.empty() && !contains(t.getString(field::MCURCY), currency)) return false;
    if (!type.empty() && !contains(t.getString(field::MATYPE), type)) return false;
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
  if (r.recordNumberOrder()) return "";
  if (r.by == kByCode) return ds::tag::GLMAST;
  if (r.by == kByName) return ds::tag::GLNAME;
  process::raise(process::kInvalidRequest);
}

}  // namespace

const Value& accountFieldMap() {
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

bool seekAccount(const std::string& code) {
  if (code.size() > kAccountCodeWidth) return false;
  Table& t = accounts();
  if (!t.seek(keyText(code, kAccountCodeWidth))) return false;
  return process::upperAscii(process::trimBlanks(t.getString(field::MACCT))) == code;
}

Value getAccount(const std::string& env_id, const Value& body) {
  std::string code = accountCodeOf(body);
  ds::TableGuard glmast(openAccounts(env_id));
  ds::ENVSETINDEX(env_id, ds::tag::GLMAST);
  if (!seekAccount(code)) process::raise(process::kNotFound);
  Value account = currentAccount();
  glmast.close();
  return account;
}

Value addAccount(const std::string& env_id, const Value& body) {
  std::string code = accountCodeOf(body);
  if (code.empty() || code == kCommentAccountCode) process::raise(process::kInvalidRequest);
  ds::TableGuard glmast(openAccounts(env_id));
  openAllIndexes(env_id);
  if (code.size() > kAccountCodeWidth) process::raise(process::kInvalidRequest);
  Value account;
  {
    // A code checked free stays free until its record is committed.
    AddLock serialised(ds::engine::currentTable().path());
    if (seekAccount(code)) process::raise(process::kAlreadyExists);
    appendRecord(storedForm(body, code), accountFieldMap());
    account = currentAccount();
  }
  glmast.close();
  return account;
}

Value updateAccount(const std::string& env_id, const Value& body) {
  std::string code = accountCodeOf(body);
  ds::TableGuard glmast(openAccounts(env_id));
  openAllIndexes(env_id);
  if (code.size() > kAccountCodeWidth) process::raise(process::kInvalidRequest);
  if (!seekAccount(code)) process::raise(process::kNotFound);
  Value account;
  {
    RecordLock lock;
    ds::HASHTORECORD(storedForm(body, code), accountFieldMap());
    accounts().commit();
    account = currentAccount();
  }
  glmast.close();
  return account;
}

std::string deleteAccount(const std::string& env_id, const Value& body) {
  std::string code = accountCodeOf(body);
  ds::TableGuard glmast(openAccounts(env_id));
  openAllIndexes(env_id);
  if (!seekAccount(code)) process::raise(process::kNotFound);
  {
    RecordLock lock;
    accounts().deleteRecord();
    accounts().commit();
  }
  glmast.close();
  return code;
}

Value listAccounts(const std::string& env_id, const Value& body) {
  ListRequest request = readListRequest(body, kByCode);
  const char* tag = orderTag(request);
  if (request.by == kByName) request.start = process::upperAscii(request.start);
  AccountFilters filters(request);
  ds::DeletedRecordsScope visibility(!request.includes_deleted);
  ds::TableGuard glmast(openAccounts(env_id));
  if (*tag) ds::ENVSETINDEX(env_id, tag);
  Table& t = accounts();
  positionWalk(t, request);
  Value data = walkList(
      t, request, [&filters](const Table& table) { return filters.accept(table); }, currentAccount);
  glmast.close();
  return data;
}

}  // namespace masterdata
