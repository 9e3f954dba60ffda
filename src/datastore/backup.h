#pragma once
// Backups of environments and their restore. A backup is a zip archive of
// every file of one environment directory, kept in the backup directory
// (setting backupPath) under a backup name + ".zip"; every backup also
// leaves an unpacked copy of the files in the last-backup directory
// (setting lastBackupPath), which "restore last backup" copies back.
//
// A backup is one state of the books: while it copies the environment's
// files, writers of that environment wait (the directory's write guard,
// engine/write_guard.h); the archive is then written from the copy.
// A restore is all or nothing: the files to restore are staged in a fresh
// directory under the data root and checked, then the environment's current
// files are saved as the archive "AC.<env>.before-restore.<time>.zip" and
// the staged directory takes the environment's place in one step. Any
// failure before that step leaves the environment as it was. A commit log is
// never restored (it is the server's own working file, and its records name
// files that a restore replaces): the restored environment starts with an
// empty one.
//
// One backup or restore runs at a time in the process; a second one waits.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "process/value.h"

namespace datastore {

// "AC." + environment name + "." + the local time as 17 digits.
std::string defaultBackupName(const std::string& env_name);

// True when `name` can name a file of the backup directory: not empty, no
// path separator, no "." or ".." name, no control characters. Backup names
// that fail it are refused before anything is done with them.
bool isPlainBackupName(const std::string& name);

// The backup directory, created when missing. Raises a "FILE" error when it
// cannot be created.
std::string backupDirectory();

// The archive of a plain backup name (name + ".zip" in the backup
// directory) when that file exists; nothing otherwise.
std::optional<std::string> backupArchivePath(const std::string& name);

// Every file of the backup directory as {"backupName": the file name
// without its last extension, "date": "yyyy-mm-dd", "time": "hh:mm:ss",
// "size": bytes}, newest first (date and time of last change, local time).
process::Value listBackups();

// Starting the conversion of earlier-generation data found in a restored
// environment (the import layer provides it).
struct LegacyConversion {
  // True when the directory holds earlier-generation data.
  std::function<bool(const std::string& dir)> isLegacy;
  // Starts the conversion task of the directory, after the given tasks end.
  std::function<process::Value(const std::string& dir, const std::vector<process::Value>& after)> start;
};

// Task bodies. Each writes its task log ("<ref>.<time>.<user>.log" below
// logPath/yyyymmdd), reports progress, and ends its task "Completed" (100 of
// 100), "Cancelled" when a stop was posted, or "Error: " + description.

// Backs up the environment `env_id` as `name` (the default name when
// empty): the last-backup directory is emptied and receives a copy of every
// plain file of the environment (with its modification time), taken while
// the environment's writers wait; then the archive is written from the copy,
// replacing one of the same name. Fails with "Lock failed" when the writers
// in flight do not finish within a few seconds.
void BACKUPDATAFILES(const process::Value& task, const std::string& name, const std::string& env_id);

// Restores the files of the last-backup directory but its commit log into
// the environment (files the last backup does not hold stay as they are),
// then prepares the
// tables: upgrade to the catalogue, index verification, and a rebuild task
// (user "sys") when either found something.
void RESTORELASTBACKUP(const process::Value& task, const std::string& env_id);

// Restores the archive `name` + ".zip" into the environment: every entry
// that names a file of an environment directory (others are logged and left
// out, see archiveEntryRefusal) with its stored time, every CRC checked and
// every table's header read before anything changes; files the archive does
// not hold stay. An archive past a restore limit (settings
// maxRestoreEntries, maxRestoreEntryBytes, maxRestoreBytes, maxRestoreRatio)
// is refused whole with ("API", 12, "Archive refused by the restore limit
// ..."). Then prepares the tables as above,
// starts the conversion when the environment holds earlier-generation data,
// and waits for the rebuild and the conversion.
void RESTOREBACKUP(const process::Value& task, const std::string& name, const std::string& env_id,
                   const LegacyConversion& conversion);

// Start the task bodies above on behalf of `user_id` ("backupdatafiles",
// "restorelastbackup", "restorebackup"); each returns the task record.
process::Value startBackupTask(const std::string& name, const std::string& env_id, const std::string& user_id);
process::Value startRestoreLastBackupTask(const std::string& env_id, const std::string& user_id);
process::Value startRestoreBackupTask(const std::string& name, const std::string& env_id, const std::string& user_id,
                                      const LegacyConversion& conversion);

}  // namespace datastore
