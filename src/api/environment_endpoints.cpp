#include "api/environment_endpoints.h"

#include "api/frame.h"
#include "datastore/catalogue.h"
#include "datastore/environments.h"
#include "datastore/envpath.h"
#include "datastore/table_access.h"
#include "datastore/upgrade.h"
#include "platform/files.h"
#include "process/errors.h"
#include "process/input_checks.h"
#include "process/tasks.h"
#include "process/text.h"
#include "process/utils.h"

namespace api {

using process::Value;
namespace ds = datastore;

namespace {

const EndpointNeeds kEnvRight{.user = true, .environment = false, .right = "env"};

std::string zepxPath(const std::string& dir) {
  return ds::joinPath(dir, std::string(ds::table::ZEPX) + ds::kTableExtension);
}

// The settings keys that hold dates: a text that is not a date is refused
// before anything is created or stored.
void requireSettingsDates(const Value& body) {
  process::requireDateTexts(body, {"startOfYear", "endOfYear", "lockDate"});
}

// A body flag: absent counts as true, a JSON flag as itself, text as ISTRUE.
bool flagOr(const Value& body, const char* key, bool absent) {
  if (!body.has(key)) return absent;
  Value v = body.get(key);
  if (auto b = v.tryBool()) return *b;
  return process::ISTRUE(v);
}

// Appends a ZEPX record holding the body's settings when the table has none.
// Raises "Lock failed" when the append cannot be had: nothing was stored.
void appendSettingsRecord(ds::Table& t, const Value& body) {
  if (!t.append()) process::raise(process::kLockFailed);
  ds::RecordLock appended(t, std::adopt_lock);
  ds::HASHTORECORD(t, body, ds::envSettingsFieldMap());
  t.commit();
}

// Every GLCUTRN row without a currency becomes a base-currency row. The
// caller holds the table's file lock.
void fillBlankCurrencies(ds::Table& t, const std::string& base_currency) {
  t.setOrder(ds::tag::GLCUSEQ);
  for (t.goTop(); !t.eof(); t.skip()) {
    if (!process::trimBlanks(t.getString(ds::field::JCURCY)).empty()) continue;
    t.putString(ds::field::JCURCY, base_currency);
    t.putNumber(ds::field::JBASE, 1);
    t.putNumber(ds::field::JEXRATE, 1);
    t.putNumber(ds::field::JFBAL, t.getNumber(ds::field::JBAL));
    t.commit();
  }
}

// A directory this request creates for a new environment. Unless the
// request gets through to keep(), it is removed again on the way out, so a
// failed add or copy leaves nothing behind that the list cannot show.
class NewEnvironmentDirectory {
 public:
  explicit NewEnvironmentDirectory(std::string dir) : dir_(std::move(dir)) {
    if (platform::fileExists(dir_) || platform::directoryExists(dir_)) process::raise(process::kAlreadyExists);
    if (platform::makeDirectories(dir_) || !platform::directoryExists(dir_)) process::raise(process::kCreateFailed);
  }
  ~NewEnvironmentDirectory() {
    if (kept_) return;
    try {
      ds::closeAllTables();
      platform::removeTree(dir_);
    } catch (...) {
    }
  }
  NewEnvironmentDirectory(const NewEnvironmentDirectory&) = delete;
  NewEnvironmentDirectory& operator=(const NewEnvironmentDirectory&) = delete;
  void keep() { kept_ = true; }

