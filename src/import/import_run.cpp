/*
 * Runs one importer as a background task: run builds an ImportRun, opens its log, calls the
 * importer body, then publishes a status and releases everything. Inside the body, info, warning
 * and error log and count lines unless a Rereading is alive. openExclusive and openShared collect
 * tables in tables_, and rows go through the journal in batches that unitDone commits between
 * whole units. finishTables ends a body that succeeded: it commits the last batch and releases the
 * journal, and only then are the tables committed, packed and closed. When the body throws, run
 * instead drops the open batch.
 */
#include "import/import_run.h"

#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <thread>

#include "import/messages.h"
#include "platform/files.h"
#include "process/clock.h"
#include "process/error.h"
#include "process/errors.h"
#include "process/settings.h"
#include "process/tasks.h"
#include "process/text.h"

namespace import {

using process::Value;
namespace ds = datastore;

namespace {

// Rows per all-or-nothing batch: large enough that the commit's flush is
// shared by many rows, small enough to keep the commit log short.
constexpr size_t kBatchRows = 2048;

// Formats into a fixed 2048-byte buffer; vsnprintf cuts longer text there and still terminates it,
// so the result holds at most 2047 characters.
std::string formatted(const char* format, va_list args) {
  char buf[2048];
  std::vsnprintf(buf, sizeof buf, format, args);
  return buf;
}

std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* f, ...) {
  va_list args;
  va_start(args, f);
  std::string s = formatted(f, args);
  va_end(args);
  return s;
}

}  // namespace

ImportRun::ImportRun(const Value& task, std::string env_id, std::string path)
    : id_(task.get("id").asText()), env_id_(std::move(env_id)), path_(std::move(path)) {
  // A task without a text userId gives an empty user, which then goes into the log name.
  const std::string* user = task.get("userId").tryText();
  user_id_ = user ? *user : "";
  // Both separators count: "in\sub/a.csv" and "in/sub\a.csv" both give "a.csv"; a path with
  // neither separator is its own file name.
  size_t slash = path_.find_last_of("/\\");
  file_name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

void ImportRun::line(int level, const char* format, va_list args) {
  // While rereading nothing is logged, and warning and error also skip their counters, so a second
  // pass keeps the counts of the first.
  if (rereading_) return;
  std::string text = formatted(format, args);
  // Level 0 is info, 1 is warning, and any other value is logged as an error.
  if (level == 0) process::LOGINFO(log_, text);
  else if (level == 1) process::LOGWARNING(log_, text);
  else process::LOGERROR(log_, text);
}

void ImportRun::info(const char* format, ...) {
  va_list args;
  va_start(args, format);
  line(0, format, args);
  va_end(args);
}

void ImportRun::warning(const char* format, ...) {
  if (!rereading_) ++warnings_;
  va_list args;
  va_start(args, format);
  line(1, format, args);
  va_end(args);
}

void ImportRun::error(const char* format, ...) {
  if (!rereading_) ++errors_;
  va_list args;
  va_start(args, format);
  line(2, format, args);
  va_end(args);
}

ImportTable& ImportRun::openExclusive(const char* name, bool pack, const char* alias) {
  ImportTable t;
  t.guard = std::make_unique<ds::TableGuard>(ds::ENVOPENDB(env_id_, name, alias, false));
  // Points into the guard's table; moving the guard's unique_ptr into the deque keeps this address
  // valid.
  t.table = &t.guard->table();
  ds::ENVOPENALLINDEX(*t.table, env_id_, name);
  // Adopting the table makes the run's journal write its rows here; the journal itself is created
  // on this first use.
  journal().adopt(name, *t.table);
  // emplace_back on a deque leaves earlier elements in place, so references returned by earlier
  // calls stay valid.
  tables_.emplace_back(std::move(t), pack);
  return tables_.back().first;
}

ImportTable& ImportRun::openShared(const char* name) {
  ImportTable t;
  t.guard = std::make_unique<ds::TableGuard>(ds::ENVOPENDB(env_id_, name, "", true));
  t.table = &t.guard->table();
  ds::ENVOPENALLINDEX(*t.table, env_id_, name);
  ds::FLOCKEX(*t.table, 10, 1.0);  // the run goes on without it
  tables_.emplace_back(std::move(t), false);
  return tables_.back().first;
}

transactions::Journal& ImportRun::journal() {
  // Created on the first call, so a run that never opens a table exclusively and never writes
  // builds no journal.
  if (!journal_) journal_ = std::make_unique<transactions::Journal>(env_id_, "");
  return *journal_;
}

void ImportRun::removeVoucher(const char* table, const char* journal_field, const char* voucher_field,
                              const std::string& journal_code, const std::string& voucher) {
  // Each table and "journal|voucher" pair enters the set once per batch; a repeat means this batch
  // already removed that voucher and may be writing it, so the batch commits first and its rows
  // become visible to the scan below.
  if (!batch_vouchers_.emplace(table, journal_code + "|" + voucher).second) commitBatch();
  ds::Table& t = journal().tables().withAllIndexes(table);
  // Each value is fitted to its field's length and the two are joined, so the key lines up with
  // the first two fields of the table's index.
  std::string key = process::fitWidth(journal_code, static_cast<size_t>(t.field(journal_field).len)) +
                    process::fitWidth(voucher, static_cast<size_t>(t.field(voucher_field).len));
  std::vector<uint32_t> rows;
  // The scan starts at the first match and stops at the first row whose two fields differ; record
  // numbers are collected first and removed together afterwards.
  for (t.seek(key); !t.eof() && t.getString(journal_field) + t.getString(voucher_field) == key; t.skip())
    rows.push_back(t.recNo());
  journal().remove(table, rows);
}

void ImportRun::commitBatch() {
  // Without a journal there is nothing to commit, but the voucher set is cleared either way.
  if (journal_) journal_->commit();
  batch_vouchers_.clear();
}

bool ImportRun::unitDone(double value, double maximum, bool whole) {
  process::TASKUPDATEPROGRESS(id_, value, maximum);
  // A stop request is remembered even inside a unit, and stays set.
  if (process::TASKSTOPREQUESTED(id_)) cancelled_ = true;
  // Inside a unit there is neither a commit nor a stop, so a voucher is never split across
  // batches.
  if (!whole) return true;
  // E.g. at a whole unit with 2048 pending rows the batch commits, with 2047 it stays open; a stop
  // also commits, so what was fully written before it is kept.
  if (cancelled_ || (journal_ && journal_->pendingRows() >= kBatchRows)) commitBatch();
  return !cancelled_;
}

void ImportRun::finishTables(double maximum) {
  process::TASKUPDATEPROGRESS(id_, maximum, maximum);
  commitBatch();
  // The journal lets go of the tables before they are packed and closed.
  journal_.reset();
  // Every table is committed and unlocked before any is packed.
  for (auto& [t, pack] : tables_) {
    t->commit();
    t->unlock();
  }
  for (auto& [t, pack] : tables_)
    if (pack) t->pack();
  // Closed in the reverse order of opening.
  for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) it->first.guard->close();
  tables_.clear();
}

