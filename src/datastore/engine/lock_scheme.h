#pragma once
// Where the engine's byte-range locks lie. Every process that opens the same
// tables must use these offsets. They follow the classic xBase offsets for
// tables used with NTX indexes, far beyond any real file size, so reads of the
// real bytes are never blocked.
//
//   record n      table file   kLockBase + n, 1 byte, write lock
//   append        table file   kLockBase, 1 byte, write lock, only while appending
//   file (FLOCK)  table file   kLockBase .. kLockBase + kLockBase - 1, write lock;
//                              covers the append byte and every record byte
//   open mode     table file   kOpenModeOffset, 1 byte: read lock for a shared
//                              open, write lock for an exclusive one, held
//                              while the table is open
//   index pages   index file   kLockBase, 1 byte: read lock while searching or
//                              walking, write lock while changing pages
//   log append    commit log   kLockBase, 1 byte, write lock while a record is
//                              added at the end (commit_log.h)
//   log in use    commit log   kLockBase + 1, 1 byte: read lock from a write's
//                              record to its last change, write lock while the
//                              log is replayed and emptied
//   reader gate   commit log   kLockBase + 2, 1 byte: read lock while a reader
//                              wants one state of the books, write lock while a
//                              committed write changes the row marks
#include <cstdint>

namespace datastore::engine {

inline constexpr int64_t kLockBase = 1000000000;
inline constexpr int64_t kFileLockLength = kLockBase;
inline constexpr int64_t kOpenModeOffset = 0x7FFFFFFF;
inline constexpr int64_t kIndexLockOffset = kLockBase;
inline constexpr int64_t kLogAppendOffset = kLockBase;
inline constexpr int64_t kLogInUseOffset = kLockBase + 1;
inline constexpr int64_t kLogGateOffset = kLockBase + 2;

}  // namespace datastore::engine
