/*
 * Wraps each platform::OpenFile call so that a failing std::error_code becomes a raised engine
 * error carrying the operation's name, the path and the error value; on success each wrapper
 * returns the platform result unchanged. The three openers differ only in what they do with a
 * missing file, and each stores the path after a successful open so that later errors can name it.
 * A few free helpers route renaming, deleting, existence checks, sleeping, the local date and
 * temporary-file suffixes through platform/ and process/.
 */
#include "datastore/engine/os_file.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "datastore/engine/errors.h"
#include "platform/files.h"
#include "process/clock.h"

namespace datastore::engine {

OsFile OsFile::open(const std::string& path, bool create) {
  OsFile f;
  if (std::error_code ec = f.file_.open(path, create)) raise(kErrOpen, "open", path, ec.value());
  f.path_ = path;
  return f;
}

OsFile OsFile::openIfExists(const std::string& path) {
  OsFile f;
  if (std::error_code ec = f.file_.open(path, false)) {
    // Only "no such file" turns into a closed OsFile with an empty path; every other open failure
    // still raises kErrOpen.
    if (ec == std::errc::no_such_file_or_directory) return OsFile();
    raise(kErrOpen, "open", path, ec.value());
  }
  f.path_ = path;
  return f;
}

OsFile OsFile::openOrCreate(const std::string& path) {
  OsFile f;
  if (std::error_code ec = f.file_.openOrCreate(path)) raise(kErrOpen, "open", path, ec.value());
  f.path_ = path;
  return f;
}

// A short read is not an error here: callers compare the returned count themselves, as
// readIndexExpression does against kPageSize.
size_t OsFile::readAt(void* buf, size_t n, uint64_t offset) const {
  size_t got = 0;
  if (std::error_code ec = file_.readAt(buf, n, offset, got)) raise(kErrIo, "read", path_, ec.value());
  return got;
}

void OsFile::writeAt(const void* buf, size_t n, uint64_t offset) const {
  if (std::error_code ec = file_.writeAt(buf, n, offset)) raise(kErrIo, "write", path_, ec.value());
}

FileId OsFile::id() const {
  FileId out;
  if (std::error_code ec = file_.id(out)) raise(kErrIo, "stat", path_, ec.value());
  return out;
}

uint64_t OsFile::size() const {
  uint64_t out = 0;
  if (std::error_code ec = file_.size(out)) raise(kErrIo, "stat", path_, ec.value());
  return out;
}

void OsFile::truncate(uint64_t size) const {
  if (std::error_code ec = file_.truncate(size)) raise(kErrIo, "truncate", path_, ec.value());
}

void OsFile::sync() const {
  if (std::error_code ec = file_.syncData()) raise(kErrIo, "sync", path_, ec.value());
}

bool OsFile::lock(LockType type, int64_t offset, int64_t length) const {
  bool obtained = false;
  // A conflicting lock held by another open file shows up as obtained == false; only a failure of
  // the call itself raises kErrIo.
  if (std::error_code ec = file_.tryLock(type, offset, length, obtained)) raise(kErrIo, "lock", path_, ec.value());
  return obtained;
}

void OsFile::lockWait(LockType type, int64_t offset, int64_t length) const {
  if (std::error_code ec = file_.lockWait(type, offset, length)) raise(kErrIo, "lock", path_, ec.value());
}

void renameFile(const std::string& from, const std::string& to) {
  if (std::error_code ec = platform::renameFile(from, to)) raise(kErrIo, "rename", to, ec.value());
}

bool removeFile(const std::string& path) { return !platform::deleteFile(path); }

bool fileExists(const std::string& path) { return platform::fileExists(path); }

void sleepSeconds(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void localToday(int& year, int& month, int& day) {
  // Takes the current time from std::time, converts it through process::utcSecondsToLocal and
  // keeps only its date part.
  process::Date today = process::utcSecondsToLocal(static_cast<int64_t>(std::time(nullptr)), 0).date;
  year = today.year;
  month = today.month;
  day = today.day;
}

std::string uniqueSuffix() { return platform::uniqueFileSuffix(); }

}  // namespace datastore::engine
