#pragma once
// One open NTX index file: a B-tree of 1024-byte pages holding (key, record
// number) pairs in ascending order of key bytes, then record number.
//
// Sharing: writers hold the index lock exclusively for the length of one
// operation (lock_scheme.h) and write the header last. A reader first looks
// at the live header through a shared mapping: while its update counters,
// root and free list are what they were when the cached pages were read, the
// cache is a consistent picture and the read needs no lock. A page missing
// from the cache is read under the shared lock; if the header moved by then,
// the cache is dropped and the operation starts again under the lock. So a
// page another writer changed is never trusted. An open
// whose table is open exclusively skips locks and re-reads (see Sharing).
//
// Besides the published header fields, our files carry in the header's unused
// bytes (from kExtOffset): the magic "CVN1", a 32-bit update serial (the
// 16-bit counter can wrap between two looks) and the count of writers that
// raised their mark and have not yet closed cleanly.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "datastore/engine/os_file.h"

namespace datastore::engine {

inline constexpr uint32_t kPageSize = 1024;
inline constexpr size_t kExprOffset = 22;
inline constexpr size_t kExprSize = 256;
inline constexpr size_t kUniqueOffset = 278;
inline constexpr size_t kExtOffset = 1000;

// The published header fields plus our extension.
struct NtxHeader {
  uint16_t signature = 6;
  uint16_t counter = 1;
  uint32_t root = kPageSize;
  uint32_t free = 0;
  uint16_t item_size = 0;
  uint16_t key_size = 0;
  uint16_t decimals = 0;
  uint16_t max_item = 0;
  uint16_t half_page = 0;
  std::string expression;
  bool unique = false;
  bool ours = false;      // the extension is present
  uint32_t serial = 0;    // 32-bit update count
  uint32_t writers = 0;   // writers that have not closed cleanly
};

// max_item for a key size: floor(1022 / (key + 10)) - 1, rounded down to even.
uint16_t maxItemFor(size_t key_size);

// Decodes and checks a header page; returns a description of the first fault
// found, or "" when it is sound (`file_size` bounds the page offsets).
std::string decodeHeader(const uint8_t* page, uint64_t file_size, NtxHeader& out);
// Encodes a header page.
void encodeHeader(const NtxHeader& h, uint8_t* page);

// One (key, record number) pair as seen by a cursor.
struct NtxEntry {
  std::string key;
  uint32_t recno = 0;
};

class NtxIndex {
 public:
  // How far this open must guard against others: kShared takes the index
  // lock and re-reads the header on every operation; kWritersExcluded (the
  // table's file lock is held, so no one else can change the index) takes the
  // lock only to write; kSole (the table is open exclusively) takes no locks
  // and keeps changed pages until flushPages().
  enum class Sharing { kShared, kWritersExcluded, kSole };
  // Opens and checks the file. Raises kErrOpen / kErrBadIndex.
  NtxIndex(const std::string& path, Sharing sharing);
  ~NtxIndex();

  const std::string& path() const { return path_; }
  FileId fileId() const { return file_.id(); }
  const NtxHeader& header() const { return hdr_; }
  size_t keySize() const { return hdr_.key_size; }
  bool unique() const { return hdr_.unique; }
  void setSharing(Sharing sharing);
  // Writes pages and header held back under kSole.
  void flushPages();
  // Pages are cached up to this many (dropped as a whole beyond it).
  void setCacheLimit(uint32_t pages) { cache_limit_ = pages; }

  // --- cursor (positions survive other writers: they are re-found by pair) ---
  // Each returns false when the move leaves the index (EOF / BOF).
  bool first();
  bool last();
  // First entry whose first key.size() bytes are >= `key` (soft seek).
  bool seekPrefix(std::string_view key);
  // First entry >= the pair (key, recno); `key` has the full key size.
  bool seekPair(std::string_view key, uint32_t recno);
  bool next();
  bool prev();
  // The entry the cursor stands on (valid after a move that returned true).
  const NtxEntry& current() const { return cur_; }
  bool positioned() const { return positioned_; }
  // Read-ahead hints, without I/O: the cursor's page and slot, and the record
  // number of slot `i` of that page when it is a cached leaf (else 0).
  std::pair<uint32_t, uint32_t> cursorSlot() const;
  uint32_t leafRecno(uint32_t i) const;

