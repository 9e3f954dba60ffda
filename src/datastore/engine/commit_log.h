#pragma once
// Writes of several rows that are all or nothing: across a crash of the
// process at any instruction, and to every reader that asks for one state.
//
// Each directory of tables (an environment) has one commit log, the file
// "COMMIT.LOG" beside its tables. A write of several rows (a voucher, a
// document, an import batch) goes through MultiRowWrite:
//
//  1. Build. New rows are appended hidden: they reach the table with their
//     full content and their index entries, but keep the deleted mark on
//     disk, so no reader and no navigation sees them. Rows to remove are only
//     noted; a row to rewrite in place keeps its change in the record buffer.
//     A write abandoned here (an error, a lock not had, a crash) leaves only
//     invisible rows behind: there is nothing to undo.
//  2. Record. One record is added at the end of the log: for every table its
//     identity (name, device, inode), the full bytes of each new or rewritten
//     row in their final, live form, and the numbers of the rows to remove.
//     A checksum covers the record, so a record cut short is recognised and
//     ignored.
//  3. Commit point. With syncOnCommit on, the log is flushed to the device
//     (one flush serves every writer of the directory waiting at that moment,
//     as table commits do). A record that is on the device is committed; a
//     write is acknowledged only after this point.
//  4. Reveal. Under the reader gate (exclusive, held for the few single-byte
//     writes only) the new rows lose their deleted mark, removed rows get it,
//     rewritten rows are written; the tables' pages go to the operating
//     system. Tables are not flushed to the device per write: the log record
//     already makes the write durable.
//  5. Replay. Start-up, an exclusive open of a table, and a log grown past its
//     limit replay every complete record of the log in order (rewriting the
//     row bytes and marks it names, on tables whose identity still matches
//     and whose name is a bare file name inside the log's directory),
//     flush the replayed tables to the device (syncOnCommit on), and empty the
//     log. Replay is idempotent and runs while no write is between steps 2
//     and 4 (the log-in-use lock) and no reader holds the gate.
//
// What holds:
//  - A process killed at any instruction: a write whose record was complete
//    in the log when it died is replayed whole at the next start; any other
//    write left invisible rows only. Readers after the restart see every row
//    of each write or none. This holds with syncOnCommit off as well, since
//    what the process handed to the system survives the process.
//  - Power loss with syncOnCommit on: acknowledged writes are in the log on
//    the device and are replayed; a row mark is changed (step 4) only after
//    its record is on the device, so a write is never half present. Indexes
//    the device lost are caught by the unfinished-writer marks and rebuilt.
//    The counters that numbered a write are not flushed on their own; the
//    write's number is kept by its record (masterdata/numbering.h).
//  - Power loss with syncOnCommit off: nothing orders the system's
//    write-back of the tables against that of the log; the last writes may
//    be missing, and a write whose reveal reached the device before its
//    record may be left half present.
//  - Every change of a row mark in a table that takes part in multi-row
//    writes must go through MultiRowWrite (a single-row write is a write of
//    one row): replay sets the marks its records name, in log order.
//  - Other processes opening the same directory use the same log and the
//    same byte-range locks (lock_scheme.h), so the log, replay and the reader
//    gate hold across processes too.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datastore/engine/table.h"

namespace datastore::engine {

class OsFile;

// The commit log's file name. The log is the server's own working file, not
// company data: restores never take one from an archive.
inline constexpr const char* kCommitLogName = "COMMIT.LOG";

// The commit log of the directory `dir`.
std::string commitLogPath(const std::string& dir);

// While one exists, the directory's rows are seen in one state: every
// multi-row write is wholly before or wholly after. Held by readers for the
// length of a report or a listing; a thread may nest them (the inner one is
// free). Writers wait only for their reveal step, so a reader holding the gate
// delays the visibility of writes, not their building. Readers that come while
// a writer of this process waits let it go first.
class ReadGate {
 public:
  // Waits for the gate of `dir` (the environment's directory). Raises the
  // engine error when the log file cannot be opened or created.
  explicit ReadGate(const std::string& dir);
  ~ReadGate();
  ReadGate(const ReadGate&) = delete;
  ReadGate& operator=(const ReadGate&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// One all-or-nothing write over tables of one directory (see above). The
// tables are the caller's open tables (shared or exclusive, all indexes
// open); the caller holds the locks that make the rows its own: the append
// takes the new record's, removals and rewrites need the record or file lock.
class MultiRowWrite {
 public:
  explicit MultiRowWrite(const std::string& dir);
  // Without commit() the new rows stay hidden and nothing else changes.
  ~MultiRowWrite();
  MultiRowWrite(const MultiRowWrite&) = delete;
  MultiRowWrite& operator=(const MultiRowWrite&) = delete;

  // Appends a hidden row to `t` and stands on it (fields are then written as
  // after Table::append). False (nothing changed) when the append lock or the
  // record lock cannot be had, as Table::append.
  bool append(Table& t);
  // Row `recno` of `t` is marked deleted when the write commits.
  void remove(Table& t, uint32_t recno);
  // The buffered change of `t`'s current record is written when the write
  // commits; `t` must still stand on that record then.
  void rewrite(Table& t);
  // Steps 2 to 4. Raises the engine error when the log cannot be written or
  // flushed (the write then did not happen: its rows stay hidden) or when
  // the reveal fails (the record is complete: the next replay finishes it).
  void commit();

 private:
  struct Part {
    Table* table;
    std::vector<uint32_t> appended, removed;
    uint32_t rewritten = 0;
  };
  Part& part(Table& t);
  void writeRecord(OsFile& log, const std::string& record);

  std::string dir_;
  std::vector<Part> parts_;
  bool committed_ = false;
};

struct ReplayResult {
  uint32_t records = 0;  // complete records found in the log
  uint32_t rows = 0;     // row images and marks written back
};

// Start-up recovery of a directory: waits until no write of any process is
// between its record and its reveal, replays the log, flushes and empties it.
// Nothing happens when the directory has no log or an empty one.
ReplayResult recoverWrites(const std::string& dir);

// Called before a table of `dir` is opened exclusively: the open will pack,
// zap or replace the table, after which no record may name it.
void replayBeforeExclusiveUse(const std::string& table_path);

// The log size past which a write that ends with no other write in flight
// replays and empties the log. Process-wide; for tests.
void setCommitLogLimit(uint64_t bytes);

}  // namespace datastore::engine
