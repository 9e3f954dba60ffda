#include "datastore/backup.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "datastore/archive.h"
#include "datastore/engine/commit_log.h"
#include "datastore/engine/table.h"
#include "datastore/engine/write_guard.h"
#include "datastore/engine/writer_marks.h"
#include "datastore/environments.h"
#include "datastore/envpath.h"
#include "datastore/tables.h"
#include "datastore/upgrade.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "process/clock.h"
#include "process/error.h"
#include "process/errors.h"
#include "process/settings.h"
#include "process/settings_defaults.h"
#include "process/tasklog.h"
#include "process/tasks.h"

namespace datastore {

using process::Value;

namespace {

// One backup or restore at a time: backups share the last-backup directory,
// and a restore must not read it while a backup rewrites it.
std::mutex g_backup_turn;

// How long a backup or restore waits for the environment's writers in flight.
constexpr double kWritersTimeoutSeconds = 10;

// The files a restore replaces are archived at the fastest level: the
// environment's writers wait while that archive is written.
constexpr int kBeforeRestoreLevel = 1;

[[noreturn]] void fileError(const std::string& what, const std::string& path, int code = 0) {
  throw process::Error::runtime(process::kSubsystemFile, 1, what + " " + path, code, "backup", {path});
}

std::string settingDir(const char* key, const char* fallback) {
  std::string dir = process::SETTINGS()->text(key);
  return dir.empty() ? fallback : dir;
}

std::string join(const std::string& dir, const std::string& name) { return dir + platform::kPathSeparator + name; }

std::string format(const char* pattern, const std::string& a, const std::string& b = "") {
  std::vector<char> buf(std::string(pattern).size() + a.size() + b.size() + 1);
  std::snprintf(buf.data(), buf.size(), pattern, a.c_str(), b.c_str());
  return buf.data();
}

// A file a restore leaves out, with the reason.
void logSkipped(process::TaskLog& log, const std::string& name, const std::string& reason) {
  process::LOGWARNING(log, format("Skipping %s: %s.", name, reason));
}

// The plain files of a directory in name order: no sub-directories, links
// or hidden files.
std::vector<platform::DirEntry> plainFiles(const std::string& dir) {
  auto entries = platform::listDirectory(dir);
  if (!entries) fileError("Cannot list", dir, errno);
  std::vector<platform::DirEntry> files;
  for (auto& e : *entries)
    if (!e.directory && !e.symlink && !e.hidden) files.push_back(std::move(e));
  return files;
}

// Copies a file with its modification time.
void copyWithTime(const std::string& from, const std::string& to, const platform::DirEntry& e) {
  if (std::error_code ec = platform::copyFile(from, to)) fileError("Cannot copy", from, ec.value());
  if (std::error_code ec = platform::setModificationTime(to, e.modifiedSeconds, e.modifiedNanos))
    fileError("Cannot copy", from, ec.value());
}

// Removes a directory tree when the scope ends, on every way out.
struct TreeRemoval {
  std::string path;
  ~TreeRemoval() {
    if (!path.empty()) platform::removeTree(path);
  }
};

void endProgress(const std::string& task_id) { process::TASKUPDATEPROGRESS(task_id, 100, 100); }

// The environment's directory and name, resolved before the log opens, so an
// unknown environment still ends its task through the log.
struct Target {
  std::string dir, name;
  std::optional<process::Error> error;
};

Target resolve(const std::string& env_id) {
  Target t;
  try {
    t.dir = ENVPATH(env_id);
    t.name = envNameOfDirectory(t.dir);
    if (!platform::directoryExists(t.dir)) process::raise(process::kNotFound);
  } catch (const process::Error& e) {
    t.error = e;
  }
  return t;
}

// A restore limit from its setting; a missing, non-numeric or non-positive
// value gives the default.
ExtractLimit limitSetting(const process::Settings& settings, const char* key, int64_t fallback) {
  std::optional<process::Number> n = settings.config.get(key).tryNumber();
  uint64_t value = static_cast<uint64_t>(fallback);
  if (n && n->value >= 1) value = n->value >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(n->value);
  return {value, key};
}

ExtractLimits restoreLimits() {
  std::shared_ptr<const process::Settings> s = process::SETTINGS();
  return {limitSetting(*s, "maxRestoreEntries", process::kDefaultMaxRestoreEntries),
          limitSetting(*s, "maxRestoreEntryBytes", process::kDefaultMaxRestoreEntryBytes),
          limitSetting(*s, "maxRestoreBytes", process::kDefaultMaxRestoreBytes),
          limitSetting(*s, "maxRestoreRatio", process::kDefaultMaxRestoreRatio)};
}

// Every table of a staged directory must at least have a readable header.
void checkTableHeaders(const std::string& dir) {
  for (const auto& e : plainFiles(dir)) {
    std::string name = e.name;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".dbf") != 0) continue;
    try {
      engine::readStructure(join(dir, e.name));
    } catch (const process::Error& err) {
      fileError("Damaged table (" + err.description() + "):", e.name);
    }
  }
}

