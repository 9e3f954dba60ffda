/*
 * Implements the table access layer declared in tables.h and table_access.h on top of the engine's
 * per-thread slots. DBMUSE records in a TableHandle how an alias stood before the call (mode,
 * index files, order, record), and DBMCLOSE uses that record to close the slot or put it back
 * exactly. Index helpers turn tag names into file paths and skip reopening when the same stems are
 * already open in order. The lock, slot and deleted-records guards undo their effect in
 * destructors and swallow errors there. Each function without a table argument forwards to the
 * current slot's table.
 */
#include "datastore/tables.h"

#include <chrono>
#include <thread>
#include <utility>

#include "datastore/catalogue.h"
#include "datastore/engine/errors.h"
#include "datastore/engine/table.h"
#include "datastore/engine/workspace.h"
#include "datastore/envpath.h"
#include "datastore/table_access.h"
#include "process/error.h"
#include "process/errors.h"
#include "process/text.h"

namespace datastore {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Scans back to the last '/' or '\\': "D:\\data\\GLMAST.ntx" gives "GLMAST.ntx", and a path ending
// in a separator gives "".
std::string baseName(const std::string& path) {
  size_t i = path.size();
  while (i > 0 && !isSeparator(path[i - 1])) --i;
  return path.substr(i);
}

// Only the base name is searched, so a dot in a directory such as "v1.2/GLMAST" does not count as
// an extension.
bool hasExtension(const std::string& path) {
  return baseName(path).find('.') != std::string::npos;
}

// Stems are upper-case names without directory or extension, so "glmast.ntx" and "/x/GLMAST.NTX"
// compare equal.
std::vector<std::string> stemsOf(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const std::string& p : paths) out.push_back(fileStem(p));
  return out;
}

// Makes exactly `paths` the open indexes of `t`, in order; nothing when the
// same files are open in the same order already.
void setIndexPaths(engine::Table& t, const std::vector<std::string>& paths) {
  // An equal list returns before anything is closed, so the active order and record position stay
  // as they are.
  if (stemsOf(t.indexPaths()) == stemsOf(paths)) return;
  t.closeIndexes();
  for (const std::string& p : paths) t.openIndex(p);
}

// Closes the current slot's table and opens `path` again in the same slot
// under the same alias with another mode. The path is taken by value: it
// usually comes from the table being closed.
void reopenCurrent(std::string path, const std::string& alias, engine::OpenMode mode) {
  engine::closeCurrent();
  engine::useTable(path, alias, mode, false);
}

// Puts the current slot back to the open mode, indexes, order and record.
void restoreCurrent(std::string path, const std::string& alias, engine::OpenMode mode,
                    const std::vector<std::string>& indexes, int order, uint32_t recno) {
  // The slot can be empty here when a failed exclusive reopen already closed it, so the table
  // pointer may be null.
  engine::Table* t = engine::tableInSlot(engine::currentSlot());
  bool shared_wanted = mode == engine::OpenMode::kShared;
  // The table is reopened only when it is missing or open in the wrong mode; otherwise it is kept
  // and only its indexes, order and record are reset.
  if (!t || t->isShared() != shared_wanted) {
    reopenCurrent(path, alias, mode);
    t = &engine::currentTable();
  }
  setIndexPaths(*t, indexes);
  // An order outside 0..indexes.size() is skipped: with two index files, an order of 3 leaves
  // whatever order the reopen gave.
  if (order >= 0 && static_cast<size_t>(order) <= indexes.size()) t->setOrder(order);
  // The record is restored last, after the index and order changes that could move it.
  t->goTo(recno);
}

// Reopens the already open alias exclusively. When that fails (another slot
// has the table open) the shared open is put back as it stood and the
// engine's error travels on.
void reopenExclusive(const TableHandle& h, std::string path) {
  try {
    // The path was copied when this function was called, because reopenCurrent closes the table
    // whose path() it came from.
    reopenCurrent(path, h.alias, engine::OpenMode::kExclusive);
  } catch (...) {
    // reopenCurrent closes before it opens, so after a failure the slot is empty and the shared
    // open has to be rebuilt before the error is rethrown.
    restoreCurrent(path, h.alias, engine::OpenMode::kShared, h.indexes, h.order, h.recno);
    throw;
  }
}

