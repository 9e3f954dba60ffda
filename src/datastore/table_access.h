#pragma once
// Explicit handles on the calling thread's open tables, for the layers above
// the table layer. They work on the Table a TableGuard hands out instead of
// on "whichever slot is current":
//
//   datastore::TableGuard glmast(datastore::ENVOPENDB(env_id, table::GLMAST, table::GLMAST));
//   datastore::Table& t = glmast.table();
//   datastore::ENVSETINDEX(t, env_id, tag::GLMAST);
//   if (t.seek(key)) {
//     datastore::RecordLock lock(t);  // raises "Lock failed", unlocks on every way out
//     datastore::HASHTORECORD(t, data, field_map);
//     t.commit();
//   }
//
// This header is the one way in to the table engine for code above
// datastore/: it brings the engine's Table, its error codes
// (datastore::engine::raise) and what goes with them.
#include <mutex>
#include <string_view>

#include "datastore/engine/errors.h"
#include "datastore/engine/table.h"
#include "datastore/records.h"
#include "datastore/tables.h"

namespace datastore {

using engine::RecordView;
using engine::Table;
// Whether records marked deleted are hidden from navigation in this thread
// (see DeletedRecordsScope).
using engine::deletedHidden;

// The table of the current slot, for the named functions that act on it
// (each has an overload taking the table). Raises the engine error "no
// table" when the slot is empty.
Table& currentTable();

// The table open under `alias` (ignoring case) in this thread. The current
// slot does not change. Raises the engine error "no table" when none is open.
Table& tableOfAlias(std::string_view alias);

// What the lock guards below share: the release when the scope ends (or at
// unlock()), on every way out. Releasing writes a pending change of the
// record; the table engine releases every record lock and the file lock of
// an open together.
class HeldTableLock {
 public:
  // Errors while releasing are swallowed (the thread's close-all after the
  // request releases what is left); call unlock() to see them.
  ~HeldTableLock();
  HeldTableLock(const HeldTableLock&) = delete;
  HeldTableLock& operator=(const HeldTableLock&) = delete;
  // Releases the lock now; the destructor then does nothing. Raises the
  // engine error when writing the pending change fails.
  void unlock();

 protected:
  HeldTableLock() = default;
  // From here on the guard releases `table`'s locks.
  void hold(Table& table) { table_ = &table; }

 private:
  Table* table_ = nullptr;  // nullptr while nothing is held
};

// Holds the lock of the current record of `table`. Taking it tries
// `attempts` times with a pause of `pause_seconds` after each failed attempt
// (RLOCKEX) and raises ("API", 5, "Lock failed") when the last attempt
// fails, releasing nothing; the lock re-reads the record from disk.
class RecordLock : public HeldTableLock {
 public:
  explicit RecordLock(Table& table, int attempts = 10, double pause_seconds = 0.1);
  // Takes over the lock the caller already holds (an append locks its new
  // record).
  RecordLock(Table& table, std::adopt_lock_t) { hold(table); }
};

// The same for the whole table (FLOCKEX): every record of the open is
// writable while it is held.
class FileLock : public HeldTableLock {
 public:
  explicit FileLock(Table& table, int attempts = 10, double pause_seconds = 0.1);
};

// Raises ("API", 3, "Not found") when `table` stands on a record marked
// deleted while this thread hides deleted records. Taking a record lock
// re-reads the record, so one deleted by another writer between the seek
// and the lock is no longer there for the caller: check after locking.
void refuseDeletedRecord(const Table& table);

// Keeps the caller's current slot: the slot current when the scope starts is
// current again when it ends, also on an error. For the few places that call
// what works on the current slot on behalf of a caller that relies on it.
class SlotScope {
 public:
  SlotScope();
  ~SlotScope();
  SlotScope(const SlotScope&) = delete;
  SlotScope& operator=(const SlotScope&) = delete;

 private:
  int slot_;
};

}  // namespace datastore
