#include "datastore/upgrade.h"

#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <optional>
#include <vector>

#include "datastore/atomic_write.h"
#include "datastore/catalogue.h"
#include "datastore/engine/errors.h"
#include "datastore/engine/index_check.h"
#include "datastore/engine/lock_wait.h"
#include "datastore/engine/table.h"
#include "datastore/engine/workspace.h"
#include "datastore/engine/writer_marks.h"
#include "datastore/envpath.h"
#include "datastore/tables.h"
#include "platform/files.h"
#include "process/clock.h"
#include "process/error.h"
#include "process/json.h"
#include "process/settings.h"
#include "process/tasklog.h"
#include "process/tasks.h"
#include "process/text.h"

namespace datastore {

namespace {

// Attempts, 0.1 s apart, to open the users table exclusively for its pack.
constexpr int kUsersOpenAttempts = 10;

// The directory tables named without one are looked for in.
std::string tableDirectory(const std::string& dir) {
  if (!dir.empty()) return dir;
  std::string def = engine::defaultDirectory();
  return def.empty() ? "." : def;
}

[[noreturn]] void structureError(const std::string& table_name) {
  throw process::Error::runtime(process::kSubsystemValue, 3, "Invalid table structure", 0,
                                "UPGRADEDB", {table_name});
}

engine::FieldDef toFieldDef(const process::Value& def, const std::string& table_name) {
  const process::List* l = def.tryList();
  if (!l || l->size() != 4 || !(*l)[0].isText() || !(*l)[1].isText() || !(*l)[2].isNumber() ||
      !(*l)[3].isNumber() || (*l)[1].asText().empty())
    structureError(table_name);
  return {process::upperAscii((*l)[0].asText()), static_cast<char>(process::upperAscii((*l)[1].asText())[0]),
          static_cast<int>((*l)[2].asInt()), static_cast<int>((*l)[3].asInt())};
}

engine::Structure toStructure(const process::Value& structure, const std::string& table_name) {
  const process::List* l = structure.tryList();
  if (!l || l->empty()) structureError(table_name);
  engine::Structure out;
  for (const process::Value& def : *l) out.push_back(toFieldDef(def, table_name));
  return out;
}

process::Value toValue(const engine::Structure& s) {
  process::Value list = process::Value::list();
  for (const engine::FieldDef& f : s)
    list.asList().push(fieldDefinition({f.name, f.type, f.len, f.dec, ""}));
  return list;
}

// Two field definitions compared as AEQUAL compares their list forms.
bool sameDefinition(const engine::FieldDef& a, const engine::FieldDef& b) {
  process::Value x = toValue({a});
  process::Value y = toValue({b});
  return AEQUAL(x.asList()[0], y.asList()[0]);
}

// Brings `current` to `wanted` without reordering what exists; true when
// anything changed.
bool mergeStructure(engine::Structure& current, const engine::Structure& wanted) {
  bool changed = false;
  for (const engine::FieldDef& w : wanted) {
    auto it = current.begin();
    while (it != current.end() && process::upperAscii(it->name) != w.name) ++it;
    if (it == current.end()) {
      current.push_back(w);
      changed = true;
    } else if (!sameDefinition(*it, w)) {
      *it = w;
      changed = true;
    }
  }
  return changed;
}

[[noreturn]] void fileError(const char* operation, std::error_code ec, const std::string& from,
                            const std::string& to) {
  throw process::Error::runtime(process::kSubsystemFile, 1, std::string(operation) + " failed",
                                ec.value(), operation, {from, to});
}

// Removes the temporary copy on every way out unless it was put in place.
class TempFileRemover {
 public:
  explicit TempFileRemover(std::string path) : path_(std::move(path)) {}
  ~TempFileRemover() {
    if (!path_.empty() && platform::fileExists(path_)) platform::deleteFile(path_);
  }
  TempFileRemover(const TempFileRemover&) = delete;
  TempFileRemover& operator=(const TempFileRemover&) = delete;
  void release() { path_.clear(); }