void ImportRun::run(const Value& task, const std::string& env_id, const std::string& path, const char* log_word,
                    const char* source_word, const std::function<void(ImportRun&)>& body) {
  ImportRun r(task, env_id, path);
  // The log name comes from the importer's word and the user, and is set on the task before the
  // first line is written.
  std::string log_name = process::taskLogName(log_word, r.user_id_);
  process::LOGOPEN(r.log_, process::SETTINGS()->text("logPath") + "/" + log_name);
  process::TASKSETLOG(r.id_, log_name);
  r.info(kLogImporting, source_word, r.file_name_.c_str());
  // The default outcome, replaced by the cancelled branch or by either catch block.
  int status = process::kTaskCompleted;
  std::string message = "Completed";
  try {
    body(r);
    if (r.cancelled_) {
      status = process::kTaskCancelled;
      message = "Cancelled";
      r.info(kLogCancelled, static_cast<int>(r.updated_), static_cast<int>(r.warnings_), static_cast<int>(r.errors_));
    } else {
      r.info(kLogCompleted, static_cast<int>(r.updated_), static_cast<int>(r.warnings_), static_cast<int>(r.errors_));
    }
    r.info(kLogDeleting, r.file_name_.c_str());
    // The input is deleted for completed and cancelled runs alike; a throw skips this and leaves
    // the file in the inbox.
    platform::deleteFile(path);
  } catch (const process::Error& e) {
    // Request errors go only to the task log and status; other process errors are also printed to
    // standard output with the time and subsystem/code.
    if (!e.isRequestError())
      std::cout << "\n" << process::NOW().toDisplay() << "\nError: " << e.subsystem() << "/" << e.subCode() << " - "
                << e.description() << std::endl;
    status = process::kTaskFailed;
    message = "Error: " + e.description();
    process::LOGERROR(r.log_, format(kLogError, e.description().c_str(), static_cast<int>(r.updated_),
                                     static_cast<int>(r.warnings_), static_cast<int>(r.errors_)));
  } catch (const std::exception& e) {
    status = process::kTaskFailed;
    message = std::string("Error: ") + e.what();
    process::LOGERROR(r.log_, format(kLogError, e.what(), static_cast<int>(r.updated_), static_cast<int>(r.warnings_),
                                     static_cast<int>(r.errors_)));
  }
  // A batch an error left open is dropped: its rows stay invisible.
  r.journal_.reset();
  // Destroying the guards releases any tables that finishTables did not already close.
  r.tables_.clear();
  try {
    // Failures while closing are swallowed, so the log is still closed and the task still ended.
    ds::closeAllTables();
  } catch (...) {
  }
  process::LOGCLOSE(r.log_);
  // The status is published last, so whoever sees it sees the tables, the
  // log and the inbox as the run left them.
  process::TASKEND(r.id_, status, message);
}

}  // namespace import
