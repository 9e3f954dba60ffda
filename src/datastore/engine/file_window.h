#pragma once
// A read-only mapped window on a large table file, so walking records in
// index order costs a memory copy per record instead of a system call. The
// mapping is shared: writes by any open of the file, in this process or
// another, show through at once, exactly as with positioned reads.
//
// Nothing shrinks a table file while it is open shared (pack writes a new
// file and renames it; zap needs the exclusive open, and drops this window
// before it cuts the file), so the mapped bytes stay backed by the file.
#include <cstddef>
#include <cstdint>

#include "datastore/engine/os_file.h"

namespace datastore::engine {

class FileWindow {
 public:
  FileWindow() = default;
  ~FileWindow() { drop(); }
  FileWindow(const FileWindow&) = delete;
  FileWindow& operator=(const FileWindow&) = delete;

  // Reads `n` bytes at `offset` of `file`: from the window when it covers
  // them, else with a positioned read. Returns the bytes read (short at the
  // end of the file). The window is made only once an open has read
  // kReadsBeforeMapping records from a file of kMinBytes or more: mapping
  // and unmapping cost more than the few reads of a typical request.
  size_t read(const OsFile& file, void* buf, size_t n, uint64_t offset);
  // Asks the processor to start fetching bytes the window covers.
  void prefetch(uint64_t offset, size_t n) const;
  // Forgets the window (before the file is cut, replaced or closed).
  void drop();

  static constexpr uint64_t kMinBytes = 1 << 20;
  static constexpr uint32_t kReadsBeforeMapping = 256;

 private:
  bool cover(const OsFile& file, uint64_t end);

  const uint8_t* base_ = nullptr;
  size_t len_ = 0;
  bool decided_ = false;  // the size test was made for this file
  bool small_ = false;    // the file was too small to map
  uint32_t reads_ = 0;    // reads before the window was made
};

}  // namespace datastore::engine
