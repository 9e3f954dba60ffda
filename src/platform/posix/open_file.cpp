// Linux: locks are open-file-description locks (F_OFD_SETLK), owned by the
// open file, so they exclude other threads of this process as well as other
// processes, and closing an unrelated descriptor of the same file releases
// nothing (classic fcntl locks would do both wrong).
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "platform/open_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

// Covers offset to offset+length, counted from the start of the file; a length of 0 reaches the
// end of the file however far it grows. Any type other than read or write makes an unlock.
struct flock makeLock(LockType type, int64_t offset, int64_t length) {
  struct flock fl = {};
  fl.l_type = type == LockType::kRead ? F_RDLCK : type == LockType::kWrite ? F_WRLCK : F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;  // required for open-file-description locks
  return fl;
}

}  // namespace

OpenFile::~OpenFile() { close(); }

// Moving hands over the descriptor and leaves the source at -1, so only one object ever closes it.
OpenFile::OpenFile(OpenFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    // The self-check keeps x = std::move(x) from closing its own file.
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

std::error_code OpenFile::open(const std::string& path, bool create) {
  // With create, an existing file is truncated to empty; without it, a missing file is an error.
  return openWith(path, create ? O_CREAT | O_TRUNC : 0);
}

// Creates the file if it is missing but keeps any existing contents.
std::error_code OpenFile::openOrCreate(const std::string& path) { return openWith(path, O_CREAT); }

std::error_code OpenFile::openWith(const std::string& path, int flags) {
  // Any file already open is closed first, even if the new open then fails, in which case the
  // object holds -1.
  close();
  fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | flags, 0644);
  return fd_ < 0 ? lastError() : std::error_code();
}

void OpenFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::error_code OpenFile::readAt(void* buf, size_t n, uint64_t offset, size_t& got) const {
  got = 0;
  // pread may return less than asked, so the loop continues at the advanced offset until n bytes
  // or end of file. For example, n=100 with 60 bytes left succeeds with got=60, so callers must
  // check got.
  while (got < n) {
    ssize_t r = ::pread(fd_, static_cast<char*>(buf) + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return {};
}

std::error_code OpenFile::writeAt(const void* buf, size_t n, uint64_t offset) const {
  size_t done = 0;
  while (done < n) {
    // pwrite leaves the file position alone, so calls at different offsets do not disturb each
    // other.
    ssize_t r = ::pwrite(fd_, static_cast<const char*>(buf) + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    done += static_cast<size_t>(r);
  }
  return {};
}

std::error_code OpenFile::id(FileId& out) const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return lastError();
  // Device and inode identify the file itself, so different paths or descriptors of one file give
  // equal ids.
  out = FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return {};
}

std::error_code OpenFile::size(uint64_t& out) const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return lastError();
  out = static_cast<uint64_t>(st.st_size);
  return {};
}

std::error_code OpenFile::truncate(uint64_t size) const {
  return ::ftruncate(fd_, static_cast<off_t>(size)) != 0 ? lastError() : std::error_code();
}

std::error_code OpenFile::syncData() const {
  // fdatasync flushes the data and the metadata needed to read it back, but not, for example,
  // timestamps.
  return ::fdatasync(fd_) != 0 ? lastError() : std::error_code();
}

// A lock held elsewhere is not an error: the call succeeds with obtained false. Only other
// failures yield an error code.
std::error_code OpenFile::tryLock(LockType type, int64_t offset, int64_t length, bool& obtained) const {
  struct flock fl = makeLock(type, offset, length);
  obtained = false;
  while (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return {};
    return lastError();
  }
  obtained = true;
  return {};
}

std::error_code OpenFile::lockWait(LockType type, int64_t offset, int64_t length) const {
  struct flock fl = makeLock(type, offset, length);
  // Blocks until the lock is granted; a signal only restarts the wait.
  while (::fcntl(fd_, F_OFD_SETLKW, &fl) != 0) {
    if (errno != EINTR) return lastError();
  }
  return {};
}

// Maps the first length bytes shared and read-only, so writes made through the file show in the
// mapping. It returns nullptr on failure, and the mapping lasts until unmap, even after the file
// is closed.
const uint8_t* OpenFile::mapReadOnly(size_t length) const {
  void* p = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd_, 0);
  return p == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(p);
}

void OpenFile::unmap(const uint8_t* address, size_t length) {
  if (address) ::munmap(const_cast<uint8_t*>(address), length);
}

}  // namespace platform
