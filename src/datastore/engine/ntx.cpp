#include "datastore/engine/ntx.h"

#include <algorithm>
#include <cstring>

#include "datastore/engine/bytes.h"
#include "datastore/engine/errors.h"
#include "datastore/engine/group_sync.h"
#include "datastore/engine/lock_scheme.h"

namespace datastore::engine {

namespace {

constexpr char kMagic[4] = {'C', 'V', 'N', '1'};
constexpr size_t kMaxDepth = 48;

// Item fields inside a slot.
inline uint32_t itemChild(const uint8_t* item) { return rd32(item); }
inline uint32_t itemRecno(const uint8_t* item) { return rd32(item + 4); }
inline const char* itemKey(const uint8_t* item) { return reinterpret_cast<const char*>(item + 8); }

inline void putItem(uint8_t* item, uint32_t child, uint32_t recno, const char* key, size_t key_size) {
  wr32(item, child);
  wr32(item + 4, recno);
  std::memcpy(item + 8, key, key_size);
}

// Page layout: a 16-bit entry count, then max_item + 1 16-bit slot offsets
// (slot i at slotPos(i)), then the item areas. Slot i points at the i-th item
// in key order; the item of the slot past the last entry carries only the
// rightmost child.
inline size_t slotPos(uint32_t i) { return 2 + 2 * static_cast<size_t>(i); }
inline uint16_t pageCount(const uint8_t* p) { return rd16(p); }
inline uint16_t slotOffset(const uint8_t* p, uint32_t i) { return rd16(p + slotPos(i)); }
inline void setSlotOffset(uint8_t* p, uint32_t i, uint16_t offset) { wr16(p + slotPos(i), offset); }
inline const uint8_t* itemAt(const uint8_t* p, uint32_t i) { return p + slotOffset(p, i); }
// Moves `n` slot offsets from slot `from` to slot `to` (ranges may overlap).
inline void moveSlots(uint8_t* p, uint32_t to, uint32_t from, uint32_t n) {
  std::memmove(p + slotPos(to), p + slotPos(from), 2 * static_cast<size_t>(n));
}

// Lays out a zeroed page holding `count` entries with every slot pointing at
// its item area in order; returns the first item area.
inline uint8_t* layoutPage(uint8_t* p, uint32_t count, uint32_t max_item, uint32_t item_size) {
  const uint32_t base = static_cast<uint32_t>(slotPos(max_item + 1));
  wr16(p, static_cast<uint16_t>(count));
  for (uint32_t i = 0; i <= max_item; ++i) setSlotOffset(p, i, static_cast<uint16_t>(base + i * item_size));
  return p + base;
}

}  // namespace

uint16_t maxItemFor(size_t key_size) {
  int m = static_cast<int>(1022 / (key_size + 10)) - 1;
  if (m % 2) --m;
  return static_cast<uint16_t>(m < 2 ? 2 : m);
}

std::string decodeHeader(const uint8_t* p, uint64_t file_size, NtxHeader& h) {
  h.signature = rd16(p);
  h.counter = rd16(p + 2);
  h.root = rd32(p + 4);
  h.free = rd32(p + 8);
  h.item_size = rd16(p + 12);
  h.key_size = rd16(p + 14);
  h.decimals = rd16(p + 16);
  h.max_item = rd16(p + 18);
  h.half_page = rd16(p + 20);
  const char* e = reinterpret_cast<const char*>(p + kExprOffset);
  h.expression.assign(e, strnlen(e, kExprSize));
  h.unique = p[kUniqueOffset] == 1;
  h.ours = std::memcmp(p + kExtOffset, kMagic, 4) == 0;
  h.serial = h.ours ? rd32(p + kExtOffset + 4) : 0;
  h.writers = h.ours ? rd32(p + kExtOffset + 8) : 0;
  if (h.signature != 6 && h.signature != 3) return "signature";
  if (h.key_size < 1 || h.key_size > 250) return "key size";
  if (h.item_size != h.key_size + 8) return "item size";
  if (h.max_item < 2 || static_cast<size_t>(h.max_item + 1) * (h.key_size + 10) > 1022) return "max_item";
  if (p[kUniqueOffset] > 1) return "unique flag";
  if (file_size % kPageSize != 0 || file_size < 2 * kPageSize) return "file size";
  if (h.root % kPageSize != 0 || h.root == 0 || h.root >= file_size) return "root offset";
  if (h.free % kPageSize != 0 || h.free >= file_size) return "free offset";
  return "";
}

void encodeHeader(const NtxHeader& h, uint8_t* p) {
  std::memset(p, 0, kPageSize);
  wr16(p, h.signature);
  wr16(p + 2, h.counter);
  wr32(p + 4, h.root);
  wr32(p + 8, h.free);
  wr16(p + 12, h.item_size);
  wr16(p + 14, h.key_size);
  wr16(p + 16, h.decimals);
  wr16(p + 18, h.max_item);
  wr16(p + 20, h.half_page);
  std::memcpy(p + kExprOffset, h.expression.data(), std::min(h.expression.size(), kExprSize - 1));
  p[kUniqueOffset] = h.unique ? 1 : 0;
  std::memcpy(p + kExtOffset, kMagic, 4);
  wr32(p + kExtOffset + 4, h.serial);
  wr32(p + kExtOffset + 8, h.writers);
}

// A page decoded for restructuring (split, borrow, merge).
struct NtxIndex::Node {
  struct Item {
    uint32_t child;
    uint32_t recno;
    std::string key;
  };
  std::vector<Item> items;
  uint32_t right = 0;
};

// Holds the index lock for one operation and brings the header up to date.
// `force` takes the lock and reads the header even when the live header looks
// unchanged (an open, a walk, a read that missed a page after another writer
// moved on).
class NtxIndex::Guard {
 public:
  Guard(NtxIndex& ix, bool write, bool force = false) : ix_(ix) {
    bool lock = ix_.sharing_ == Sharing::kShared || (write && ix_.sharing_ == Sharing::kWritersExcluded);
    ix_.optimistic_ = false;
    if (lock && !write && !force && ix_.sharing_ == Sharing::kShared && ix_.headerUnchanged()) {
      lock = false;
      ix_.optimistic_ = true;
    }
    if (lock) {
      ix_.file_.lockWait(write ? LockType::kWrite : LockType::kRead, kIndexLockOffset, 1);
      ix_.lock_held_ = true;
      try {
        // Under the lock the mapped header is the live one: when it still
        // matches, the cache is current and the header need not be read.
        if (ix_.sharing_ == Sharing::kShared && (force || !ix_.headerUnchanged())) ix_.refreshHeader();
      } catch (...) {
        release();
        throw;
      }
    }
    if (ix_.cache_.size() > ix_.cache_limit_) {
      ix_.flushPages();
      ix_.dropCache();
    }
    // Under kSole new pages reach the file only at flushPages(), so the file
    // size says nothing about the pages handed out; keep counting instead.
    if (ix_.sharing_ != Sharing::kSole) ix_.file_end_known_ = false;
  }
  ~Guard() {
    ix_.optimistic_ = false;
    release();
  }