// Puts the staged files in the environment's place; the caller has filled
// `staging` with the files to restore. Files of the environment that the
// staged set lacks are added to it, the tables are brought to the
// catalogue, the current files are saved as a before-restore archive, and
// the two directories are exchanged while no writer of the environment is
// in flight. Returns true when the indexes must be rebuilt.
bool replaceEnvironmentFiles(process::TaskLog& log, const Target& env, const std::string& staging) {
  checkTableHeaders(staging);
  engine::ExclusiveWrites writers(env.dir, kWritersTimeoutSeconds);
  if (!writers.held()) process::raise(process::kLockFailed);
  std::vector<platform::DirEntry> staged = plainFiles(staging);
  for (const auto& e : plainFiles(env.dir)) {
    bool present = std::any_of(staged.begin(), staged.end(), [&](const platform::DirEntry& s) { return s.name == e.name; });
    if (!present && e.name != engine::kCommitLogName) copyWithTime(join(env.dir, e.name), join(staging, e.name), e);
  }
  // With no writer in flight every record of the environment's log is in its
  // tables, and every staged table is a new file: no record applies to them.
  // The restored environment starts with an empty log.
  std::string log_path = engine::commitLogPath(staging);
  if (std::error_code ec = platform::writeWholeFile(log_path, "")) fileError("Cannot create", log_path, ec.value());
  bool rebuild = UPGRADEALLDB(staging);
  if (!rebuild) rebuild = CHECKALLINDEX(staging);
  closeAllTables();
  engine::lowerIdleWriterMarks(0);
  std::string saved = defaultBackupName(env.name);
  saved.insert(3 + env.name.size(), ".before-restore");
  process::LOGINFO(log, format("Saving %s.", saved + ".zip"));
  zipDirectoryFiles(env.dir, join(backupDirectory(), saved + ".zip"), {}, kBeforeRestoreLevel);
  if (std::error_code ec = platform::exchangePaths(staging, env.dir)) fileError("Cannot replace", env.dir, ec.value());
  writers.advanceGeneration();
  // The registry answers the restored settings from now on (or after the
  // next scan, should reading them fail here: the restore itself is done).
  try {
    ENVBYNAME(env.name);
  } catch (const process::Error&) {
  }
  return rebuild;
}

// A fresh staging directory under the data root. A swap of directories that
// a crash cut short is finished or undone, and the leftovers of restores cut
// short are removed first (the caller holds the backup turn).
std::string newStagingDirectory() {
  std::string root = settingDir("acPath", "db");
  constexpr const char* kPrefix = ".restore.";
  platform::finishInterruptedExchanges(root);
  if (auto entries = platform::listDirectory(root))
    for (const auto& e : *entries)
      if (e.directory && e.name.rfind(kPrefix, 0) == 0) platform::removeTree(join(root, e.name));
  std::string dir = join(root, kPrefix + platform::newUuid());
  if (std::error_code ec = platform::makeDirectories(dir)) fileError("Cannot create", dir, ec.value());
  return dir;
}

}  // namespace

std::string defaultBackupName(const std::string& env_name) { return "AC." + env_name + "." + process::NOW().toDigits(); }

