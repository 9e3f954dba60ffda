// Windows: a file HANDLE opened with every sharing flag (so other opens may
// read, write, rename and delete as on the other systems), positioned reads
// and writes through OVERLAPPED offsets, LockFileEx/UnlockFileEx locks and
// FlushFileBuffers.
//
// LockFileEx locks belong to the handle, which gives the same exclusion as
// Linux's open-file-description locks: against other handles of this process
// (any thread) and against other processes. Two things differ and are
// smoothed over here with the list of ranges the handle holds: Windows
// stacks a range locked twice and can only unlock exactly a range it
// locked. A range is therefore taken once per mode, and an unlock releases
// every held range inside it. An unlock that would cut a held range in two
// is refused (the engine never asks for one). Windows locks are mandatory:
// another handle's reads and writes of locked bytes fail, which is why the
// engine locks only bytes far past the end of its files.
#include "platform/open_file.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/windows/wide.h"

namespace platform {

using win::lastError;

namespace {

HANDLE handleOf(void* h) { return static_cast<HANDLE>(h); }

OVERLAPPED at(uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

DWORD low(int64_t v) { return static_cast<DWORD>(static_cast<uint64_t>(v) & 0xFFFFFFFFu); }
DWORD high(int64_t v) { return static_cast<DWORD>(static_cast<uint64_t>(v) >> 32); }

// One LockFileEx call; `obtained` false when another handle holds a
// conflicting lock (only possible with `wait` false).
std::error_code takeRange(HANDLE h, LockType type, int64_t offset, int64_t length, bool wait, bool& obtained) {
  DWORD flags = (type == LockType::kWrite ? LOCKFILE_EXCLUSIVE_LOCK : 0) | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  OVERLAPPED ov = at(static_cast<uint64_t>(offset));
  obtained = ::LockFileEx(h, flags, 0, low(length), high(length), &ov) != 0;
  if (obtained) return {};
  DWORD err = ::GetLastError();
  if (!wait && (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING)) return {};
  return win::errorCode(err);
}

void releaseRange(HANDLE h, int64_t offset, int64_t length) {
  OVERLAPPED ov = at(static_cast<uint64_t>(offset));
  ::UnlockFileEx(h, 0, low(length), high(length), &ov);
}

}  // namespace

struct OpenFile::HeldLocks {
  struct Range {
    int64_t offset, length;
    LockType type;
    int64_t end() const { return offset + length; }
  };
  std::mutex mutex;  // the threads sharing one open file share its locks
  std::vector<Range> ranges;

  std::error_code lock(HANDLE h, LockType type, int64_t offset, int64_t length, bool wait, bool& obtained) {
    obtained = false;
    if (offset < 0 || length <= 0) return std::make_error_code(std::errc::invalid_argument);
    std::unique_lock guard(mutex);
    int64_t end = offset + length;
    // A held range that an unlock would cut, or another lock overlap, only
    // in part would need a split Windows cannot make; and an exclusive lock
    // overlapping the handle's own would wait for itself for ever.
    auto partly = [&](const Range& r) {
      bool overlaps = r.offset < end && offset < r.end();
      bool exact = r.offset == offset && r.length == length;
      bool within = r.offset >= offset && r.end() <= end;
      return overlaps && !exact && (type != LockType::kUnlock || !within);
    };
    if (std::any_of(ranges.begin(), ranges.end(), partly))
      return std::make_error_code(std::errc::operation_not_supported);
    if (type == LockType::kUnlock) {
      std::erase_if(ranges, [&](const Range& r) {
        bool within = r.offset >= offset && r.end() <= end;
        if (within) releaseRange(h, r.offset, r.length);
        return within;
      });
      obtained = true;
      return {};
    }
    auto same = std::find_if(ranges.begin(), ranges.end(),
                             [&](const Range& r) { return r.offset == offset && r.length == length; });
    std::optional<LockType> converted;
    if (same != ranges.end()) {
      if (same->type == type) {
        obtained = true;
        return {};
      }
      // Windows cannot change a lock's mode in place.
      converted = same->type;
      releaseRange(h, offset, length);
      ranges.erase(same);
    }
    if (wait) guard.unlock();  // another thread may release while this one waits
    std::error_code ec = takeRange(h, type, offset, length, wait, obtained);
    if (wait) guard.lock();
    if (obtained) {
      ranges.push_back({offset, length, type});
    } else if (converted) {
      bool back = false;
      takeRange(h, *converted, offset, length, false, back);
      if (back) ranges.push_back({offset, length, *converted});
    }
    return ec;
  }
};

OpenFile::~OpenFile() { close(); }

OpenFile::OpenFile(OpenFile&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), held_(std::move(other.held_)) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    held_ = std::move(other.held_);
  }
  return *this;
}

