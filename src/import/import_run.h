#pragma once
// The frame every importer runs in: its log file, its counts, progress and
// cooperative cancellation per unit, the exclusive tables it writes, and the
// end of the run (pack, task status, deleting the input).
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "datastore/table_access.h"
#include "process/tasklog.h"
#include "process/value.h"
#include "transactions/journal.h"

namespace import {

// One table an importer opened: exclusive with every index of the
// catalogue, or shared (the party tables).
struct ImportTable {
  std::unique_ptr<datastore::TableGuard> guard;
  datastore::Table* table = nullptr;  // the guard's table
  datastore::Table& operator*() const { return *table; }
  datastore::Table* operator->() const { return table; }
};

class ImportRun {
 public:
  ImportRun(const process::Value& task, std::string env_id, std::string path);

  const std::string& envId() const { return env_id_; }
  const std::string& path() const { return path_; }
  // The file name without directory.
  const std::string& fileName() const { return file_name_; }
  process::TaskLog& log() { return log_; }

  // printf-style log lines.
  void info(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A warning about one unit of input: logged and counted.
  void warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // An error about one unit of input: logged and counted.
  void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int64_t warnings() const { return warnings_; }

  // While one exists, the input is read a second time, to be written: what
  // that reading notes was logged and counted on the first, so info,
  // warnings and errors are neither logged nor counted again.
  class Rereading {
   public:
    explicit Rereading(ImportRun& run) : run_(run) { run_.rereading_ = true; }
    ~Rereading() { run_.rereading_ = false; }
    Rereading(const Rereading&) = delete;
    Rereading& operator=(const Rereading&) = delete;

   private:
    ImportRun& run_;
  };

  int64_t errors() const { return errors_; }
  // One more record written.
  void counted() { ++updated_; }

  // Opens table `name` of the environment exclusively with all its indexes
  // (under `alias` when given); packed at the end when `pack` is true. Raises
  // the engine's error when another opening holds it. The run's journal
  // writes into it.
  ImportTable& openExclusive(const char* name, bool pack, const char* alias = "");
  // Opens table `name` shared with all its indexes and tries its file lock
  // ten times, a second apart; goes on without it.
  ImportTable& openShared(const char* name);

  // Rows of vouchers and documents are written through the run's journal
  // (every journal of the environment, into the tables opened exclusively
  // here), in batches, each all or nothing, so that neither a crash nor a
  // stop leaves part of a voucher or a document behind. The open batch is
  // the journal's uncommitted write.
  transactions::Journal& journal();
  // Removes, in the open batch, the rows of `table` under a journal code and
  // a number (the table ordered by an index that starts with those two
  // fields). A voucher the open batch already removed (and so may be
  // writing) makes the batch commit first, so that its rows are removed as
  // well.
  void removeVoucher(const char* table, const char* journal_field, const char* voucher_field,
                     const std::string& journal, const std::string& voucher);

  // After each unit: publishes the progress and takes a pending stop request.
  // `whole` says that every voucher or document written so far is complete:
  // only there does the open batch commit (once it is large enough, or for
  // a stop) and does a stop take effect. False when the run stops here.
  bool unitDone(double value, double maximum, bool whole = true);
  bool cancelled() const { return cancelled_; }

  // The end of a run that was not stopped by an error: publishes the progress
  // once more, commits the open batch, commits and unlocks every table, packs those asked for (in
  // the order they were opened) and closes them all.
  void finishTables(double maximum);

  // Runs `body` as the importer `log_word` with the source word of its first
  // log line, and ends the task: completed or cancelled (the input file
  // deleted), or failed (the file left in place).
  static void run(const process::Value& task, const std::string& env_id, const std::string& path,
                  const char* log_word, const char* source_word, const std::function<void(ImportRun&)>& body);

 private:
  void line(int level, const char* format, va_list args);
  void commitBatch();
  std::string id_;
  std::string user_id_;
  std::string env_id_;
  std::string path_;
  std::string file_name_;
  process::TaskLog log_;
  int64_t updated_ = 0, warnings_ = 0, errors_ = 0;
  bool cancelled_ = false;
  bool rereading_ = false;
  // Deque: the references openExclusive hands out stay valid.
  std::deque<std::pair<ImportTable, bool>> tables_;
  // The journal (made at its first use) and the vouchers its open batch
  // removed (table, "journal|number"). It ends before the tables close.
  std::unique_ptr<transactions::Journal> journal_;
  std::set<std::pair<std::string, std::string>> batch_vouchers_;
};

}  // namespace import
