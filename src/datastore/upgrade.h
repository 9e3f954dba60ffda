#pragma once
// Bringing tables on disk to the catalogue's layouts without losing data,
// checking index files against the catalogue, and rebuilding them in a
// background task.
#include <string>

#include "process/value.h"

namespace datastore {

// True when two lists are equal element by element: false when their
// lengths differ, or at the first position where the kinds differ or where
// both are texts, dates, numbers or flags that differ exactly (no prefix
// rule). Two field definitions [name, type, width, decimals] are equal when
// all four are. Non-lists compare as empty lists.
bool AEQUAL(const process::Value& a, const process::Value& b);

// Brings the table `table_name` (upper-cased; file <dir>/<NAME>.dbf, the
// engine's default directory when `dir` is empty) to `structure`, a list of
// [name, type, width, decimals]. A missing file is created with the
// structure. An existing table keeps its fields in their order; a field whose
// definition differs is replaced in place, a missing field is appended. When
// something changed, a console line shows the table and its new structure,
// and the table is rebuilt through <NAME>.<17-digit time>.TMP: every record
// the thread's deleted-records switch lets through is copied (fields matched
// by name), the old file becomes <NAME>.<time>.BAK and the copy takes its
// name; the .BAK is deleted unless `keep_backup`. Index files are left alone.
// Returns whether the table was created or changed. Raises the engine error
// when the table is in use elsewhere or a file operation fails; the old
// table is then left in place and the .TMP file removed.
bool UPGRADEDB(const std::string& dir, const std::string& table_name,
               const process::Value& structure, bool keep_backup = false);

// UPGRADEDB for every entry of `structs` (table -> structure) in order,
// without backups; true when any table was created or changed. Every table
// is processed even after a change. Pass STRUCTS() for an environment and
// GENSYSDBSTRUCTS() for the data directory.
bool UPGRADEALLDB(const std::string& dir, const process::Value& structs);
bool UPGRADEALLDB(const std::string& dir = "");

// True when an index file of `table_name` listed in `tags` (tag -> [key
// expression, unique?]) is missing in `dir`, stores another key expression,
// or cannot be served as it is (damaged, or left unfinished by a writer that
// died). Writes one console line per finding; stops at the first
// expression mismatch. The unique flag is not compared.
bool CHECKDBINDEX(const std::string& dir, const std::string& table_name,
                  const process::Value& tags);

// CHECKDBINDEX for every table of INDEXES in order; true at the first table
// whose index files need rebuilding, false when every file is present,
// matches and is current.
bool CHECKALLINDEX(const std::string& dir = "");

// Background task body: packs every indexed table of the environment and
// rebuilds all its index files, then packs the users table of the data
// directory (with its index). Every environment table is first opened
// exclusively, so the task fails at once (status 3, "Error: " + description)
// while any other opening holds one of them. The users table, shared by all
// environments, is waited for about a second; when it stays in use its pack
// is skipped with a warning in the log and the task still completes. Writes the task log "rebuildindexes...log",
// reports progress per record indexed, and ends the task (status 1
// "Completed", 2 "Cancelled" when a stop was requested, 3 on error). Closes
// every table of the thread in every case. `task` is the registered task
// record ("id", "userId").
void REBUILDINDEXALL(const process::Value& task, const std::string& env_id);

// Starts REBUILDINDEXALL for the environment as a background task with
// reference "rebuildindexes" and description "Rebuild indexes" on behalf of
// `user_id`; returns the task record. While a rebuild of the same
// environment is still running, no second one starts: the running task's
// record is returned.
process::Value startRebuildIndexTask(const std::string& env_id, const std::string& user_id);

// Start-up preparation of one environment directory: the recovery of
// unfinished writes (recoverEnvironmentWrites), UPGRADEALLDB with STRUCTS,
// and when that changed nothing CHECKALLINDEX. True when the
// environment's indexes must be rebuilt. Errors travel to the caller.
bool prepareEnvironmentData(const std::string& env_dir);

// Start-up preparation of the data directory: UPGRADEALLDB with
// GENSYSDBSTRUCTS. True when the users table was created or changed.
bool prepareSystemData(const std::string& ac_path);

// The table engine's process-wide settings, applied by the start-up before
// the data is prepared: tables named without a directory are looked for in
// `default_dir`, a commit also waits for the device when
// `sync_on_commit`, and a lock is waited for up to the setting
// "busyLockWait" seconds while the books are busy.
void configureTables(const std::string& default_dir, bool sync_on_commit);

// Lowers the unfinished-writer marks that no session of this process has
// used for `idle_seconds` or longer (0: every mark, as when stopping).
void lowerIdleWriterMarks(double idle_seconds);

}  // namespace datastore
