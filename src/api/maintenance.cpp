#include "api/maintenance.h"

#include <memory>
#include <vector>

#include "api/access.h"
#include "api/file_answer.h"
#include "api/frame.h"
#include "datastore/catalogue.h"
#include "datastore/table_access.h"
#include "datastore/upgrade.h"
#include "http/response.h"
#include "platform/files.h"
#include "process/errors.h"
#include "process/settings.h"
#include "process/settings_defaults.h"
#include "process/tasks.h"
#include "process/utils.h"
#include "process/version.h"

namespace api {

using process::Value;
namespace table = datastore::table;

namespace {

constexpr const char* kAppId = "CVA";

// ---- Index rebuild ----

Value rebuildIndexes(ApiCall& call) {
  Value task = datastore::startRebuildIndexTask(call.envId, call.userId);
  return finish(okEnvelope(Value::list({process::taskSnapshot(task)})));
}

// ---- Clearing an environment ----

// Transactions, in the order they are cleared.
const char* const kTransactionTables[] = {table::GLCUTRN, table::GLYRTRN, table::AR, table::ARD,
                                          table::AP,      table::APD,     table::CH, table::CHD};
// Master data that only a full clear removes.
const char* const kMasterTables[] = {table::GLMAST, table::CUST, table::VEND};
// The journal counters numbering starts again from.
const char* const kJournalGroups[] = {"GL", "AR", "AP", "CH"};
constexpr const char* kJournalType = "J";

using OpenTables = std::vector<std::unique_ptr<datastore::TableGuard>>;

void openExclusive(OpenTables& open, const std::string& env_id, const char* name) {
  open.push_back(std::make_unique<datastore::TableGuard>(datastore::ENVOPENDB(env_id, name, "", false)));
  datastore::ENVOPENALLINDEX(open.back()->table(), env_id, name);
}

// Journal numbering starts again at 0 for every group; other counters stay
// unless everything is cleared.
void resetCounters(datastore::Table& num, bool everything) {
  if (everything) {
    num.zap();
  } else {
    for (uint32_t r = 1, n = num.recCount(); r <= n; ++r) {
      num.goTo(r);
      if (num.getString(datastore::field::TYPE) == kJournalType) num.deleteRecord();
    }
    num.pack();
  }
  for (const char* group : kJournalGroups) {
    if (!num.append()) process::raise(process::kLockFailed);
    num.putString(datastore::field::TYPE, kJournalType);
    num.putString(datastore::field::GROUP, group);
    num.putNumber(datastore::field::LAST, 0);
  }
  num.commit();
}

Value clearData(ApiCall& call) {
  std::string type = process::textOr(call.body.get("type"));
  if (type != "tx" && type != "all") process::raise(process::kInvalidRequest);
  bool everything = type == "all";
  // Every table is taken before the first one is emptied, so a table in use
  // elsewhere leaves the environment as it was instead of half cleared.
  OpenTables open;
  for (const char* name : kTransactionTables) openExclusive(open, call.envId, name);
  openExclusive(open, call.envId, table::NUM);
  if (everything)
    for (const char* name : kMasterTables) openExclusive(open, call.envId, name);
  size_t i = 0;
  for (; i < std::size(kTransactionTables); ++i) open[i]->table().zap();
  resetCounters(open[i++]->table(), everything);
  for (; i < open.size(); ++i) open[i]->table().zap();
  for (auto it = open.rbegin(); it != open.rend(); ++it) (*it)->close();
  return finish(okEnvelope());
}

// ---- Log download ----

Value logDownload(ApiCall& call) {
  http::RequestContext& ctx = call.ctx;
  beginFileAnswer(ctx);
  const Value& params = ctx.serverText("REQUEST_METHOD") == "POST" ? ctx.POST : ctx.GET;
  bool inline_view = params.has("inline");
  std::string name = process::textOr(params.get("filename"));
  std::optional<std::string> path = fileBelow(process::SETTINGS()->text("logPath"), name);
  if (!path || !answerFileAt(ctx, *path, name, inline_view)) return fileNotFound(ctx);
  return Value();
}

// ---- System information ----

// True when the request carries the token of a user who may manage users.
// The page asks without a token; a token that fails any check only means
// the caller is not told more.
bool callerIsAdministrator(ApiCall& call) {
  try {
    TokenIdentity who = APIGETIDENTITY(call.ctx);
    CHECKCALLER(who.userId, "users", who.userStamp);
    return true;
  } catch (const process::Error&) {
    return false;
  }
}

Value sysInfo(ApiCall& call) {
  auto s = process::SETTINGS();
  Value version = process::PARSESEMVER(process::kVersionText);
  Value data = Value::map();
  data.set("appId", kAppId);
  data.set("version", version.asList().size() > 1 ? version.asList()[1] : Value(""));
  data.set("versionString", process::kVersionText);
  data.set("edition", process::isServiceModeConfig(s->config) ? "network" : "standalone");
  data.set("os", Value(process::GETOS()));
  data.set("port", Value::integer(s->number("port", 0)));
  data.set("ips", process::GETMACHINEIPS());
  // An administrator also learns which credentials are still the built-in
  // ones anyone can look up.
  if (callerIsAdministrator(call)) {
    Value builtin = Value::list();
    for (const std::string& key : process::builtInCredentials(s->config)) builtin.asList().push(Value(key));
    data.set("builtInCredentials", builtin);
  }
  return finish(okEnvelope(data));
}

}  // namespace

std::optional<std::string> fileBelow(const std::string& root, const std::string& name) {
  if (root.empty() || name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
  std::string rel = name;
  for (char& c : rel)
    if (c == '\\') c = '/';
  if (rel.front() == '/' || (rel.size() > 1 && rel[1] == ':')) return std::nullopt;
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= rel.size()) {
    size_t next = rel.find('/', pos);
    if (next == std::string::npos) next = rel.size();
    std::string part = rel.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return std::nullopt;
  std::string path = root;
  for (const std::string& p : parts) path += platform::kPathSeparator + p;
  if (!platform::isInside(root, path) || !platform::fileExists(path)) return std::nullopt;
  return path;
}

void PROCESSREBUILDINDEXES(http::RequestContext& ctx) {
  runEndpoint(ctx, {.user = true, .environment = true, .right = "db"}, rebuildIndexes);
}

void PROCESSCLEARDATA(http::RequestContext& ctx) {
  runEndpoint(ctx, {.user = true, .environment = true, .right = "clearData"}, clearData);
}

void PROCESSLOGDOWNLOAD(http::RequestContext& ctx) {
  runEndpoint(ctx, {.user = true, .environment = false, .right = ""}, logDownload);
}

void PROCESSSYSINFO(http::RequestContext& ctx) {
  runEndpoint(ctx, {.user = false, .environment = false, .right = ""}, sysInfo);
}

}  // namespace api