  // --- changes (each one a complete, locked operation) ---
  // Adds the pair; for a unique index nothing happens when the key exists.
  void insert(std::string_view key, uint32_t recno);
  // Removes the pair; returns false when it is not there.
  bool remove(std::string_view key, uint32_t recno);
  // Raises the unfinished-writer mark (and flushes it to the device when
  // `sync`); lowered again by lowerWriterMark() on a clean close.
  void raiseWriterMark(bool sync);
  void lowerWriterMark();
  // Sets the unfinished-writer count to zero (after a successful full check).
  void clearWriterMarks();
  // Replaces the contents with an empty tree (zap).
  void clear();
  // Flushes the file to the device.
  void sync();

  // Walks the whole tree checking every structural rule; calls `visit` for
  // each entry in order. Returns "" when sound, else the first fault.
  std::string walk(const std::function<void(std::string_view key, uint32_t recno)>& visit);

 private:
  struct Node;
  class Guard;
  struct Level {
    uint32_t page;
    uint32_t idx;
  };

  const uint8_t* page(uint32_t off);
  const char* pageFault(const uint8_t* p) const;
  uint8_t* pageForWrite(uint32_t off);
  void writePage(uint32_t off);
  void writeHeader(bool bump);
  uint32_t allocPage();
  void freePage(uint32_t off);
  void refreshHeader();
  void dropCache();
  Node decode(uint32_t off);
  void encode(const Node& n, uint32_t off);

  int comparePair(const uint8_t* item, std::string_view key, uint32_t recno) const;
  uint32_t lowerBound(const uint8_t* p, std::string_view key, uint32_t recno, bool prefix) const;
  bool descendTo(std::string_view key, uint32_t recno, bool prefix);
  bool settleForward();
  // Stands on the entry before the cursor's slot, climbing as needed; false at the start.
  bool settleBackward();
  bool loadCurrent();
  bool resync();
  bool stepNext();
  bool nextLocked();
  bool prevLocked();
  bool stepPrev();
  bool descendLeftmost(uint32_t off);
  bool descendRightmost(uint32_t off);
  bool findKey(std::string_view key);

  void insertAt(std::vector<Level>& path, size_t level, uint32_t child, uint32_t recno, std::string_view key);
  void rebalance(std::vector<Level>& path, size_t level);
  void removeInPlace(uint32_t off, uint32_t pos);
  void insertInPlace(uint32_t off, uint32_t pos, uint32_t child, uint32_t recno, std::string_view key);
  [[noreturn]] void damaged(const std::string& what) const;

  struct Restart {};  // a page was missed after another writer moved on
  template <typename Fn>
  bool readOp(Fn&& fn);
  bool headerUnchanged() const;

  std::string path_;
  OsFile file_;
  mutable const uint8_t* hdr_map_ = nullptr;  // the live header page, once mapped
  mutable uint32_t header_looks_ = 0;         // lock-free checks so far
  uint64_t size_seen_ = 0;                    // the file size last looked up
  bool optimistic_ = false;           // this read runs without the lock so far
  NtxHeader hdr_;
  uint8_t hdr_page_[kPageSize];
  Sharing sharing_ = Sharing::kShared;
  std::vector<uint32_t> dirty_pages_;
  bool header_dirty_ = false;
  bool lock_held_ = false;
  uint32_t cache_limit_ = 4096;
  std::unordered_map<uint32_t, std::unique_ptr<uint8_t[]>> cache_;
  uint64_t file_end_ = 0;
  bool stepping_ = false;  // a next() or prev() is running: read ahead
  struct Stepping {
    explicit Stepping(NtxIndex& ix) : ix_(ix) { ix_.stepping_ = true; }
    ~Stepping() { ix_.stepping_ = false; }
    NtxIndex& ix_;
  };
  bool file_end_known_ = false;

  // Cursor: the path from the root (ancestors: the child taken; last: the
  // entry), valid while stack_epoch_ matches epoch_ (no page changed and the
  // cache was not dropped since it was built).
  std::vector<Level> stack_;
  uint64_t stack_epoch_ = 0;
  uint64_t epoch_ = 1;  // bumped whenever the cache is dropped or pages change
  NtxEntry cur_;
  bool positioned_ = false;
};

// Writes a complete NTX file at `path` (through a temporary file renamed over
// it) holding `count` pairs, already sorted by (key, recno) and, for a unique
// index, one per key. keys holds count * key_size bytes.
void writeNtx(const std::string& path, const std::string& expression, bool unique, size_t key_size,
              const std::vector<char>& keys, const std::vector<uint32_t>& recnos, bool sync);

}  // namespace datastore::engine