 private:
  void release() {
    if (ix_.lock_held_) {
      try {
        ix_.file_.lock(LockType::kUnlock, kIndexLockOffset, 1);
      } catch (...) {
      }
      ix_.lock_held_ = false;
    }
  }
  NtxIndex& ix_;
};

NtxIndex::NtxIndex(const std::string& path, Sharing sharing) : path_(path) {
  file_ = OsFile::open(path);
  {
    Guard g(*this, false, true);
    refreshHeader();
  }
  sharing_ = sharing;
}

NtxIndex::~NtxIndex() { OsFile::unmap(hdr_map_, kPageSize); }

// The live header is read with one positioned read; an open that keeps
// looking (a walk looks once per step) maps the header page instead, which
// costs more to set up and tear down than a few reads. The file is at least
// two pages long (checked on open) and never cut below that, so the mapped
// header stays readable.
bool NtxIndex::headerUnchanged() const {
  constexpr uint32_t kLooksBeforeMapping = 64;
  uint8_t live[kExtOffset + 12];
  const uint8_t* h = hdr_map_;
  if (!h && ++header_looks_ >= kLooksBeforeMapping) h = hdr_map_ = file_.mapReadOnly(kPageSize);
  if (!h) {
    if (file_.readAt(live, sizeof live, 0) != sizeof live) return false;
    h = live;
  }
  const uint8_t* ext = h + kExtOffset;
  // The writer count is compared too: a header we write back must carry
  // every other writer's mark.
  return rd16(h + 2) == hdr_.counter && rd32(h + 4) == hdr_.root && rd32(h + 8) == hdr_.free &&
         std::memcmp(ext, "CVN1", 4) == 0 && rd32(ext + 4) == hdr_.serial && rd32(ext + 8) == hdr_.writers &&
         hdr_.ours;
}

// Runs a read operation; when it missed a page after another writer moved
// the header on, it runs again under the lock with a fresh cache.
template <typename Fn>
bool NtxIndex::readOp(Fn&& fn) {
  try {
    Guard g(*this, false);
    return fn();
  } catch (const Restart&) {
  }
  Guard g(*this, false, true);
  return fn();
}

void NtxIndex::damaged(const std::string& what) const { raise(kErrBadIndex, "index " + what, path_); }

void NtxIndex::setSharing(Sharing sharing) {
  if (sharing == sharing_) return;
  flushPages();
  if (sharing_ == Sharing::kShared) {
    Guard g(*this, false);  // one last look at the header before trusting the cache
  }
  sharing_ = sharing;
  file_end_known_ = false;
}

void NtxIndex::flushPages() {
  if (dirty_pages_.empty() && !header_dirty_) return;
  std::sort(dirty_pages_.begin(), dirty_pages_.end());
  dirty_pages_.erase(std::unique(dirty_pages_.begin(), dirty_pages_.end()), dirty_pages_.end());
  for (uint32_t off : dirty_pages_) {
    auto it = cache_.find(off);
    if (it != cache_.end()) file_.writeAt(it->second.get(), kPageSize, off);
  }
  dirty_pages_.clear();
  if (header_dirty_) file_.writeAt(hdr_page_, kPageSize, 0);
  header_dirty_ = false;
}

void NtxIndex::refreshHeader() {
  flushPages();
  uint8_t buf[kPageSize];
  if (file_.readAt(buf, kPageSize, 0) != kPageSize) damaged("header");
  NtxHeader h;
  // Index files only grow while shared (an exclusive zap cuts them), so a
  // size seen before bounds the offsets unless they point beyond it.
  if (size_seen_ == 0 || rd32(buf + 4) >= size_seen_ || rd32(buf + 8) >= size_seen_) size_seen_ = file_.size();
  std::string fault = decodeHeader(buf, size_seen_, h);
  if (!fault.empty()) damaged(fault);
  bool same = h.counter == hdr_.counter && h.root == hdr_.root && h.serial == hdr_.serial && h.free == hdr_.free &&
              h.key_size == hdr_.key_size;
  if (!same) dropCache();
  hdr_ = h;
  std::memcpy(hdr_page_, buf, kPageSize);
}

void NtxIndex::dropCache() {
  flushPages();
  cache_.clear();
  ++epoch_;
}

const uint8_t* NtxIndex::page(uint32_t off) {
  auto it = cache_.find(off);
  if (it != cache_.end()) return it->second.get();
  if (off % kPageSize != 0 || off == 0) damaged("page offset");
  if (optimistic_ && !lock_held_) {
    // A page from disk must come from the same picture as the cached ones.
    file_.lockWait(LockType::kRead, kIndexLockOffset, 1);
    lock_held_ = true;
    if (!headerUnchanged()) throw Restart{};
  }
  // A cursor stepping through the entries will want most pages of the file
  // before long, so its misses read the pages after the one missed too,
  // under the same lock and from the same picture. Pages already cached
  // (perhaps changed and not yet written) and unsound ones are left out.
  constexpr uint32_t kRun = 16;
  std::vector<uint8_t> run(static_cast<size_t>(stepping_ ? kRun : 1) * kPageSize);
  size_t got = file_.readAt(run.data(), run.size(), off);
  if (got < kPageSize) damaged("page beyond end of file");
  if (const char* fault = pageFault(run.data())) damaged(fault);
  const uint8_t* wanted = nullptr;
  for (uint32_t i = 0; (i + 1) * static_cast<size_t>(kPageSize) <= got; ++i) {
    const uint8_t* src = run.data() + static_cast<size_t>(i) * kPageSize;
    uint32_t at = off + i * kPageSize;
    if (i > 0 && (pageFault(src) || cache_.count(at))) continue;
    auto buf = std::make_unique<uint8_t[]>(kPageSize);
    std::memcpy(buf.get(), src, kPageSize);
    if (i == 0) wanted = buf.get();
    cache_.emplace(at, std::move(buf));
  }
  return wanted;
}

// Why a page read from the file cannot be a sound page, or nullptr.
const char* NtxIndex::pageFault(const uint8_t* p) const {
  if (pageCount(p) > hdr_.max_item) return "page key count";
  for (uint32_t i = 0; i <= hdr_.max_item; ++i) {
    uint16_t o = slotOffset(p, i);
    if (o < 2 || o + hdr_.item_size > kPageSize) return "page slot offset";
  }
  return nullptr;
}

uint8_t* NtxIndex::pageForWrite(uint32_t off) { return const_cast<uint8_t*>(page(off)); }

void NtxIndex::writePage(uint32_t off) {
  if (sharing_ == Sharing::kSole) {
    dirty_pages_.push_back(off);
    return;
  }
  file_.writeAt(cache_.at(off).get(), kPageSize, off);
  if (file_end_known_ && off + kPageSize > file_end_) file_end_ = off + kPageSize;
}

void NtxIndex::writeHeader(bool bump) {
  if (bump) {
    hdr_.counter = static_cast<uint16_t>(hdr_.counter + 1);
    hdr_.serial += 1;
  }
  // Keep any bytes of the header we do not own (a foreign writer's
  // extensions) and rewrite only the fields we maintain.
  wr16(hdr_page_ + 2, hdr_.counter);
  wr32(hdr_page_ + 4, hdr_.root);
  wr32(hdr_page_ + 8, hdr_.free);
  std::memcpy(hdr_page_ + kExtOffset, kMagic, 4);
  wr32(hdr_page_ + kExtOffset + 4, hdr_.serial);
  wr32(hdr_page_ + kExtOffset + 8, hdr_.writers);
  hdr_.ours = true;
  if (sharing_ == Sharing::kSole) {
    header_dirty_ = true;
    return;
  }
  file_.writeAt(hdr_page_, kPageSize, 0);
}

uint32_t NtxIndex::allocPage() {
  uint32_t off;
  if (hdr_.free != 0) {
    off = hdr_.free;
    uint8_t b[4];
    auto cached = cache_.find(off);
    if (cached != cache_.end()) std::memcpy(b, cached->second.get(), 4);
    else if (file_.readAt(b, 4, off) != 4) damaged("free list");
    uint32_t next = rd32(b);
    if (next % kPageSize != 0) damaged("free list");
    hdr_.free = next;
  } else {
    if (!file_end_known_) {
      file_end_ = file_.size();
      file_end_known_ = true;
    }
    off = static_cast<uint32_t>(file_end_);
    file_end_ += kPageSize;
  }
  auto buf = std::make_unique<uint8_t[]>(kPageSize);
  std::memset(buf.get(), 0, kPageSize);
  cache_[off] = std::move(buf);
  return off;
}

void NtxIndex::freePage(uint32_t off) {
  uint8_t* p = cache_.at(off).get();
  std::memset(p, 0, kPageSize);
  wr32(p, hdr_.free);
  writePage(off);
  hdr_.free = off;
}

NtxIndex::Node NtxIndex::decode(uint32_t off) {
  const uint8_t* p = page(off);
  Node n;
  uint16_t count = pageCount(p);
  n.items.reserve(count + 1u);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* it = itemAt(p, i);
    n.items.push_back({itemChild(it), itemRecno(it), std::string(itemKey(it), hdr_.key_size)});
  }
  n.right = itemChild(itemAt(p, count));
  return n;
}

