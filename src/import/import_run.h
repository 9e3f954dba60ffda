#pragma once
// The frame every importer runs in: its log file, its counts, progress and
// cooperative cancellation per unit, the exclusive tables it writes, and the
// end of the run (pack, task status, deleting the input).
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datastore/table_access.h"
#include "process/tasklog.h"
#include "process/value.h"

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
  int64_t errors() const { return errors_; }
  // One more record written.
  void counted() { ++updated_; }

  // Opens table `name` of the environment exclusively with all its indexes
  // (under `alias` when given); packed at the end when `pack` is true. Raises
  // the engine's error when another opening holds it.
  ImportTable& openExclusive(const char* name, bool pack, const char* alias = "");
  // Opens table `name` shared with all its indexes and tries its file lock
  // ten times, a second apart; goes on without it.
  ImportTable& openShared(const char* name);

  // After each unit: publishes the progress and takes a pending stop request.
  // False (and the run is cancelled) when one was posted.
  bool unitDone(double value, double maximum);
  bool cancelled() const { return cancelled_; }

  // The end of a run that was not stopped by an error: publishes the progress
  // once more, commits and unlocks every table, packs those asked for (in
  // the order they were opened) and closes them all.
  void finishTables(double maximum);

  // Runs `body` as the importer `log_word` with the source word of its first
  // log line, and ends the task: completed or cancelled (the input file
  // deleted), or failed (the file left in place).
  static void run(const process::Value& task, const std::string& env_id, const std::string& path,
                  const char* log_word, const char* source_word, const std::function<void(ImportRun&)>& body);

 private:
  void line(int level, const char* format, va_list args);
  std::string id_;
  std::string user_id_;
  std::string env_id_;
  std::string path_;
  std::string file_name_;
  process::TaskLog log_;
  int64_t updated_ = 0, warnings_ = 0, errors_ = 0;
  bool cancelled_ = false;
  // Deque: the references openExclusive hands out stay valid.
  std::deque<std::pair<ImportTable, bool>> tables_;
};

}  // namespace import
