#include "datastore/engine/file_window.h"

#include <cstring>

namespace datastore::engine {

size_t FileWindow::read(const OsFile& file, void* buf, size_t n, uint64_t offset) {
  if (!cover(file, offset + n)) return file.readAt(buf, n, offset);
  std::memcpy(buf, base_ + offset, n);
  return n;
}

void FileWindow::prefetch(uint64_t offset, size_t n) const {
  if (offset + n > len_) return;
  constexpr uint64_t kLine = 64;
  for (uint64_t a = offset & ~(kLine - 1); a < offset + n; a += kLine) __builtin_prefetch(base_ + a);
}

// Whether the window covers bytes up to `end`, mapping or growing it when the
// file is large enough. Records appended by others lie past the window; it
// is only remapped once the file has grown by kMinBytes, so reads near the
// end of a growing table do not remap each time.
bool FileWindow::cover(const OsFile& file, uint64_t end) {
  if (end <= len_) return true;
  if (decided_ && small_) return false;
  if (!decided_ && ++reads_ < kReadsBeforeMapping) return false;
  uint64_t size = file.size();
  if (!decided_) {
    decided_ = true;
    small_ = size < kMinBytes;
    if (small_) return false;
  } else if (size < len_ + kMinBytes) {
    return false;
  }
  drop();
  decided_ = true;
  base_ = file.mapReadOnly(static_cast<size_t>(size));
  if (!base_) {
    small_ = true;  // the system refused: positioned reads from now on
    return false;
  }
  len_ = static_cast<size_t>(size);
  return end <= len_;
}

void FileWindow::drop() {
  OsFile::unmap(base_, len_);
  base_ = nullptr;
  len_ = 0;
  decided_ = false;
  small_ = false;
}

}  // namespace datastore::engine