std::string indexPath(const std::string& dir, const std::string& file) {
  // With a directory given, only the base name of `file` is kept: dir "/env/a" and file "x/TAG"
  // give "/env/a/TAG" plus kIndexExtension.
  std::string name = dir.empty() ? file : joinPath(dir, baseName(file));
  return hasExtension(name) ? name : name + kIndexExtension;
}

std::string tableFileName(const std::string& table_name) {
  // Table file names are upper case plus kTableExtension, so the caller's spelling of the name
  // does not change the path.
  return process::upperAscii(table_name) + kTableExtension;
}

}  // namespace

std::string fileStem(const std::string& path) {
  std::string name = baseName(path);
  // rfind cuts only the last extension: "a.b.ntx" gives "A.B".
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return process::upperAscii(name);
}

std::string directoryOf(const std::string& path) {
  // The trailing separator is kept: "/a/b.dbf" gives "/a/".
  size_t i = path.size();
  while (i > 0 && !isSeparator(path[i - 1])) --i;
  return path.substr(0, i);
}

bool RLOCKEX(int attempts, double pause_seconds) {
  return RLOCKEX(engine::currentTable(), attempts, pause_seconds);
}

bool RLOCKEX(engine::Table& table, int attempts, double pause_seconds) {
  return engine::lockRecordRetry(table, attempts, pause_seconds);
}

bool FLOCKEX(int attempts, double pause_seconds) { return FLOCKEX(engine::currentTable(), attempts, pause_seconds); }

bool FLOCKEX(engine::Table& table, int attempts, double pause_seconds) {
  return engine::lockFileRetry(table, attempts, pause_seconds);
}

