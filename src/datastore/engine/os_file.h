#pragma once
// The operating-system calls of the table engine: files, positioned reads and
// writes, byte-range locks. A port to another system replaces os_file.cpp.
// Locks are owned by the open file (one per OsFile), not by the process, so
// two OsFile objects exclude each other even within one thread.
#include <compare>
#include <cstdint>
#include <string>

namespace datastore::engine {

enum class LockType { kRead, kWrite, kUnlock };

// Which file an open file is, whatever name reached it: device and inode.
struct FileId {
  uint64_t device = 0, inode = 0;
  bool operator==(const FileId&) const = default;
  auto operator<=>(const FileId&) const = default;
};

class OsFile {
 public:
  OsFile() = default;
  ~OsFile();
  OsFile(OsFile&& other) noexcept;
  OsFile& operator=(OsFile&& other) noexcept;
  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;

  // Opens an existing file read-write (`create`: creates or truncates it).
  // Raises kErrOpen with errno on failure.
  static OsFile open(const std::string& path, bool create = false);
  // Like open() but returns a closed OsFile instead of raising when the file
  // does not exist.
  static OsFile openIfExists(const std::string& path);
  // Opens the file read-write, creating it empty when it does not exist (an
  // existing file keeps its bytes). Raises kErrOpen with errno on failure.
  static OsFile openOrCreate(const std::string& path);

  bool isOpen() const { return fd_ >= 0; }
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
  const uint8_t* mapReadOnly(size_t length) const;
  static void unmap(const uint8_t* address, size_t length);
  // Closes the file (releasing its locks); errors are ignored.
  void close();

 private:
  int fd_ = -1;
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