void NtxIndex::encode(const Node& n, uint32_t off) {
  uint8_t* p = pageForWrite(off);
  std::memset(p, 0, kPageSize);
  uint8_t* items = layoutPage(p, static_cast<uint32_t>(n.items.size()), hdr_.max_item, hdr_.item_size);
  for (size_t i = 0; i < n.items.size(); ++i)
    putItem(items + i * hdr_.item_size, n.items[i].child, n.items[i].recno, n.items[i].key.data(), hdr_.key_size);
  wr32(items + n.items.size() * hdr_.item_size, n.right);
}

int NtxIndex::comparePair(const uint8_t* item, std::string_view key, uint32_t recno) const {
  int c = std::memcmp(itemKey(item), key.data(), key.size());
  if (c != 0) return c;
  uint32_t r = itemRecno(item);
  return r < recno ? -1 : r > recno ? 1 : 0;
}

// First position on the page whose entry is >= (key, recno); with `prefix`
// only the key's bytes count and the record number is ignored.
uint32_t NtxIndex::lowerBound(const uint8_t* p, std::string_view key, uint32_t recno, bool prefix) const {
  uint32_t lo = 0, hi = pageCount(p);
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    const uint8_t* it = itemAt(p, mid);
    int c = prefix ? std::memcmp(itemKey(it), key.data(), key.size()) : comparePair(it, key, recno);
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Builds the path to the first entry >= target; the top of the stack is left
// at the leaf position (possibly one past its last entry).
bool NtxIndex::descendTo(std::string_view key, uint32_t recno, bool prefix) {
  stack_.clear();
  uint32_t off = hdr_.root;
  while (true) {
    if (stack_.size() > kMaxDepth) damaged("tree depth");
    const uint8_t* p = page(off);
    uint32_t i = lowerBound(p, key, recno, prefix);
    stack_.push_back({off, i});
    uint32_t child = itemChild(itemAt(p, i));
    if (child == 0) break;
    off = child;
  }
  stack_epoch_ = epoch_;
  return settleForward();
}

// The top of the stack may stand past the end of its page: climb to the first
// ancestor whose entry comes next.
bool NtxIndex::settleForward() {
  while (!stack_.empty()) {
    const uint8_t* p = page(stack_.back().page);
    if (stack_.back().idx < pageCount(p)) return loadCurrent();
    stack_.pop_back();
  }
  positioned_ = false;
  return false;
}

bool NtxIndex::settleBackward() {
  while (!stack_.empty()) {
    if (stack_.back().idx > 0) {
      --stack_.back().idx;
      return loadCurrent();
    }
    stack_.pop_back();
  }
  positioned_ = false;
  return false;
}

bool NtxIndex::loadCurrent() {
  const uint8_t* it = itemAt(page(stack_.back().page), stack_.back().idx);
  cur_.key.assign(itemKey(it), hdr_.key_size);
  cur_.recno = itemRecno(it);
  positioned_ = true;
  return true;
}

std::pair<uint32_t, uint32_t> NtxIndex::cursorSlot() const {
  if (!positioned_ || stack_.empty() || stack_epoch_ != epoch_) return {0, 0};
  return {stack_.back().page, stack_.back().idx};
}

uint32_t NtxIndex::leafRecno(uint32_t i) const {
  auto [off, idx] = cursorSlot();
  if (off == 0) return 0;
  auto it = cache_.find(off);
  if (it == cache_.end()) return 0;
  const uint8_t* p = it->second.get();
  if (i >= pageCount(p)) return 0;
  const uint8_t* item = itemAt(p, i);
  return itemChild(item) == 0 ? itemRecno(item) : 0;
}

bool NtxIndex::descendLeftmost(uint32_t off) {
  while (true) {
    if (stack_.size() > kMaxDepth) damaged("tree depth");
    const uint8_t* p = page(off);
    stack_.push_back({off, 0});
    uint32_t child = itemChild(itemAt(p, 0));
    if (child == 0) break;
    off = child;
  }
  return settleForward();
}

bool NtxIndex::descendRightmost(uint32_t off) {
  while (true) {
    if (stack_.size() > kMaxDepth) damaged("tree depth");
    const uint8_t* p = page(off);
    uint16_t n = pageCount(p);
    stack_.push_back({off, n});
    uint32_t child = itemChild(itemAt(p, n));
    if (child == 0) break;
    off = child;
  }
  // Stand on the last entry of the leaf, or climb to the entry before it.
  return settleBackward();
}

bool NtxIndex::stepNext() {
  Level& top = stack_.back();
  uint32_t child = itemChild(itemAt(page(top.page), top.idx + 1));
  top.idx += 1;
  if (child != 0) return descendLeftmost(child);
  return settleForward();
}

bool NtxIndex::stepPrev() {
  Level& top = stack_.back();
  uint32_t child = itemChild(itemAt(page(top.page), top.idx));
  if (child != 0) return descendRightmost(child);
  return settleBackward();
}

// Rebuilds the path to the current pair after the tree changed; true when the
// pair is still there (false: the cursor now stands on its successor).
bool NtxIndex::resync() {
  NtxEntry was = cur_;
  if (!descendTo(was.key, was.recno, false)) return false;
  return cur_.recno == was.recno && cur_.key == was.key;
}

bool NtxIndex::first() {
  return readOp([&] {
    stack_.clear();
    return descendLeftmost(hdr_.root);
  });
}

bool NtxIndex::last() {
  return readOp([&] {
    stack_.clear();
    return descendRightmost(hdr_.root);
  });
}

bool NtxIndex::seekPrefix(std::string_view key) {
  return readOp([&] {
    std::string_view k = key.size() > hdr_.key_size ? key.substr(0, hdr_.key_size) : key;
    return descendTo(k, 0, true);
  });
}

bool NtxIndex::seekPair(std::string_view key, uint32_t recno) {
  return readOp([&] {
    std::string k(key.substr(0, std::min<size_t>(key.size(), hdr_.key_size)));
    k.resize(hdr_.key_size, ' ');
    return descendTo(k, recno, false);
  });
}

bool NtxIndex::next() {
  if (!positioned_) return false;
  Stepping stepping(*this);
  return readOp([&] { return nextLocked(); });
}

bool NtxIndex::nextLocked() {
  if (stack_epoch_ != epoch_ || stack_.empty()) {
    if (!resync()) return positioned_;  // the successor is already current
  }
  return stepNext();
}

bool NtxIndex::prev() {
  if (!positioned_) return false;
  Stepping stepping(*this);
  return readOp([&] { return prevLocked(); });
}

bool NtxIndex::prevLocked() {
  if (stack_epoch_ != epoch_ || stack_.empty()) {
    bool exact = resync();
    if (!exact && !positioned_) {
      // Everything sorts before the old pair: the last entry precedes it.
      stack_.clear();
      return descendRightmost(hdr_.root);
    }
  }
  return stepPrev();
}

// Whether some entry has exactly this key; leaves the cursor as it was.
bool NtxIndex::findKey(std::string_view key) {
  NtxEntry saved = cur_;
  bool saved_positioned = positioned_;
  descendTo(key, 0, true);
  bool hit = positioned_ && std::memcmp(cur_.key.data(), key.data(), key.size()) == 0;
  cur_ = std::move(saved);
  positioned_ = saved_positioned;
  stack_.clear();
  return hit;
}

void NtxIndex::insertInPlace(uint32_t off, uint32_t pos, uint32_t child, uint32_t recno, std::string_view key) {
  uint8_t* p = pageForWrite(off);
  uint16_t n = pageCount(p);
  uint16_t free_slot = slotOffset(p, n + 1u);
  moveSlots(p, pos + 1, pos, n + 1u - pos);
  setSlotOffset(p, pos, free_slot);
  putItem(p + free_slot, child, recno, key.data(), hdr_.key_size);
  wr16(p, static_cast<uint16_t>(n + 1));
}

void NtxIndex::removeInPlace(uint32_t off, uint32_t pos) {
  uint8_t* p = pageForWrite(off);
  uint16_t n = pageCount(p);
  uint16_t gone = slotOffset(p, pos);
  moveSlots(p, pos, pos + 1, n - pos);
  setSlotOffset(p, n, gone);
  std::memset(p + gone, 0, hdr_.item_size);
  wr16(p, static_cast<uint16_t>(n - 1));
}

void NtxIndex::insertAt(std::vector<Level>& path, size_t level, uint32_t child, uint32_t recno,
                        std::string_view key) {
  uint32_t off = path[level].page;
  uint32_t pos = path[level].idx;
  if (pageCount(page(off)) < hdr_.max_item) {
    insertInPlace(off, pos, child, recno, key);
    writePage(off);
    return;
  }
  // Full: split around the middle entry, which moves up with the new left
  // page as its child; the old page keeps the upper half and stays where its
  // parent points.
  Node n = decode(off);
  n.items.insert(n.items.begin() + pos, Node::Item{child, recno, std::string(key)});
  size_t m = n.items.size() / 2;
  Node left;
  left.items.assign(n.items.begin(), n.items.begin() + static_cast<long>(m));
  left.right = n.items[m].child;
  Node::Item up = n.items[m];
  Node rest;
  rest.items.assign(n.items.begin() + static_cast<long>(m) + 1, n.items.end());
  rest.right = n.right;
  uint32_t left_off = allocPage();
  encode(left, left_off);
  writePage(left_off);
  encode(rest, off);
  writePage(off);
  up.child = left_off;
  if (level == 0) {
    uint32_t root = allocPage();
    Node r;
    r.items.push_back(up);
    r.right = off;
    encode(r, root);
    writePage(root);
    hdr_.root = root;
    return;
  }
  insertAt(path, level - 1, up.child, up.recno, up.key);
}

void NtxIndex::insert(std::string_view key, uint32_t recno) {
  Guard g(*this, true);
  ++epoch_;
  if (hdr_.unique && findKey(key)) return;
  std::vector<Level> path;
  uint32_t off = hdr_.root;
  while (true) {
    if (path.size() > kMaxDepth) damaged("tree depth");
    const uint8_t* p = page(off);
    uint32_t i = lowerBound(p, key, recno, false);
    if (i < pageCount(p) && comparePair(itemAt(p, i), key, recno) == 0) return;  // already there
    path.push_back({off, i});
    uint32_t child = itemChild(itemAt(p, i));
    if (child == 0) break;
    off = child;
  }
  insertAt(path, path.size() - 1, 0, recno, key);
  writeHeader(true);
  ++epoch_;
}

bool NtxIndex::remove(std::string_view key, uint32_t recno) {
  Guard g(*this, true);
  ++epoch_;
  std::vector<Level> path;
  uint32_t off = hdr_.root;
  bool found = false;
  while (true) {
    if (path.size() > kMaxDepth) damaged("tree depth");
    const uint8_t* p = page(off);
    uint32_t i = lowerBound(p, key, recno, false);
    path.push_back({off, i});
    if (i < pageCount(p) && comparePair(itemAt(p, i), key, recno) == 0) {
      found = true;
      break;
    }
    uint32_t child = itemChild(itemAt(p, i));
    if (child == 0) break;
    off = child;
  }
  if (!found) return false;
  size_t hit = path.size() - 1;
  uint32_t hit_page = path[hit].page, hit_idx = path[hit].idx;
  uint32_t child = itemChild(itemAt(page(hit_page), hit_idx));
  if (child != 0) {
    // Interior entry: take its in-order predecessor's place, then remove the
    // predecessor from its leaf.
    off = child;
    while (true) {
      if (path.size() > kMaxDepth) damaged("tree depth");
      const uint8_t* p = page(off);
      uint16_t n = pageCount(p);
      path.push_back({off, n});
      uint32_t c = itemChild(itemAt(p, n));
      if (c == 0) break;
      off = c;
    }
    Level& leaf = path.back();
    const uint8_t* lp = page(leaf.page);
    if (pageCount(lp) == 0) damaged("empty leaf");
    leaf.idx = pageCount(lp) - 1u;
    const uint8_t* pred = itemAt(lp, leaf.idx);
    uint8_t* target = const_cast<uint8_t*>(itemAt(pageForWrite(hit_page), hit_idx));
    std::memcpy(target + 4, pred + 4, 4u + hdr_.key_size);
  }
  Level leaf = path.back();
  removeInPlace(leaf.page, leaf.idx);
  writePage(leaf.page);
  if (child != 0) writePage(hit_page);
  rebalance(path, path.size() - 1);
  writeHeader(true);
  ++epoch_;
  return true;
}

void NtxIndex::rebalance(std::vector<Level>& path, size_t level) {
  uint32_t off = path[level].page;
  uint16_t n = pageCount(page(off));
  if (level == 0) {
    uint32_t right = itemChild(itemAt(page(off), n));
    if (n == 0 && right != 0) {
      hdr_.root = right;
      freePage(off);
    }
    return;
  }
  if (n >= hdr_.half_page) return;
  uint32_t parent = path[level - 1].page;
  uint32_t j = path[level - 1].idx;
  const uint8_t* pp = page(parent);
  uint16_t np = pageCount(pp);
  auto childAt = [&](uint32_t i) { return itemChild(itemAt(page(parent), i)); };
  auto setSeparator = [&](uint32_t i, const Node::Item& from) {
    uint8_t* it = const_cast<uint8_t*>(itemAt(pageForWrite(parent), i));
    wr32(it + 4, from.recno);
    std::memcpy(it + 8, from.key.data(), hdr_.key_size);
  };
  auto separatorItem = [&](uint32_t i) {
    const uint8_t* it = itemAt(page(parent), i);
    return Node::Item{0, itemRecno(it), std::string(itemKey(it), hdr_.key_size)};
  };
  if (j > 0) {
    uint32_t sib = childAt(j - 1);
    if (pageCount(page(sib)) > hdr_.half_page) {
      Node s = decode(sib), x = decode(off);
      Node::Item sep = separatorItem(j - 1);
      sep.child = s.right;
      x.items.insert(x.items.begin(), sep);
      Node::Item moved = s.items.back();
      s.items.pop_back();
      s.right = moved.child;
      encode(s, sib);
      writePage(sib);
      encode(x, off);
      writePage(off);
      setSeparator(j - 1, moved);
      writePage(parent);
      return;
    }
  }
  if (j < np) {
    uint32_t sib = childAt(j + 1);
    if (pageCount(page(sib)) > hdr_.half_page) {
      Node s = decode(sib), x = decode(off);
      Node::Item sep = separatorItem(j);
      sep.child = x.right;
      x.items.push_back(sep);
      Node::Item moved = s.items.front();
      s.items.erase(s.items.begin());
      x.right = moved.child;
      encode(s, sib);
      writePage(sib);
      encode(x, off);
      writePage(off);
      setSeparator(j, moved);
      writePage(parent);
      return;
    }
  }
  // Merge with a sibling into the right-hand page of the pair, which its
  // parent pointer keeps; the left page goes to the free list.
  uint32_t sep_idx = j > 0 ? j - 1 : j;
  if (sep_idx >= np) damaged("lone child page");
  uint32_t left_off = childAt(sep_idx);
  uint32_t right_off = childAt(sep_idx + 1);
  Node l = decode(left_off), r = decode(right_off);
  Node::Item sep = separatorItem(sep_idx);
  sep.child = l.right;
  Node merged;
  merged.items = std::move(l.items);
  merged.items.push_back(sep);
  merged.items.insert(merged.items.end(), r.items.begin(), r.items.end());
  merged.right = r.right;
  if (merged.items.size() > hdr_.max_item) damaged("merge overflow");
  encode(merged, right_off);
  writePage(right_off);
  removeInPlace(parent, sep_idx);
  writePage(parent);
  freePage(left_off);
  path[level - 1].idx = sep_idx;
  rebalance(path, level - 1);
}

void NtxIndex::raiseWriterMark(bool sync_now) {
  Guard g(*this, true);
  if (sharing_ != Sharing::kShared) refreshHeader();
  hdr_.writers += 1;
  writeHeader(false);
  flushPages();
  if (sync_now) syncTogether(file_);
}

void NtxIndex::lowerWriterMark() {
  Guard g(*this, true);
  if (sharing_ != Sharing::kShared) refreshHeader();
  if (hdr_.writers > 0) hdr_.writers -= 1;
  writeHeader(false);
  flushPages();
}

void NtxIndex::clearWriterMarks() {
  Guard g(*this, true);
  if (sharing_ != Sharing::kShared) refreshHeader();
  hdr_.writers = 0;
  writeHeader(false);
  flushPages();
}

void NtxIndex::clear() {
  Guard g(*this, true);
  // The file is cut back to header + one empty root page.
  dirty_pages_.clear();
  dropCache();
  auto buf = std::make_unique<uint8_t[]>(kPageSize);
  cache_[kPageSize] = std::move(buf);
  encode(Node{}, kPageSize);
  writePage(kPageSize);
  hdr_.root = kPageSize;
  hdr_.free = 0;
  writeHeader(true);
  flushPages();
  file_.truncate(2 * kPageSize);
  size_seen_ = 0;
  file_end_known_ = false;
  positioned_ = false;
  stack_.clear();
  ++epoch_;
}

void NtxIndex::sync() {
  flushPages();
  file_.sync();
}

std::string NtxIndex::walk(const std::function<void(std::string_view, uint32_t)>& visit) {
  try {
    flushPages();
    Guard g(*this, false, true);
    refreshHeader();
    dropCache();
    std::unordered_map<uint32_t, bool> seen;
    int leaf_depth = -1;
    std::string last_key;
    uint32_t last_recno = 0;
    bool have_last = false;
    std::string fault;
    std::function<void(uint32_t, int)> rec = [&](uint32_t off, int depth) {
      if (!fault.empty()) return;
      if (depth > static_cast<int>(kMaxDepth)) {
        fault = "tree too deep";
        return;
      }
      if (seen.count(off)) {
        fault = "page reached twice";
        return;
      }
      seen[off] = true;
      const uint8_t* p = page(off);
      uint16_t n = pageCount(p);
      if (off != hdr_.root && n < hdr_.half_page) {
        fault = "page below half fill";
        return;
      }
      bool leaf = itemChild(itemAt(p, 0)) == 0;
      for (uint32_t i = 0; i <= n; ++i) {
        const uint8_t* it = itemAt(page(off), i);
        uint32_t child = itemChild(it);
        if ((child == 0) != leaf) {
          fault = "mixed leaf and interior entries";
          return;
        }
        if (leaf && leaf_depth < 0) leaf_depth = depth;
        if (leaf && depth != leaf_depth) {
          fault = "leaves at different depths";
          return;
        }
        if (child != 0) rec(child, depth + 1);
        if (!fault.empty()) return;
        if (i == n) break;
        it = itemAt(page(off), i);
        std::string_view key(itemKey(it), hdr_.key_size);
        uint32_t recno = itemRecno(it);
        if (have_last) {
          int c = std::memcmp(last_key.data(), key.data(), hdr_.key_size);
          if (c > 0 || (c == 0 && last_recno >= recno)) {
            fault = "entries out of order";
            return;
          }
        }
        last_key.assign(key);
        last_recno = recno;
        have_last = true;
        visit(key, recno);
      }
    };
    rec(hdr_.root, 0);
    return fault;
  } catch (const std::exception& e) {
    return e.what();
  }
}

void writeNtx(const std::string& path, const std::string& expression, bool unique, size_t key_size,
              const std::vector<char>& keys, const std::vector<uint32_t>& recnos, bool sync) {
  NtxHeader h;
  h.key_size = static_cast<uint16_t>(key_size);
  h.item_size = static_cast<uint16_t>(key_size + 8);
  h.max_item = maxItemFor(key_size);
  h.half_page = h.max_item / 2;
  h.expression = expression;
  h.unique = unique;
  h.ours = true;
  const uint32_t max_item = h.max_item;
  std::string tmp = path + "." + uniqueSuffix() + ".tmp";
  OsFile f = OsFile::open(tmp, true);
  try {
    std::vector<uint8_t> out;
    uint32_t next_off = kPageSize;
    auto emitPage = [&](const uint32_t* entries, uint32_t count, const uint32_t* children) {
      size_t at = out.size();
      out.resize(at + kPageSize, 0);
      uint8_t* items = layoutPage(out.data() + at, count, max_item, h.item_size);
      for (uint32_t i = 0; i < count; ++i)
        putItem(items + i * h.item_size, children ? children[i] : 0, recnos[entries[i]],
                keys.data() + static_cast<size_t>(entries[i]) * key_size, key_size);
      wr32(items + count * h.item_size, children ? children[count] : 0);
      uint32_t off = next_off;
      next_off += kPageSize;
      if (out.size() >= 256 * kPageSize) {
        f.writeAt(out.data(), out.size(), off + kPageSize - out.size());
        out.clear();
      }
      return off;
    };
    std::vector<uint32_t> items(recnos.size());
    for (uint32_t i = 0; i < items.size(); ++i) items[i] = i;
    std::vector<uint32_t> children;  // empty on the leaf level
    while (true) {
      uint32_t m = static_cast<uint32_t>(items.size());
      if (m <= max_item) {
        h.root = emitPage(items.data(), m, children.empty() ? nullptr : children.data());
        break;
      }
      // k pages separated by k-1 promoted entries, keys spread evenly so every
      // page holds at least half_page.
      uint32_t k = (m + 1 + max_item) / (max_item + 1);
      uint32_t spread = m - (k - 1);
      uint32_t each = spread / k, extra = spread % k;
      std::vector<uint32_t> up_items, up_children;
      uint32_t pos = 0;
      for (uint32_t pg = 0; pg < k; ++pg) {
        uint32_t t = each + (pg < extra ? 1 : 0);
        up_children.push_back(
            emitPage(items.data() + pos, t, children.empty() ? nullptr : children.data() + pos));
        pos += t;
        if (pg + 1 < k) {
          up_items.push_back(items[pos]);
          ++pos;
        }
      }
      items = std::move(up_items);
      children = std::move(up_children);
    }
    if (!out.empty()) f.writeAt(out.data(), out.size(), next_off - out.size());
    uint8_t hp[kPageSize];
    encodeHeader(h, hp);
    f.writeAt(hp, kPageSize, 0);
    if (sync) f.sync();
    f.close();
    renameFile(tmp, path);
  } catch (...) {
    f.close();
    removeFile(tmp);
    throw;
  }
}

}  // namespace datastore::engine