 private:
  std::string path_;
};

// Copies the visible records of `file` into `tmp`. The old table is first
// opened exclusively once, so an upgrade never renames a table that another
// opening is still writing to.
void copyRecords(const std::string& file, const std::string& tmp) {
  engine::Table::open(file, engine::OpenMode::kExclusive)->close();
  std::unique_ptr<engine::Table> copy = engine::Table::open(tmp, engine::OpenMode::kExclusive);
  copy->appendFrom(file);
  copy->close();
}

void rebuildTable(const std::string& base, const std::string& name, const std::string& file,
                  const engine::Structure& next, bool exists, bool keep_backup) {
  std::string stamp = process::NOW().toDigits();
  std::string tmp = joinPath(base, name + "." + stamp + ".TMP");
  std::string bak = joinPath(base, name + "." + stamp + ".BAK");
  TempFileRemover remove_tmp(tmp);
  engine::createTable(tmp, next);
  if (exists) {
    copyRecords(file, tmp);
    if (std::error_code ec = platform::renameFile(file, bak)) fileError("Rename", ec, file, bak);
  }
  if (std::error_code ec = platform::renameFile(tmp, file)) {
    if (exists) platform::renameFile(bak, file);
    fileError("Rename", ec, tmp, file);
  }
  remove_tmp.release();
  if (exists && !keep_backup) {
    if (std::error_code ec = platform::deleteFile(bak))
      std::cout << "\nCould not delete " << bak << ": " << ec.message() << std::endl;
  }
}

bool isExactlyEqual(const process::Value& x, const process::Value& y) {
  switch (x.kind()) {
    case process::Value::Kind::Text: return x.asText() == y.asText();
    case process::Value::Kind::Number: return x.asNumber().value == y.asNumber().value;
    case process::Value::Kind::Date: return x.asDate() == y.asDate();
    case process::Value::Kind::Bool: return x.asBool() == y.asBool();
    default: return true;
  }
}

void printIndexLine(const std::string& dir, const std::string& table_name,
                    const std::string& tag_name, const std::string& rest) {
  std::cout << "\n" << dir << " " << table_name << " " << tag_name << " " << rest << std::endl;
}

// One tag of CHECKDBINDEX: 0 when current, 1 when it must be rebuilt, 2 when
// it must be rebuilt and the rest of the table need not be checked.
int checkTag(const std::string& dir, const std::string& table_name, const std::string& tag_name,
             const std::string& expression) {
  std::string table_path = joinPath(dir, table_name + kTableExtension);
  std::string index_path = joinPath(dir, tag_name + kIndexExtension);
  if (!platform::fileExists(index_path)) {
    printIndexLine(dir, table_name, tag_name, "not exists");
    return 1;
  }
  std::string stored;
  try {
    stored = engine::readIndexExpression(index_path);
  } catch (const process::Error& e) {
    printIndexLine(dir, table_name, tag_name, e.description());
    return 1;
  }
  if (stored != expression) {
    printIndexLine(dir, table_name, tag_name, stored + " => " + expression);
    return 2;
  }
  engine::IndexCheck check = engine::checkIndex(table_path, index_path, expression);
  if (check.current) return 0;
  printIndexLine(dir, table_name, tag_name, check.problem);
  return 1;
}

// Opens every indexed table of the environment exclusively; returns the
// progress maximum (records times tags, summed).
double openAllExclusive(const std::string& dir) {
  double maximum = 0;
  for (const auto& [table_name, tags] : INDEXES().asMap()) {
    DBMUSE(joinPath(dir, table_name + kTableExtension), table_name, true, true);
    maximum += static_cast<double>(engine::currentTable().recCount()) *
               static_cast<double>(tags.asMap().size());
  }
  return maximum;
}

void rebuildEnvironmentTables(process::TaskLog& log, const std::string& task_id,
                              const std::string& dir) {
  double maximum = openAllExclusive(dir);
  double value = 0;
  process::TASKUPDATEPROGRESS(task_id, value, maximum);
  for (const auto& [table_name, tags] : INDEXES().asMap()) {
    engine::selectAlias(table_name);
    process::LOGINFO(log, "Packing table " + table_name);
    engine::currentTable().pack();
    for (const auto& [tag_name, def] : tags.asMap()) {
      process::LOGINFO(log, "Rebuilding index " + table_name + "->" + tag_name);
      const process::List& d = def.asList();
      bool unique = d.size() > 1 && d[1].tryBool().value_or(false);
      CREATEINDEX(joinPath(dir, tag_name + kIndexExtension), d[0].asText(), unique, [&] {
        value += 1;
        process::TASKUPDATEPROGRESS(task_id, value, maximum);
      });
    }
  }
}

// Opens the users table exclusively, waiting up to about a second for other
// openings (a login, or the rebuild task of another environment) to let go.
// Nothing when it stays in use.
std::optional<TableHandle> openUsersExclusive(const std::string& path, const std::string& alias) {
  for (int attempt = 1;; ++attempt) {
    try {
      return DBMUSE(path, alias, true, true);
    } catch (const process::Error& e) {
      bool in_use = e.subsystem() == process::kSubsystemTable && e.subCode() == engine::kErrInUse;
      if (!in_use) throw;
      if (attempt >= kUsersOpenAttempts) return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Packs the users table; its index is rebuilt with it, or built when the
// file is missing, so a lost users index heals here too. The users table is
// shared by every environment: when it stays in use the environment's
// rebuild, already done, is not failed for it; the pack waits for the next
// rebuild and the log says so.
void packUsers(process::TaskLog& log) {
  const TableDef& users = systemTable();
  std::string dir = tableDirectory("");
  std::string index_path = joinPath(dir, users.tags[0].name + kIndexExtension);
  std::optional<TableHandle> h =
      openUsersExclusive(joinPath(dir, users.name + kTableExtension), users.name);
  if (!h) {
    process::LOGWARNING(log, "Table " + users.name + " is in use; not packed");
    return;
  }
  process::LOGINFO(log, "Packing table " + users.name);
  bool has_index = platform::fileExists(index_path);
  if (has_index) engine::currentTable().openIndex(index_path);
  engine::currentTable().pack();
  if (!has_index) CREATEINDEX(index_path, users.tags[0].expression, users.tags[0].unique);
  DBMCLOSE(*h);
}

}  // namespace

bool AEQUAL(const process::Value& a, const process::Value& b) {
  const process::List* la = a.tryList();
  const process::List* lb = b.tryList();
  size_t na = la ? la->size() : 0;
  size_t nb = lb ? lb->size() : 0;
  if (na != nb) return false;
  for (size_t i = 0; i < na; ++i) {
    const process::Value& x = (*la)[i];
    const process::Value& y = (*lb)[i];
    if (x.kind() != y.kind()) return false;
    if (!isExactlyEqual(x, y)) return false;
  }
  return true;
}

bool UPGRADEDB(const std::string& dir, const std::string& table_name,
               const process::Value& structure, bool keep_backup) {
  std::string name = process::upperAscii(table_name);
  std::string base = tableDirectory(dir);
  std::string file = joinPath(base, name + kTableExtension);
  engine::Structure wanted = toStructure(structure, name);
  bool exists = platform::fileExists(file);
  engine::Structure next = wanted;
  bool changed = true;
  if (exists) {
    next = engine::readStructure(file);
    changed = mergeStructure(next, wanted);
  }
  if (!changed) return false;
  std::cout << "\n" << name << " " << process::jsonEncode(toValue(next)) << std::endl;
  rebuildTable(base, name, file, next, exists, keep_backup);
  return true;
}

bool UPGRADEALLDB(const std::string& dir, const process::Value& structs) {
  bool changed = false;
  for (const auto& [table_name, structure] : structs.asMap())
    if (UPGRADEDB(dir, table_name, structure, false)) changed = true;
  return changed;
}

bool UPGRADEALLDB(const std::string& dir) { return UPGRADEALLDB(dir, STRUCTS()); }

bool CHECKDBINDEX(const std::string& dir, const std::string& table_name,
                  const process::Value& tags) {
  std::string base = tableDirectory(dir);
  std::string name = process::upperAscii(table_name);
  bool result = false;
  for (const auto& [tag_name, def] : tags.asMap()) {
    std::string expression = def.isList() && !def.asList().empty() ? process::textOr(def.asList()[0]) : "";
    int outcome = checkTag(base, name, tag_name, expression);
    if (outcome > 0) result = true;
    if (outcome == 2) break;
  }
  return result;
}

bool CHECKALLINDEX(const std::string& dir) {
  for (const auto& [table_name, tags] : INDEXES().asMap())
    if (CHECKDBINDEX(dir, table_name, tags)) return true;
  return false;
}

void REBUILDINDEXALL(const process::Value& task, const std::string& env_id) {
  std::string task_id = process::textOr(task.get("id"));
  std::string user_id = process::textOr(task.get("userId"));
  std::string dir, env_name = env_id;
  std::optional<process::Error> resolve_error;
  try {
    dir = envDirectory(env_id);
    env_name = envNameOfDirectory(dir);
  } catch (const process::Error& e) {
    resolve_error = e;
  }
  std::string log_name = process::taskLogName("rebuildindexes", user_id, env_name);
  process::runTaskBody(task, log_name, [&](process::TaskLog& log) {
    if (resolve_error) throw *resolve_error;
    CloseAllTablesOnExit close_all;
    process::LOGINFO(log, "Rebuilding indexes for environment " + env_name);
    rebuildEnvironmentTables(log, task_id, dir);
    packUsers(log);
    closeAllTables();
    process::TASKUPDATEPROGRESS(task_id, 100, 100);
  });
}

process::Value startRebuildIndexTask(const std::string& env_id, const std::string& user_id) {
  // A second rebuild of the same environment could not open its tables
  // exclusively while the first runs and would only fail; the caller gets the
  // running one instead.
  static std::mutex running_mutex;  // protects `running` and the check-then-create below
  static std::map<std::string, process::Value> running;  // environment id -> its latest rebuild task
  std::lock_guard<std::mutex> lock(running_mutex);
  auto it = running.find(env_id);
  if (it != running.end()) {
    process::Value current = process::TASKGET(process::textOr(it->second.get("id")));
    process::Value status = current.isNull() ? process::Value() : process::taskSnapshot(current).get("status");
    if (status.tryNumber().value_or(process::Number{-1, 0}).value == process::kTaskRunning) return current;
  }
  process::Value task = process::TASKCREATE("rebuildindexes", "Rebuild indexes", user_id,
                                            [env_id](const process::Value& t) { REBUILDINDEXALL(t, env_id); });
  running[env_id] = task;
  return task;
}

bool prepareEnvironmentData(const std::string& env_dir) {
  // Writes a crash cut off are finished or dropped before anything reads the
  // tables or replaces them.
  recoverEnvironmentWrites(env_dir);
  bool changed = UPGRADEALLDB(env_dir);
  if (changed) return true;
  return CHECKALLINDEX(env_dir);
}

bool prepareSystemData(const std::string& ac_path) {
  return UPGRADEALLDB(ac_path, GENSYSDBSTRUCTS());
}

void configureTables(const std::string& default_dir, bool sync_on_commit) {
  if (engine::defaultDirectory() != default_dir) engine::setDefaultDirectory(default_dir);
  engine::setSyncOnCommit(sync_on_commit);
  // How long a writer may wait for a lock while reports run or other writes
  // are under way (seconds).
  if (auto settings = process::SETTINGS())
    if (auto wait = settings->config.get("busyLockWait").tryNumber()) engine::setBusyLockWait(wait->value);
}

void lowerIdleWriterMarks(double idle_seconds) { engine::lowerIdleWriterMarks(idle_seconds); }

}  // namespace datastore
