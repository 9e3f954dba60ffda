#pragma once
// The table engine's open file: platform::OpenFile with the engine's errors.
// Every operating-system call sits in platform/; this pair only names the
// failures. Locks are owned by the open file (one per OsFile), not by the
// process, so two OsFile objects exclude each other even within one thread.
#include <cstdint>
#include <string>

#include "platform/open_file.h"

namespace datastore::engine {

using LockType = platform::LockType;
using FileId = platform::FileId;

class OsFile {
 public:
  // Opens an existing file read-write (`create`: creates or truncates it).
  // Raises kErrOpen with errno on failure.
  static OsFile open(const std::string& path, bool create = false);
  // Like open() but returns a closed OsFile instead of raising when the file
  // does not exist.
  static OsFile openIfExists(const std::string& path);
  // Opens the file read-write, creating it empty when it does not exist (an
  // existing file keeps its bytes). Raises kErrOpen with errno on failure.
  static OsFile openOrCreate(const std::string& path);

  bool isOpen() const { return file_.isOpen(); }
  const std::string& path() const { return path_; }
  // Reads up to `n` bytes at `offset`; returns the bytes read (short at the
  // end of the file). Raises kErrIo on failure.
  size_t readAt(void* buf, size_t n, uint64_t offset) const;
  // Writes all `n` bytes at `offset`. Raises kErrIo on failure.
  void writeAt(const void* buf, size_t n, uint64_t offset) const;
  // The file's identity. Raises kErrIo on failure.
  FileId id() const;
  // Current size in bytes. Raises kErrIo on failure.
  uint64_t size() const;
  // Cuts or extends the file. Raises kErrIo on failure.
  void truncate(uint64_t size) const;
  // Flushes the file's data to the device. Raises kErrIo on failure.
  void sync() const;
  // Single-try byte-range lock on this open file; false when another open
  // file holds a conflicting lock. Raises kErrIo for other failures.
  bool lock(LockType type, int64_t offset, int64_t length) const;
  // Waits for the lock; raises kErrIo on failure.
  void lockWait(LockType type, int64_t offset, int64_t length) const;
  // Maps the first `length` bytes read-only and shared, so later writes by
  // any process show through; nullptr when the system refuses. The caller
  // must keep the file at least that long and call unmap().
  const uint8_t* mapReadOnly(size_t length) const { return file_.mapReadOnly(length); }
  static void unmap(const uint8_t* address, size_t length) { platform::OpenFile::unmap(address, length); }
  // Closes the file (releasing its locks); errors are ignored.
  void close() { file_.close(); }

 private:
  platform::OpenFile file_;
  std::string path_;
};

// Atomically replaces `to` by `from`. Raises kErrIo on failure.
void renameFile(const std::string& from, const std::string& to);
// Removes a file; missing files are no error. Returns whether it existed.
bool removeFile(const std::string& path);
// Whether a file exists.
bool fileExists(const std::string& path);
// Sleeps for `seconds`.
void sleepSeconds(double seconds);
// Today's local date as year, month, day.
void localToday(int& year, int& month, int& day);
// A name unique to this process and thread, for temporary files.
std::string uniqueSuffix();

}  // namespace datastore::engine