bool isPlainBackupName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32 || c == 127) return false;
  return name.find("..") == std::string::npos;
}

std::string backupDirectory() {
  std::string dir = settingDir("backupPath", "backups");
  if (std::error_code ec = platform::makeDirectories(dir)) fileError("Cannot create", dir, ec.value());
  return dir;
}

std::optional<std::string> backupArchivePath(const std::string& name) {
  if (!isPlainBackupName(name)) return std::nullopt;
  std::string path = join(backupDirectory(), name + ".zip");
  if (!platform::fileExists(path)) return std::nullopt;
  return path;
}

Value listBackups() {
  struct Entry {
    std::string stamp;
    Value value;
  };
  std::vector<Entry> entries;
  std::string dir = backupDirectory();
  auto listing = platform::listDirectory(dir);
  if (!listing) fileError("Cannot list", dir, errno);
  for (const auto& e : *listing) {
    if (e.directory) continue;
    process::DateTime t = process::utcSecondsToLocal(e.modifiedSeconds);
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    size_t dot = e.name.rfind('.');
    Value v = Value::map();
    v.set("backupName", Value(dot == std::string::npos ? e.name : e.name.substr(0, dot)));
    v.set("date", Value(t.date.toIso()));
    v.set("time", Value(time));
    v.set("size", Value::integer(static_cast<int64_t>(e.size)));
    entries.push_back({t.date.toDigits() + time, v});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.stamp > b.stamp; });
  Value out = Value::list();
  for (auto& e : entries) out.asList().push(e.value);
  return out;
}

void BACKUPDATAFILES(const Value& task, const std::string& name_in, const std::string& env_id) {
  std::string task_id = task.get("id").asText();
  Target env = resolve(env_id);
  std::string name = name_in.empty() && !env.error ? defaultBackupName(env.name) : name_in;
  process::runTaskBody(task, process::taskLogName("backupdatafiles", task.get("userId").asText()),
                       [&](process::TaskLog& log) {
    if (env.error) throw *env.error;
    if (!isPlainBackupName(name)) process::raise(process::kInvalidRequest);
    std::lock_guard turn(g_backup_turn);
    std::string last = settingDir("lastBackupPath", "lastbackup");
    if (std::error_code ec = platform::removeTree(last)) fileError("Cannot empty", last, ec.value());
    if (std::error_code ec = platform::makeDirectories(last)) fileError("Cannot create", last, ec.value());
    size_t n = 0;
    {
      // The copy is one state of the books: writers wait until it is done.
      engine::ExclusiveWrites writers(env.dir, kWritersTimeoutSeconds);
      if (!writers.held()) process::raise(process::kLockFailed);
      // With no writer in flight, the marks this process merely keeps raised
      // are lowered, so the copied indexes need no check when restored.
      engine::lowerIdleWriterMarks(0);
      std::vector<platform::DirEntry> files = plainFiles(env.dir);
      n = files.size();
      for (size_t i = 0; i < n; ++i) {
        process::LOGINFO(log, format("Copying %s.", files[i].name));
        copyWithTime(join(env.dir, files[i].name), join(last, files[i].name), files[i]);
        process::TASKUPDATEPROGRESS(task_id, static_cast<double>(i + 1), static_cast<double>(2 * n));
      }
    }
    std::string archive = name + ".zip";
    process::LOGINFO(log, format("Creating %s.", archive));
    zipDirectoryFiles(last, join(backupDirectory(), archive), [&](const std::string& path, size_t i, size_t) {
      process::LOGINFO(log, format("Adding %s.", path));
      process::TASKUPDATEPROGRESS(task_id, static_cast<double>(n + i), static_cast<double>(2 * n));
    });
    endProgress(task_id);
  });
}