TableHandle DBMUSEWAITING(const std::string& path, const std::string& alias, bool exclusive,
                          int attempts) {
  // Attempts are counted from 1, so attempts = 30 means up to 30 opens with 29 pauses between
  // them, and attempts <= 1 means a single open.
  for (int attempt = 1;; ++attempt) {
    try {
      return DBMUSE(path, alias, exclusive, true);
    } catch (const process::Error& e) {
      // Only the engine's "in use" sub-code is retried; any other error, or the last attempt,
      // rethrows at once.
      if (e.subCode() != engine::kErrInUse || attempt >= attempts) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

TableHandle DBMUSE(const std::string& path, const std::string& alias, bool exclusive,
                   bool new_slot) {
  TableHandle h;
  h.path = path;
  h.alias = alias.empty() ? fileStem(path) : alias;
  // A positive result means the alias was already open and its slot is now current.
  if (engine::selectAlias(h.alias) > 0) {
    engine::Table& t = engine::currentTable();
    h.was_open = true;
    h.was_exclusive = !t.isShared();
    // The prior state is captured before any reopen, so the handle records a shared open even when
    // it is upgraded below.
    h.recno = t.recNo();
    h.order = t.order();
    h.indexes = t.indexPaths();
    if (exclusive && t.isShared()) reopenExclusive(h, t.path());
  } else {
    engine::OpenMode mode = exclusive ? engine::OpenMode::kExclusive : engine::OpenMode::kShared;
    // The slot is remembered before the open so that a failed open in a new slot can select it
    // again.
    int previous = engine::currentSlot();
    try {
      engine::useTable(path, h.alias, mode, new_slot);
    } catch (...) {
      // A failed open in a new slot leaves the caller on the slot it was on.
      if (new_slot) engine::selectSlot(previous);
      throw;
    }
  }
  // The handle takes whichever slot is current after the reuse or the open; complete() depends on
  // this being positive.
  h.slot = engine::currentSlot();
  return h;
}

void DBMCLOSE(const TableHandle& h) {
  if (!h.complete()) return;
  // An error half-way through the undo never leaves the caller on another slot.
  SlotScope keep_slot;
  // selectAlias leaves the current slot unchanged when it returns 0, so this return needs no
  // restore, while later returns rely on keep_slot.
  if (engine::selectAlias(h.alias) == 0) return;  // closed in between: nothing to undo
  if (!h.was_open) {
    // A table this handle opened is closed outright; nothing from before the call has to come
    // back.
    engine::closeCurrent();
    return;
  }
  engine::Table& t = engine::currentTable();
  engine::OpenMode mode = h.was_exclusive ? engine::OpenMode::kExclusive : engine::OpenMode::kShared;
  // restoreCurrent receives its own copy of t.path(), so the value stays valid after the table is
  // closed for a mode change.
  restoreCurrent(t.path(), h.alias, mode, h.indexes, h.order, h.recno);
}

void DBMSETINDEX(const std::vector<std::string>& files, const std::string& dir) {
  DBMSETINDEX(engine::currentTable(), files, dir);
}

void DBMSETINDEX(engine::Table& t, const std::vector<std::string>& files, const std::string& dir) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  // Each name is resolved separately with indexPath, so an entry that has an extension keeps it.
  for (const std::string& f : files) paths.push_back(indexPath(dir, f));
  setIndexPaths(t, paths);
}

int DBMSETSINGLEINDEX(const std::string& tag_name, const std::string& dir) {
  return DBMSETSINGLEINDEX(engine::currentTable(), tag_name, dir);
}

int DBMSETSINGLEINDEX(engine::Table& t, const std::string& tag_name, const std::string& dir) {
  // Searches by stem and returns the 1-based position: with open files [A, B], tag "b" gives stem
  // "B" and returns 2 without closing anything.
  std::vector<std::string> open = stemsOf(t.indexPaths());
  std::string wanted = fileStem(tag_name);
  for (size_t i = 0; i < open.size(); ++i)
    if (open[i] == wanted) return static_cast<int>(i + 1);
  // When the tag is not open, every index is replaced by the tag alone, so its position is always
  // 1.
  t.closeIndexes();
  t.openIndex(indexPath(dir, tag_name));
  t.setOrder(1);
  return 1;
}

std::vector<std::string> ORDBAGLIST() { return ORDBAGLIST(engine::currentTable()); }

std::vector<std::string> ORDBAGLIST(const engine::Table& t) {
  std::vector<std::string> names;
  // Unlike fileStem, the extension and the case are kept.
  for (const std::string& p : t.indexPaths()) names.push_back(baseName(p));
  return names;
}

bool N_ISEXCL() { return N_ISEXCL(engine::currentTable()); }

bool N_ISEXCL(const engine::Table& t) { return !t.isShared(); }

TableHandle ENVOPENDB(const std::string& env_id, const std::string& table_name,
                      const std::string& alias, bool shared) {
  std::string path = joinPath(envDirectory(env_id), tableFileName(table_name));
  // shared is inverted into DBMUSE's exclusive flag, and the table always goes to a new slot.
  return DBMUSE(path, alias, !shared, true);
}

void ENVCLOSEDB(const TableHandle& handle) { DBMCLOSE(handle); }

void ENVOPENALLINDEX(const std::string& env_id, const std::string& table_name) {
  ENVOPENALLINDEX(engine::currentTable(), env_id, table_name);
}

void ENVOPENALLINDEX(engine::Table& t, const std::string& env_id, const std::string& table_name) {
  std::string dir = envDirectory(env_id);
  t.closeIndexes();
  // The catalogue is keyed by the upper-case stem of the table name; with no entry the table keeps
  // no index at all, because the indexes were closed above.
  const process::Value* tags = INDEXES().asMap().find(fileStem(table_name));
  if (!tags) return;
  for (const auto& [tag_name, def] : tags->asMap()) t.openIndex(indexPath(dir, tag_name));
  // The first index becomes the active order only when at least one was opened.
  if (!tags->asMap().empty()) t.setOrder(1);
}

int ENVSETINDEX(const std::string& env_id, const std::string& tag_name) {
  return ENVSETINDEX(engine::currentTable(), env_id, tag_name);
}

int ENVSETINDEX(engine::Table& t, const std::string& env_id, const std::string& tag_name) {
  return DBMSETSINGLEINDEX(t, tag_name, envDirectory(env_id));
}

void ENVCREATEINDEX(const std::string& env_id, const std::string& tag_name, const std::string& key,
                    bool unique, const IndexRecordCallback& callback, int interval) {
  ENVCREATEINDEX(engine::currentTable(), env_id, tag_name, key, unique, callback, interval);
}

void ENVCREATEINDEX(engine::Table& t, const std::string& env_id, const std::string& tag_name,
                    const std::string& key, bool unique, const IndexRecordCallback& callback, int interval) {
  CREATEINDEX(t, indexPath(envDirectory(env_id), tag_name), key, unique, callback, interval);
}

void CREATEINDEX(const std::string& path, const std::string& key, bool unique,
                 const IndexRecordCallback& callback, int interval) {
  CREATEINDEX(engine::currentTable(), path, key, unique, callback, interval);
}

void CREATEINDEX(engine::Table& t, const std::string& path, const std::string& key, bool unique,
                 const IndexRecordCallback& callback, int interval) {
  engine::ProgressFn progress;
  if (callback) {
    // An interval of 0 or less becomes 1; with every = 100 the callback runs when done is 100, 200
    // and so on.
    uint32_t every = interval > 0 ? static_cast<uint32_t>(interval) : 1;
    // The lambda captures the callback by reference; that works here because progress is only used
    // within the createIndex call below.
    progress = [&callback, every](uint32_t done, uint32_t) {
      if (done % every == 0) callback();
    };
  }
  std::string file = hasExtension(path) ? path : path + kIndexExtension;
  t.createIndex(file, key, unique, progress);
}

void closeAllTables() { engine::closeAll(); }

CloseAllTablesOnExit::~CloseAllTablesOnExit() {
  try {
    closeAllTables();
  } catch (...) {
  }
}

TableGuard::~TableGuard() {
  try {
    close();
  } catch (...) {
  }
}

engine::Table& TableGuard::table() const {
  // The alias is looked up again on each call, so the table stays reachable whichever slot is
  // current; a closed guard uses slot 0, which raises.
  int slot = closed_ ? 0 : engine::slotOfAlias(handle_.alias);
  engine::Table* t = slot > 0 ? engine::tableInSlot(slot) : nullptr;
  if (!t) engine::raise(engine::kErrNoTable, "table of " + handle_.alias);
  return *t;
}

void TableGuard::close() {
  if (closed_) return;
  closed_ = true;
  DBMCLOSE(handle_);
}

Table& currentTable() { return engine::currentTable(); }

Table& tableOfAlias(std::string_view alias) {
  int slot = engine::slotOfAlias(alias);
  engine::Table* t = slot > 0 ? engine::tableInSlot(slot) : nullptr;
  if (!t) engine::raise(engine::kErrNoTable, "select " + std::string(alias));
  return *t;
}

HeldTableLock::~HeldTableLock() {
  try {
    unlock();
  } catch (...) {
  }
}

void HeldTableLock::unlock() {
  // table_ is cleared before unlocking, so a throwing unlock is not attempted a second time by the
  // destructor.
  Table* t = std::exchange(table_, nullptr);
  if (t) t->unlock();
}

RecordLock::RecordLock(Table& table, int attempts, double pause_seconds) {
  // The lock failure is raised before hold, so a failed constructor leaves nothing for the
  // destructor to release.
  if (!RLOCKEX(table, attempts, pause_seconds)) process::raise(process::kLockFailed);
  hold(table);
}

FileLock::FileLock(Table& table, int attempts, double pause_seconds) {
  if (!FLOCKEX(table, attempts, pause_seconds)) process::raise(process::kLockFailed);
  hold(table);
}

void refuseDeletedRecord(const Table& table) {
  // Both conditions must hold; a deleted record is accepted while this thread shows deleted
  // records.
  if (table.deleted() && engine::deletedHidden()) process::raise(process::kNotFound);
}

SlotScope::SlotScope() : slot_(engine::currentSlot()) {}

SlotScope::~SlotScope() {
  try {
    // Errors while reselecting are swallowed because a destructor may run during unwinding from
    // another error.
    engine::selectSlot(slot_);
  } catch (...) {
  }
}

// The earlier value is read before it is overwritten, so nested scopes restore in reverse order.
DeletedRecordsScope::DeletedRecordsScope(bool hidden) : previous_(engine::deletedHidden()) {
  engine::setDeletedHidden(hidden);
}

DeletedRecordsScope::~DeletedRecordsScope() { engine::setDeletedHidden(previous_); }

}  // namespace datastore