std::error_code OpenFile::open(const std::string& path, bool create) {
  return openWith(path, create ? CREATE_ALWAYS : OPEN_EXISTING);
}

std::error_code OpenFile::openOrCreate(const std::string& path) { return openWith(path, OPEN_ALWAYS); }

std::error_code OpenFile::openWith(const std::string& path, int disposition) {
  close();
  auto wide = path.empty() ? std::nullopt : win::toWide(path);
  if (!wide) return std::make_error_code(std::errc::invalid_argument);
  // No security attributes: the handle is not inherited by started programs.
  HANDLE h = ::CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           static_cast<DWORD>(disposition), FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError();
  handle_ = h;
  held_ = std::make_shared<HeldLocks>();
  return {};
}

void OpenFile::close() {
  if (!handle_) return;
  // Windows releases the locks of a closed handle only "eventually";
  // releasing them first makes them free at once, as on the other systems.
  for (const auto& r : held_->ranges) releaseRange(handleOf(handle_), r.offset, r.length);
  ::CloseHandle(handleOf(handle_));
  handle_ = nullptr;
  held_.reset();
}

std::error_code OpenFile::readAt(void* buf, size_t n, uint64_t offset, size_t& got) const {
  got = 0;
  while (got < n) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(n - got, 1u << 30)), r = 0;
    OVERLAPPED ov = at(offset + got);
    if (!::ReadFile(handleOf(handle_), static_cast<char*>(buf) + got, chunk, &r, &ov)) {
      DWORD err = ::GetLastError();
      if (err == ERROR_HANDLE_EOF) break;
      return win::errorCode(err);
    }
    if (r == 0) break;
    got += r;
  }
  return {};
}

std::error_code OpenFile::writeAt(const void* buf, size_t n, uint64_t offset) const {
  size_t done = 0;
  while (done < n) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 30)), w = 0;
    OVERLAPPED ov = at(offset + done);
    if (!::WriteFile(handleOf(handle_), static_cast<const char*>(buf) + done, chunk, &w, &ov)) return lastError();
    done += w;
  }
  return {};
}

std::error_code OpenFile::id(FileId& out) const {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handleOf(handle_), &info)) return lastError();
  out = FileId{info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return {};
}

std::error_code OpenFile::size(uint64_t& out) const {
  LARGE_INTEGER s;
  if (!::GetFileSizeEx(handleOf(handle_), &s)) return lastError();
  out = static_cast<uint64_t>(s.QuadPart);
  return {};
}

std::error_code OpenFile::truncate(uint64_t size) const {
  // Sets the end without moving the handle's file position, which
  // positioned reads and writes of other threads share.
  FILE_END_OF_FILE_INFO eof{};
  eof.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return ::SetFileInformationByHandle(handleOf(handle_), FileEndOfFileInfo, &eof, sizeof eof) ? std::error_code()
                                                                                              : lastError();
}

std::error_code OpenFile::syncData() const {
  return ::FlushFileBuffers(handleOf(handle_)) ? std::error_code() : lastError();
}

std::error_code OpenFile::tryLock(LockType type, int64_t offset, int64_t length, bool& obtained) const {
  return held_->lock(handleOf(handle_), type, offset, length, false, obtained);
}

std::error_code OpenFile::lockWait(LockType type, int64_t offset, int64_t length) const {
  bool obtained = false;
  return held_->lock(handleOf(handle_), type, offset, length, true, obtained);
}

const uint8_t* OpenFile::mapReadOnly(size_t length) const {
  // The view keeps the section alive; its own handle is not needed after.
  HANDLE section = ::CreateFileMappingW(handleOf(handle_), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!section) return nullptr;
  void* view = ::MapViewOfFile(section, FILE_MAP_READ, 0, 0, length);
  ::CloseHandle(section);
  return static_cast<const uint8_t*>(view);
}

void OpenFile::unmap(const uint8_t* address, size_t) {
  if (address) ::UnmapViewOfFile(address);
}

}  // namespace platform