void RESTORELASTBACKUP(const Value& task, const std::string& env_id) {
  std::string task_id = task.get("id").asText();
  Target env = resolve(env_id);
  process::runTaskBody(task, process::taskLogName("restorelastbackup", task.get("userId").asText()),
                       [&](process::TaskLog& log) {
    if (env.error) throw *env.error;
    std::lock_guard turn(g_backup_turn);
    std::string last = settingDir("lastBackupPath", "lastbackup");
    std::vector<platform::DirEntry> files;
    if (platform::directoryExists(last)) files = plainFiles(last);
    std::string staging = newStagingDirectory();
    TreeRemoval cleanup{staging};
    for (size_t i = 0; i < files.size(); ++i) {
      if (files[i].name == engine::kCommitLogName) {
        logSkipped(log, files[i].name, archiveEntryRefusal(files[i].name, 0));
        continue;
      }
      process::LOGINFO(log, format("Copying %s.", files[i].name));
      copyWithTime(join(last, files[i].name), join(staging, files[i].name), files[i]);
      process::TASKUPDATEPROGRESS(task_id, static_cast<double>(i + 1), static_cast<double>(files.size()));
    }
    if (files.empty()) {
      process::LOGWARNING(log, "The last backup holds no files.");
    } else if (replaceEnvironmentFiles(log, env, staging)) {
      startRebuildIndexTask(env_id, "sys");
    }
    endProgress(task_id);
  });
}

void RESTOREBACKUP(const Value& task, const std::string& name, const std::string& env_id,
                   const LegacyConversion& conversion) {
  std::string task_id = task.get("id").asText();
  Target env = resolve(env_id);
  process::runTaskBody(task, process::taskLogName("restorebackup", task.get("userId").asText()),
                       [&](process::TaskLog& log) {
    if (env.error) throw *env.error;
    std::optional<std::string> archive = backupArchivePath(name);
    if (!archive) process::raise(process::kInvalidRequest);
    std::lock_guard turn(g_backup_turn);
    process::LOGINFO(log, format("Restoring from %s to %s.", *archive, env.dir));
    std::string staging = newStagingDirectory();
    TreeRemoval cleanup{staging};
    ExtractObserver observer;
    observer.extracting = [&](const std::string& entry) { process::LOGINFO(log, format("Extracting %s.", entry)); };
    observer.progress = [&](uint64_t written, uint64_t size) {
      process::TASKUPDATEPROGRESS(task_id, static_cast<double>(written), static_cast<double>(size));
    };
    observer.skipped = [&](const std::string& entry, const std::string& reason) { logSkipped(log, entry, reason); };
    std::vector<std::string> extracted = extractArchiveFiles(*archive, staging, restoreLimits(), observer);
    if (extracted.empty()) {
      process::LOGWARNING(log, "The archive holds no files to restore.");
      endProgress(task_id);
      return;
    }
    std::vector<Value> rebuilds;
    if (replaceEnvironmentFiles(log, env, staging)) {
      rebuilds.push_back(startRebuildIndexTask(env_id, "sys"));
      process::LOGINFO(log, "Rebuild indexes.");
    }
    std::vector<Value> conversions;
    if (conversion.isLegacy && conversion.start && conversion.isLegacy(env.dir)) {
      conversions.push_back(conversion.start(env.dir, rebuilds));
      process::LOGINFO(log, "Converting GL/ZEP to Zepx.");
    }
    process::TASKWAIT(rebuilds, true);
    process::TASKWAIT(conversions, true);
    endProgress(task_id);
  });
}

Value startBackupTask(const std::string& name, const std::string& env_id, const std::string& user_id) {
  return process::TASKCREATE("backupdatafiles", "Backup data files", user_id,
                             [name, env_id](const Value& task) { BACKUPDATAFILES(task, name, env_id); });
}

Value startRestoreLastBackupTask(const std::string& env_id, const std::string& user_id) {
  return process::TASKCREATE("restorelastbackup", "Restore last backup", user_id,
                             [env_id](const Value& task) { RESTORELASTBACKUP(task, env_id); });
}

Value startRestoreBackupTask(const std::string& name, const std::string& env_id, const std::string& user_id,
                             const LegacyConversion& conversion) {
  return process::TASKCREATE("restorebackup", "Restore backup", user_id, [name, env_id, conversion](const Value& task) {
    RESTOREBACKUP(task, name, env_id, conversion);
  });
}

}  // namespace datastore
