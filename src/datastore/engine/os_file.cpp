// Linux implementation of the engine's OS calls. Locks are open-file-description
// locks (F_OFD_SETLK): owned by the open file, so they exclude other threads of
// this process as well as other processes, and closing an unrelated descriptor
// of the same file releases nothing.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "datastore/engine/os_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

#include "datastore/engine/errors.h"

namespace datastore::engine {

OsFile::~OsFile() { close(); }

OsFile::OsFile(OsFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

OsFile& OsFile::operator=(OsFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

OsFile OsFile::open(const std::string& path, bool create) {
  int flags = O_RDWR | O_CLOEXEC;
  if (create) flags |= O_CREAT | O_TRUNC;
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) raise(kErrOpen, "open", path, errno);
  OsFile f;
  f.fd_ = fd;
  f.path_ = path;
  return f;
}

OsFile OsFile::openIfExists(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return OsFile();
    raise(kErrOpen, "open", path, errno);
  }
  OsFile f;
  f.fd_ = fd;
  f.path_ = path;
  return f;
}

OsFile OsFile::openOrCreate(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) raise(kErrOpen, "open", path, errno);
  OsFile f;
  f.fd_ = fd;
  f.path_ = path;
  return f;
}

size_t OsFile::readAt(void* buf, size_t n, uint64_t offset) const {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd_, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      raise(kErrIo, "read", path_, errno);
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

void OsFile::writeAt(const void* buf, size_t n, uint64_t offset) const {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pwrite(fd_, static_cast<const char*>(buf) + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      raise(kErrIo, "write", path_, errno);
    }
    done += static_cast<size_t>(r);
  }
}

FileId OsFile::id() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) raise(kErrIo, "stat", path_, errno);
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

uint64_t OsFile::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) raise(kErrIo, "stat", path_, errno);
  return static_cast<uint64_t>(st.st_size);
}

void OsFile::truncate(uint64_t size) const {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) raise(kErrIo, "truncate", path_, errno);
}

void OsFile::sync() const {
  if (::fdatasync(fd_) != 0) raise(kErrIo, "sync", path_, errno);
}

namespace {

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

bool OsFile::lock(LockType type, int64_t offset, int64_t length) const {
  struct flock fl = makeLock(type, offset, length);
  while (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return false;
    raise(kErrIo, "lock", path_, errno);
  }
  return true;
}

void OsFile::lockWait(LockType type, int64_t offset, int64_t length) const {
  struct flock fl = makeLock(type, offset, length);
  while (::fcntl(fd_, F_OFD_SETLKW, &fl) != 0) {
    if (errno == EINTR) continue;
    raise(kErrIo, "lock", path_, errno);
  }
}

const uint8_t* OsFile::mapReadOnly(size_t length) const {
  void* p = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd_, 0);
  return p == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(p);
}

void OsFile::unmap(const uint8_t* address, size_t length) {
  if (address) ::munmap(const_cast<uint8_t*>(address), length);
}

void OsFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void renameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) raise(kErrIo, "rename", to, errno);
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void sleepSeconds(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void localToday(int& year, int& month, int& day) {
  std::time_t now = std::time(nullptr);
  std::tm tm_now{};
  ::localtime_r(&now, &tm_now);
  year = tm_now.tm_year + 1900;
  month = tm_now.tm_mon + 1;
  day = tm_now.tm_mday;
}

std::string uniqueSuffix() {
  static std::atomic<uint64_t> counter{0};
  return std::to_string(::getpid()) + "." + std::to_string(static_cast<long>(::syscall(SYS_gettid))) + "." +
         std::to_string(counter.fetch_add(1));
}

}  // namespace datastore::engine
