#pragma once
// One open file with positioned reads and writes, flushes, byte-range locks
// and a read-only shared mapping: the operating-system calls the table engine
// is built on. Failures come back as std::error_code (empty on success); the
// caller turns them into its own errors.
//
// Locks belong to the open file, not to the process: two OpenFile objects on
// one file exclude each other even within one thread, and closing one of them
// releases only its own locks. Locking a range this open file holds already,
// in the same mode, holds it once; in the other mode, converts it (atomically
// on Linux; on Windows by a release and a new lock, so another open may come
// in between). Unlocking releases the ranges it covers; unlocking what is not
// held is no error.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

namespace platform {

enum class LockType { kRead, kWrite, kUnlock };

// Which file an open file is, whatever name reached it: device and inode
// (on Windows: volume serial number and file index).
struct FileId {
  uint64_t device = 0, inode = 0;
  bool operator==(const FileId&) const = default;
  auto operator<=>(const FileId&) const = default;
};

class OpenFile {
 public:
  OpenFile() = default;
  ~OpenFile();
  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // Opens the file for reading and writing, closing what this object held
  // before. Without `create` the file must exist (a missing one gives
  // std::errc::no_such_file_or_directory); with it a missing file is created
  // and an existing one cut to nothing. Not inherited by started programs.
  std::error_code open(const std::string& path, bool create);
  // The same, creating a missing file empty and keeping the bytes of an
  // existing one.
  std::error_code openOrCreate(const std::string& path);
#ifdef _WIN32
  bool isOpen() const { return handle_ != nullptr; }
#else
  bool isOpen() const { return fd_ >= 0; }
#endif
  // Closes the file, releasing its locks; errors are ignored.
  void close();

  // Reads up to `n` bytes at `offset`; `got` is the count read, short only
  // at the end of the file.
  std::error_code readAt(void* buf, size_t n, uint64_t offset, size_t& got) const;
  // Writes all `n` bytes at `offset`.
  std::error_code writeAt(const void* buf, size_t n, uint64_t offset) const;
  std::error_code id(FileId& out) const;
  std::error_code size(uint64_t& out) const;
  // Cuts or extends the file.
  std::error_code truncate(uint64_t size) const;
  // Waits until the file's data (and the size, where it changed) is on the
  // device.
  std::error_code syncData() const;

  // One try at a byte-range lock (kUnlock releases the range); `obtained` is
  // false when another open file holds a conflicting lock.
  std::error_code tryLock(LockType type, int64_t offset, int64_t length, bool& obtained) const;
  // Waits for the lock.
  std::error_code lockWait(LockType type, int64_t offset, int64_t length) const;

  // Maps the first `length` bytes read-only and shared, so later writes by
  // any process show through; nullptr when the system refuses. The mapping
  // outlives close(); the caller keeps the file at least that long and calls
  // unmap().
  const uint8_t* mapReadOnly(size_t length) const;
  static void unmap(const uint8_t* address, size_t length);

 private:
  std::error_code openWith(const std::string& path, int flags);
#ifdef _WIN32
  // Windows byte-range locks neither merge nor split, and a range locked
  // twice is held twice: the ranges this open file holds are kept so that
  // locking and unlocking mean what they mean on the other systems.
  struct HeldLocks;
  void* handle_ = nullptr;  // the HANDLE; nullptr when closed
  std::shared_ptr<HeldLocks> held_;  // shared_ptr: complete only in the .cpp
#else
  int fd_ = -1;
#endif
};

}  // namespace platform
