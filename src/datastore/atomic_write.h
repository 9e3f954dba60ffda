#pragma once
// Writes of several rows of one environment that are all or nothing, and the
// guard of readers that want the books in one state. The protocol (order of
// writes and flushes, what holds after a crash or a power loss, across
// processes) is written down in datastore/engine/commit_log.h.
//
//   datastore::AtomicWrite w(env_id);
//   for (...) { if (!w.append(t)) raise "Lock failed"; HASHTORECORD(...); }
//   for (uint32_t r : old_rows) w.remove(t, r);
//   w.commit();  // every row at once, or (error, no commit) none
//
//   datastore::ReadGuard guard(env_id);  // reports, listings, voucher reads
#include <cstdint>
#include <string>

#include "datastore/engine/commit_log.h"
#include "datastore/engine/lock_wait.h"
#include "datastore/engine/table.h"

namespace datastore {

// One all-or-nothing write over tables of the environment `env_id` (the
// caller's open tables with all their indexes; the caller holds the record or
// file locks of the rows it removes or rewrites). Rows appended through it
// stay invisible to every reader, in this process and others, until commit()
// reveals the whole write at once; without commit() (an error on the way)
// they stay invisible for good and nothing else changes.
class AtomicWrite {
 public:
  // Raises the resolver's error for an unknown environment.
  explicit AtomicWrite(const std::string& env_id);

  // Appends a row to `t` and stands on it, locked; write its fields next.
  // False (and nothing changed) when the append cannot be had: callers
  // answer ("API", 5, "Lock failed").
  bool append(engine::Table& t);
  // Row `recno` of `t` is marked deleted at commit.
  void remove(engine::Table& t, uint32_t recno);
  // The buffered change of `t`'s current record is written at commit (the
  // table must still stand on it).
  void rewrite(engine::Table& t);
  // Makes the write durable (syncOnCommit) and visible, as one step. Raises
  // the engine error when the commit log cannot be written; the write then
  // did not happen.
  void commit();

 private:
  engine::BusyMark busy_;  // other writers wait longer for locks meanwhile
  engine::MultiRowWrite write_;
};

// While held, every all-or-nothing write of the environment is wholly before
// or wholly after what the holder reads. Writers wait for their short reveal
// step only; nested guards in one thread are free. A thread must not commit
// an AtomicWrite of the environment while it holds the guard (the commit
// raises the engine error instead of waiting for itself).
class ReadGuard {
 public:
  // Raises the resolver's error for an unknown environment.
  explicit ReadGuard(const std::string& env_id);

 private:
  engine::BusyMark busy_;  // writers wait longer for locks meanwhile
  engine::ReadGate gate_;
};

// Start-up recovery of the environment directory `env_dir`: finishes the
// writes whose commit record is complete, drops the others (their rows stay
// invisible) and empties the commit log. Prints one console line when it had
// writes to finish. Raises the engine error on I/O failures.
void recoverEnvironmentWrites(const std::string& env_dir);

}  // namespace datastore