 private:
  std::string dir_;
  bool kept_ = false;
};

Value startRebuild(const std::string& id, const std::string& user) {
  return ds::startRebuildIndexTask(id, user);
}

}  // namespace

void PROCESSENVLIST(http::RequestContext& ctx) {
  runEndpoint(ctx, {.user = false, .environment = false, .right = ""}, [](ApiCall& call) {
    Value body = call.body.isMap() ? call.body : Value::map();
    const std::string* start_p = body.get("start").tryText();
    std::string start = start_p ? process::lowerAscii(*start_p) : "";
    const std::string* company_p = body.get("filters").get("companyName").tryText();
    std::string company = company_p ? process::lowerAscii(*company_p) : "";
    ds::ENVSCAN();
    Value data = Value::list();
    Value envs = ds::ENVLIST();
    for (const Value& env : envs.asList()) {
      if (!start.empty() && process::lowerAscii(env.get("envName").asText()).compare(0, start.size(), start) != 0) continue;
      if (!company.empty() && process::lowerAscii(env.get("companyName").asText()).find(company) == std::string::npos)
        continue;
      data.asList().push(env);
    }
    return finish(okEnvelope(data));
  });
}

void PROCESSENVADD(http::RequestContext& ctx) {
  runEndpoint(ctx, kEnvRight, [](ApiCall& call) {
    std::string name = process::trimBlanks(call.body.at("envName").asText());
    requireSettingsDates(call.body);
    process::refuseControlCharacters(call.body, {"companyName"});
    std::string id = ds::ENVIDBYNAME(name);
    std::string dir = ds::ENVPATHBYNAME(name);
    NewEnvironmentDirectory created(dir);
    ds::UPGRADEALLDB(dir);
    {
      ds::TableGuard zepx(ds::DBMUSE(zepxPath(dir), ds::table::ZEPX));
      appendSettingsRecord(zepx.table(), call.body);
    }
    ds::appendDefaultCounters(dir);
    ds::ENVSCAN();
    Value rec = ds::ENVBYID(id);
    created.keep();
    // A new environment's tables are empty, so its indexes are built at once
    // and the environment is usable as soon as this answer arrives.
    process::TASKWAIT({startRebuild(id, call.userId)}, true);
    return finish(okEnvelope(rec));
  });
}

void PROCESSENVUPDATE(http::RequestContext& ctx) {
  runEndpoint(ctx, kEnvRight, [](ApiCall& call) {
    Value body = call.body;
    std::string id = body.at("envId").asText();
    requireSettingsDates(body);
    process::refuseControlCharacters(body, {"companyName"});
    if (!body.has("multiCurrency")) body.set("multiCurrency", Value::boolean(false));
    if (!body.has("baseCurrency")) body.set("baseCurrency", "");
    std::string dir = ds::ENVPATH(id);
    if (!platform::directoryExists(dir)) process::raise(process::kNotFound);
    bool multi = process::ISTRUE(body.get("multiCurrency"));
    const std::string* base_p = body.get("baseCurrency").tryText();
    std::string base = base_p ? *base_p : "";
    if (multi && process::trimBlanks(base).empty()) process::raise(process::kBaseCurrencyEmpty);

    ds::TableGuard zepx(ds::ENVOPENDB(id, ds::table::ZEPX, ds::table::ZEPX, true));
    ds::Table& settings = zepx.table();
    settings.goTop();
    // Settings that cannot be stored are answered "Lock failed", never as
    // if they had been.
    if (settings.eof()) {
      appendSettingsRecord(settings, body);
    } else {
      ds::RecordLock held(settings);
      bool switching_on = multi && !settings.getLogical(ds::field::MULTICCY);
      if (switching_on) {
        // The GL rows are locked before the settings change, so a failed
        // lock leaves both as they were.
        ds::TableGuard gl(ds::ENVOPENDB(id, ds::table::GLCUTRN, ds::table::GLCUTRN, true));
        ds::Table& rows = gl.table();
        ds::ENVOPENALLINDEX(rows, id, ds::table::GLCUTRN);
        ds::FileLock rows_held(rows);
        ds::HASHTORECORD(settings, body, ds::envSettingsFieldMap());
        settings.commit();
        held.unlock();
        fillBlankCurrencies(rows, base);
        rows_held.unlock();
      } else {
        ds::HASHTORECORD(settings, body, ds::envSettingsFieldMap());
        settings.commit();
        held.unlock();
      }
    }
    zepx.close();
    ds::ENVSCAN();
    return finish(okEnvelope(ds::ENVBYID(id)));
  });
}

void PROCESSENVDELETE(http::RequestContext& ctx) {
  runEndpoint(ctx, kEnvRight, [](ApiCall& call) {
    std::string id = call.body.at("envId").asText();
    std::string dir = ds::ENVPATH(id);
    if (!platform::directoryExists(dir)) process::raise(process::kNotFound);
    if (platform::fileExists(zepxPath(dir))) platform::removeTree(dir);
    ds::ENVSCAN();
    Value out = okEnvelope();
    out.set("envId", Value(id));
    return finish(out);
  });
}

void PROCESSENVCOPY(http::RequestContext& ctx) {
  runEndpoint(ctx, kEnvRight, [](ApiCall& call) {
    const Value& body = call.body;
    std::string source_id = body.at("envId").asText();
    std::string name = process::trimBlanks(body.at("newEnvName").asText());
    bool copy_coa = flagOr(body, "copyCOA", true);
    bool copy_num = flagOr(body, "copyNum", true);
    bool copy_tx = flagOr(body, "copyTx", true);
    std::string new_id = ds::ENVIDBYNAME(name);
    std::string source = ds::ENVPATH(source_id);
    std::string target = ds::ENVPATHBYNAME(name);
    NewEnvironmentDirectory created(target);

    std::vector<std::string> tables = {ds::table::ZEPX};
    if (copy_coa) tables.push_back(ds::table::GLMAST);
    if (copy_num) tables.push_back(ds::table::NUM);
    if (copy_tx)
      for (const char* t : {ds::table::GLCUTRN, ds::table::GLYRTRN, ds::table::AR, ds::table::ARD, ds::table::AP,
                            ds::table::APD, ds::table::CH, ds::table::CHD, ds::table::CUST, ds::table::VEND})
        tables.push_back(t);
    for (const std::string& t : tables) {
      std::string file = t + ds::kTableExtension;
      if (!platform::fileExists(ds::joinPath(source, file))) continue;
      if (platform::copyFile(ds::joinPath(source, file), ds::joinPath(target, file))) process::raise(process::kCreateFailed);
    }
    ds::UPGRADEALLDB(target);
    if (!copy_num) ds::appendDefaultCounters(target);
    ds::ENVSCAN();
    Value rec = ds::ENVBYID(new_id);
    created.keep();
    startRebuild(new_id, call.userId);
    return finish(okEnvelope(rec));
  });
}

void PROCESSENVRENAME(http::RequestContext& ctx) {
  runEndpoint(ctx, kEnvRight, [](ApiCall& call) {
    std::string id = call.body.at("envId").asText();
    std::string name = call.body.at("newEnvName").asText();
    std::string new_id = ds::ENVIDBYNAME(name);
    std::string old_dir = ds::ENVPATH(id);
    std::string new_dir = ds::ENVPATHBYNAME(name);
    if (platform::fileExists(new_dir) || platform::directoryExists(new_dir)) process::raise(process::kAlreadyExists);
    platform::moveDirectory(old_dir, new_dir);
    ds::ENVSCAN();
    Value rec = ds::ENVBYID(new_id);
    startRebuild(new_id, call.userId);
    return finish(okEnvelope(rec));
  });
}

void PROCESSUPDATELOCKDATE(http::RequestContext& ctx) {
  runEndpoint(ctx, {.user = true, .environment = true, .right = "env"}, [](ApiCall& call) {
    const std::string* text = call.body.get("lockDate").tryText();
    std::optional<process::Date> parsed = text ? process::Date::parse(*text) : std::nullopt;
    process::Date wanted = parsed ? *parsed : process::Date{};
    ds::TableGuard zepx(ds::ENVOPENDB(call.envId, ds::table::ZEPX, ds::table::ZEPX, true));
    ds::Table& t = zepx.table();
    t.goTop();
    std::optional<process::Date> stored = t.eof() ? std::nullopt : process::Date::parse(t.getDate(ds::field::LOCKDATE));
    // The lock date only moves forward here; an empty date never does.
    if (wanted.empty() || (stored && wanted <= *stored)) process::raise(process::kZepInvalidDate);
    // A lock that cannot be had leaves the date as it was and says so.
    if (!(t.eof() ? t.append() : ds::RLOCKEX(t))) process::raise(process::kLockFailed);
    ds::RecordLock held(t, std::adopt_lock);
    t.putDate(ds::field::LOCKDATE, wanted.toDigits());
    t.commit();
    held.unlock();
    zepx.close();
    ds::ENVSCAN();
    return finish(okEnvelope());
  });
}

}  // namespace api
