#include "datastore/engine/table_impl.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <numeric>

#include "datastore/engine/commit_log.h"
#include "datastore/engine/errors.h"
#include "datastore/engine/field_codec.h"
#include "datastore/engine/group_sync.h"
#include "datastore/engine/lock_scheme.h"
#include "datastore/engine/lock_wait.h"
#include "datastore/engine/per_file.h"
#include "datastore/engine/settings.h"
#include "platform/files.h"
#include "process/text.h"

namespace datastore::engine {

namespace {

std::string tagOf(const std::string& path) { return process::upperAscii(platform::fileStem(path)); }

// The threads of this process take turns on this before they compete for a
// table's append lock: the lock excludes other processes too, but a thread
// that finds it taken can only poll, while a turn queues without sleeping.
struct AppendTurn {
  std::mutex mutex;
};

// How long an append waits for another append to finish.
constexpr int kAppendLockTries = 400;
constexpr double kAppendLockPause = 0.005;

// How long an exclusive open waits while a backup or restore holds the
// directory's write guard.
constexpr int kExclusiveShareTries = 20;
constexpr double kExclusiveSharePause = 0.1;

}  // namespace

std::string resolvePath(const std::string& path, const char* ext) {
  std::string p = path;
  std::string name = platform::fileNamePart(p);
  if (name.find('.') == std::string::npos) p += ext;
  if (name.size() == path.size()) {
    std::string dir = defaultDirectory();
    if (!dir.empty()) p = dir + (platform::isPathSeparator(dir.back()) ? "" : "/") + p;
  }
  return p;
}

TableImpl::TableImpl(const std::string& path, OpenMode mode) : path_(resolvePath(path, ".dbf")), mode_(mode) {
  dbf_ = OsFile::open(path_);
  bool ok = mode == OpenMode::kShared ? dbf_.lock(LockType::kRead, kOpenModeOffset, 1)
                                      : dbf_.lock(LockType::kWrite, kOpenModeOffset, 1);
  if (!ok) raise(kErrInUse, mode == OpenMode::kShared ? "open shared" : "open exclusive", path_);
  write_share_.bind(guardKey(platform::directoryPart(path_)));
  if (mode == OpenMode::kExclusive) {
    bool got = write_share_.take();
    for (int i = 1; i < kExclusiveShareTries && !got; ++i) {
      sleepSeconds(kExclusiveSharePause);
      got = write_share_.take();
    }
    if (!got) raise(kErrInUse, "open exclusive", path_);
  }
  // Whoever needs the table alone may copy or inspect its indexes: marks this
  // process merely keeps raised are lowered first.
  if (mode == OpenMode::kExclusive) lowerIdleWriterMarks(0);
  // An exclusive open may pack, zap or replace the table: the commit log must
  // not name it any more afterwards.
  if (mode == OpenMode::kExclusive) replayBeforeExclusiveUse(path_);
  dbf_id_ = dbf_.id();
  layout_ = readLayout(dbf_);
  count_ = reconcileCount(layout_, dbf_.size());
  rec_.assign(layout_.record_len, ' ');
  orig_ = rec_;
  goTop();
}

TableImpl::~TableImpl() {
  if (!closed_) close(true);
}

void TableImpl::close(bool quiet) {
  if (closed_) return;
  std::exception_ptr first;
  try {
    flush();
    if (touched_) commit();
  } catch (...) {
    broken_ = true;
    first = std::current_exception();
  }
  std::exception_ptr index_error = releaseIndexes();
  if (!first) first = index_error;
  window_.drop();
  dbf_.close();  // releases every lock of this open
  write_share_.release();
  closed_ = true;
  if (first && !quiet) std::rethrow_exception(first);
}

uint64_t TableImpl::recordOffset(uint32_t recno) const {
  return layout_.header_len + static_cast<uint64_t>(recno - 1) * layout_.record_len;
}

bool TableImpl::readRecord(uint32_t recno) {
  if (recno < 1) return false;
  if (window_.read(dbf_, rec_.data(), rec_.size(), recordOffset(recno)) != rec_.size()) return false;
  orig_ = rec_;
  recno_ = recno;
  eof_ = false;
  return true;
}

void TableImpl::setEof() {
  rec_.assign(layout_.record_len, ' ');
  orig_ = rec_;
  recno_ = count_ + 1;
  eof_ = true;
}

bool TableImpl::visible() const { return !deletedHidden() || rec_[0] != kDeletedMark; }

NtxIndex* TableImpl::active() { return order_ > 0 ? indexes_[static_cast<size_t>(order_ - 1)].ntx.get() : nullptr; }

uint32_t TableImpl::recCount() {
  if (mode_ == OpenMode::kShared && !file_locked_) {
    uint32_t c = readCount(dbf_);
    if (c != count_) {
      layout_.count = c;
      count_ = reconcileCount(layout_, dbf_.size());
    }
  }
  return count_;
}

// --- navigation ---------------------------------------------------------------

void TableImpl::naturalForward(uint32_t from) {
  for (uint32_t r = from;; ++r) {
    if (r > count_ && r > recCount()) break;
    if (!readRecord(r)) break;
    if (visible()) return;
  }
  setEof();
}

void TableImpl::naturalBackward(uint32_t from) {
  for (uint32_t r = from; r >= 1; --r) {
    if (readRecord(r) && visible()) return;
  }
  bof_ = true;
  naturalForward(1);
}

// Steps the cursor and makes sure it moved on in key order: a damaged tree
// must end in the engine error, never in an endless loop.
bool TableImpl::stepIndex(NtxIndex& ix, bool forward) {
  NtxEntry before = ix.current();
  if (!(forward ? ix.next() : ix.prev())) return false;
  const NtxEntry& now = ix.current();
  int c = now.key.compare(before.key);
  bool moved = forward ? (c > 0 || (c == 0 && now.recno > before.recno)) : (c < 0 || (c == 0 && now.recno < before.recno));
  if (!moved) raise(kErrBadIndex, "index out of order", ix.path());
  return true;
}

bool TableImpl::entryVisible(uint32_t r) {
  return r >= 1 && (r <= count_ || r <= recCount()) && readRecord(r) && visible();
}

void TableImpl::scan(const std::function<void(const RecordView&)>& visit) {
  if (closed_) raise(kErrClosed, "scan", path_);
  flush();
  const uint32_t total = recCount();
  const size_t rl = layout_.record_len;
  const size_t chunk = std::max<size_t>(1, (1 << 20) / rl);
  const bool hide_deleted = deletedHidden();
  std::string block;
  for (uint32_t r = 1; r <= total;) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(chunk, total - r + 1));
    block.resize(n * rl);
    size_t got = dbf_.readAt(block.data(), block.size(), recordOffset(r)) / rl;
    for (uint32_t i = 0; i < got; ++i) {
      std::string_view bytes(block.data() + i * rl, rl);
      if (hide_deleted && bytes[0] == kDeletedMark) continue;
      visit(RecordView(*this, r + i, bytes));
    }
    if (got < n) break;
    r += n;
  }
}

// A walk in index order jumps about the table file; asking for the records a
// few entries ahead lets their memory fetches overlap instead of queueing.
void TableImpl::prefetchAhead(const NtxIndex& ix) {
  constexpr uint32_t kAhead = 8;
  auto [page, idx] = ix.cursorSlot();
  if (page == 0) return;
  uint32_t i = (page == prefetched_.first && prefetched_.second > idx) ? prefetched_.second : idx + 1;
  for (; i <= idx + kAhead; ++i) {
    uint32_t r = ix.leafRecno(i);
    if (r == 0) break;
    window_.prefetch(recordOffset(r), layout_.record_len);
  }
  prefetched_ = {page, i};
}

// Moves the index cursor forward to the first entry whose record is visible.
bool TableImpl::settleIndexForward(NtxIndex& ix) {
  if (ix.positioned()) {
    do {
      prefetchAhead(ix);
      if (entryVisible(ix.current().recno)) return true;
    } while (stepIndex(ix, true));
  }
  setEof();
  return false;
}

bool TableImpl::settleIndexBackward(NtxIndex& ix) {
  if (ix.positioned()) {
    do {
      if (entryVisible(ix.current().recno)) return true;
    } while (stepIndex(ix, false));
  }
  return false;
}

void TableImpl::goTop() {
  flush();
  bof_ = false;
  found_ = false;
  if (NtxIndex* ix = active()) {
    ix->first();
    settleIndexForward(*ix);
  } else {
    naturalForward(1);
  }
  if (eof_) bof_ = true;
}

void TableImpl::goBottom() {
  flush();
  bof_ = false;
  found_ = false;
  if (NtxIndex* ix = active()) {
    ix->last();
    if (!settleIndexBackward(*ix)) setEof();
  } else {
    recCount();
    uint32_t r = count_;
    while (r >= 1 && !(readRecord(r) && visible())) --r;
    if (r < 1) setEof();
  }
  if (eof_) bof_ = true;
}

void TableImpl::goTo(uint32_t recno) {
  flush();
  bof_ = false;
  found_ = false;
  if (recno >= 1 && (recno <= count_ || recno <= recCount()) && readRecord(recno)) {
    if (NtxIndex* ix = active()) {
      std::string key;
      indexes_[static_cast<size_t>(order_ - 1)].expr->build(rec_.data(), key);
      ix->seekPair(key, recno);
    }
    return;
  }
  setEof();
}

void TableImpl::skip(int n) {
  flush();
  if (n == 0) {
    if (!eof_) readRecord(recno_);
    return;
  }
  NtxIndex* ix = active();
  for (int step = 0; step < std::abs(n); ++step) {
    bof_ = false;
    if (n > 0) {
      if (eof_) return;
      if (ix) {
        // The cursor stands on our own entry unless the record was reached
        // without the index; then find the entry by the record's key.
        bool on_own = ix->positioned() && ix->current().recno == recno_;
        if (!on_own) {
          std::string key;
          indexes_[static_cast<size_t>(order_ - 1)].expr->build(orig_.data(), key);
          ix->seekPair(key, recno_);
          on_own = ix->positioned() && ix->current().recno == recno_;
        }
        // Not found: the cursor already stands on the entry after ours.
        if (on_own && !stepIndex(*ix, true)) {
          setEof();
          continue;
        }
        settleIndexForward(*ix);
      } else {
        naturalForward(recno_ + 1);
      }
    } else {
      if (ix) {
        bool moved;
        if (eof_) {
          ix->last();
          moved = settleIndexBackward(*ix);
        } else {
          if (!(ix->positioned() && ix->current().recno == recno_)) {
            std::string key;
            indexes_[static_cast<size_t>(order_ - 1)].expr->build(orig_.data(), key);
            ix->seekPair(key, recno_);
          }
          // From our entry (or the one after it) one step back.
          if (ix->positioned()) moved = stepIndex(*ix, false) && settleIndexBackward(*ix);
          else moved = ix->last() && settleIndexBackward(*ix);
        }
        if (!moved) {
          ix->first();
          settleIndexForward(*ix);
          bof_ = true;
          return;
        }
      } else {
        if (eof_) {
          recCount();
          naturalBackward(count_);
          if (bof_) return;
        } else {
          naturalBackward(recno_ - 1);
          if (bof_) return;
        }
      }
    }
  }
}

bool TableImpl::seek(std::string_view key, bool soft) {
  flush();
  NtxIndex* ix = active();
  if (!ix) raise(kErrNoOrder, "seek without an active order", path_);
  bof_ = false;
  if (key.size() > ix->keySize()) key = key.substr(0, ix->keySize());
  ix->seekPrefix(key);
  while (ix->positioned()) {
    const NtxEntry& e = ix->current();
    bool match = std::memcmp(e.key.data(), key.data(), key.size()) == 0;
    if (!match && !soft) break;
    uint32_t r = e.recno;
    if (entryVisible(r)) {
      found_ = match;
      return found_;
    }
    if (!stepIndex(*ix, true)) break;
  }
  found_ = false;
  setEof();
  return false;
}

// --- field access ---------------------------------------------------------------

size_t TableImpl::fieldIndex(std::string_view name) const {
  size_t idx = findField(name);
  if (idx == kNoField) raise(kErrNoField, "field " + std::string(name), path_);
  return idx;
}

size_t TableImpl::findField(std::string_view name) const {
  for (size_t i = 0; i < layout_.fields.size(); ++i) {
    const std::string& f = layout_.fields[i].name;
    if (f.size() == name.size()) {
      bool same = true;
      for (size_t k = 0; k < f.size() && same; ++k) {
        char c = name[k];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        same = c == f[k];
      }
      if (same) return i;
    }
  }
  return kNoField;
}

std::string_view TableImpl::rawAt(size_t idx) const {
  return std::string_view(rec_).substr(1 + layout_.offsets[idx], static_cast<size_t>(layout_.fields[idx].len));
}

void TableImpl::checkWritable(const char* what) {
  if (closed_) raise(kErrClosed, what, path_);
  if (eof_) raise(kErrNotLocked, std::string(what) + " at end of file", path_);
  if (mode_ == OpenMode::kExclusive || file_locked_ || held_record_ == recno_) return;
  raise(kErrNotLocked, what, path_);
}

void TableImpl::putAt(size_t idx, std::string_view bytes) {
  std::memcpy(rec_.data() + 1 + layout_.offsets[idx], bytes.data(), static_cast<size_t>(layout_.fields[idx].len));
  dirty_ = true;
}

// --- writes ---------------------------------------------------------------------

// Before the first change of this open reaches the table, every open index is
// marked as having an unfinished writer; a crash from here on is seen by the
// start-up check.
void TableImpl::raiseWriterMarks() {
  for (auto& ix : indexes_) {
    if (!ix.writer_mark) {
      ix.mark = joinWriterMark(*ix.ntx, syncOnCommit());
      ix.writer_mark = true;
    }
  }
}

// A clean close lowers the mark (or leaves it to the book); after a failed
// write it stays raised for the start-up check.
void TableImpl::releaseWriterMark(OpenIndex& ix) {
  if (!ix.writer_mark) return;
  ix.writer_mark = false;
  if (ix.mark.shared) leaveWriterMark(ix.mark, !broken_);
  else if (!broken_) ix.ntx->lowerWriterMark();
}

void TableImpl::updateIndexes() {
  std::string old_key, new_key;
  for (auto& ix : indexes_) {
    ix.expr->build(rec_.data(), new_key);
    if (appended_) {
      ix.ntx->insert(new_key, recno_);
      continue;
    }
    ix.expr->build(orig_.data(), old_key);
    if (old_key == new_key) continue;
    ix.ntx->remove(old_key, recno_);
    ix.ntx->insert(new_key, recno_);
  }
}

void TableImpl::flush() {
  if (!dirty_) return;
  try {
    raiseWriterMarks();
    if (hidden_.count(recno_) || (appended_ && rec_[0] != kDeletedMark)) {
      // A kill can cut a write short at a page boundary. A new record's
      // content therefore goes first still marked deleted and its mark after,
      // as a byte of its own: a cut write leaves nothing visible half-filled.
      std::string stored = rec_;
      stored[0] = kDeletedMark;
      dbf_.writeAt(stored.data(), stored.size(), recordOffset(recno_));
      if (!hidden_.count(recno_)) dbf_.writeAt(rec_.data(), 1, recordOffset(recno_));
    } else {
      dbf_.writeAt(rec_.data(), rec_.size(), recordOffset(recno_));
    }
    touched_ = true;
    updateIndexes();
  } catch (...) {
    broken_ = true;
    throw;
  }
  // Keep the active order's cursor on this record's (possibly new) entry.
  if (NtxIndex* ix = active()) {
    std::string key;
    indexes_[static_cast<size_t>(order_ - 1)].expr->build(rec_.data(), key);
    if (!(ix->positioned() && ix->current().recno == recno_ && ix->current().key == key)) ix->seekPair(key, recno_);
  }
  orig_ = rec_;
  dirty_ = false;
  appended_ = false;
}

void TableImpl::releaseRecordLock() {
  if (held_record_ != 0 && !file_locked_) dbf_.lock(LockType::kUnlock, kLockBase + held_record_, 1);
  held_record_ = 0;
}

void TableImpl::releaseIdleShare() {
  if (mode_ == OpenMode::kShared && held_record_ == 0 && !file_locked_) write_share_.release();
}

bool TableImpl::append() {
  if (closed_) raise(kErrClosed, "append", path_);
  flush();
  bool shared = mode_ == OpenMode::kShared && !file_locked_;
  // The turn is declared after what owns its mutex, so it unlocks before
  // the last reference to that mutex may go.
  std::shared_ptr<AppendTurn> append_turn;
  std::unique_lock<std::mutex> turn;
  if (shared) {
    // An append waits for a backup of the directory as it waits for another
    // append: within the same budget.
    if (!retryLock([&] { return write_share_.take(); }, kAppendLockTries, kAppendLockPause)) return false;
    append_turn = sharedPerFile<AppendTurn>(dbf_id_);
    turn = std::unique_lock(append_turn->mutex);
    bool got = retryLock([&] { return dbf_.lock(LockType::kWrite, kLockBase, 1); }, kAppendLockTries, kAppendLockPause);
    if (!got) {
      releaseIdleShare();
      return false;
    }
  }
  struct AppendLock {
    TableImpl& t;
    bool held;
    ~AppendLock() {
      if (held) {
        try {
          t.dbf_.lock(LockType::kUnlock, kLockBase, 1);
        } catch (...) {
        }
      }
    }
  } guard{*this, shared};
  uint32_t n = count_;
  if (shared) {
    layout_.count = readCount(dbf_);
    n = reconcileCount(layout_, dbf_.size());
  }
  uint32_t recno = n + 1;
  if (shared) {
    releaseRecordLock();
    if (!dbf_.lock(LockType::kWrite, kLockBase + recno, 1)) {
      releaseIdleShare();
      return false;
    }
    held_record_ = recno;
  }
  try {
    raiseWriterMarks();
    // The record reaches the disk still marked deleted: until its first flush
    // it is invisible, and a crash before that leaves nothing visible behind.
    std::string block(layout_.record_len + 1, ' ');
    block[0] = kDeletedMark;
    block.back() = kEndOfFile;
    dbf_.writeAt(block.data(), block.size(), recordOffset(recno));
    writeCountAndDate(dbf_, recno);
  } catch (...) {
    broken_ = true;
    throw;
  }
  layout_.count = recno;
  count_ = recno;
  touched_ = true;
  rec_.assign(layout_.record_len, ' ');
  orig_ = rec_;
  recno_ = recno;
  eof_ = bof_ = found_ = false;
  appended_ = true;
  dirty_ = true;
  return true;
}

bool TableImpl::lockRecord() {
  if (closed_) raise(kErrClosed, "lock record", path_);
  flush();
  if (eof_) return false;
  if (mode_ == OpenMode::kExclusive || file_locked_) return true;
  if (held_record_ == recno_) {
    readRecord(recno_);
    return true;
  }
  if (!write_share_.take()) return false;
  releaseRecordLock();
  if (!dbf_.lock(LockType::kWrite, kLockBase + recno_, 1)) {
    releaseIdleShare();
    return false;
  }
  held_record_ = recno_;
  readRecord(recno_);  // another open may have written it before we locked
  return true;
}

void TableImpl::applySharing() {
  NtxIndex::Sharing s = mode_ == OpenMode::kExclusive ? NtxIndex::Sharing::kSole
                        : file_locked_                 ? NtxIndex::Sharing::kWritersExcluded
                                                       : NtxIndex::Sharing::kShared;
  for (auto& ix : indexes_) ix.ntx->setSharing(s);
}

bool TableImpl::lockFile() {
  if (closed_) raise(kErrClosed, "lock file", path_);
  flush();
  if (mode_ == OpenMode::kExclusive || file_locked_) return true;
  if (!write_share_.take()) return false;
  releaseRecordLock();
  if (!dbf_.lock(LockType::kWrite, kLockBase, kFileLockLength)) {
    releaseIdleShare();
    return false;
  }
  // The count is read again while the lock excludes every other writer and
  // before the flag stops recCount() from looking: appends by other opens
  // made since this open last looked must not be overwritten.
  recCount();
  file_locked_ = true;
  applySharing();
  if (!eof_) readRecord(recno_);
  return true;
}

void TableImpl::unlock() {
  if (closed_) return;
  flush();
  if (file_locked_) {
    dbf_.lock(LockType::kUnlock, kLockBase, kFileLockLength);
    file_locked_ = false;
    held_record_ = 0;
    applySharing();
  }
  releaseRecordLock();
  releaseIdleShare();
}

void TableImpl::commit() { commitTo(syncOnCommit()); }

void TableImpl::commitToSystem() { commitTo(false); }

void TableImpl::commitTo(bool device) {
  if (closed_) raise(kErrClosed, "commit", path_);
  flush();
  for (auto& ix : indexes_) ix.ntx->flushPages();
  if (touched_) {
    // Only the date: another open may have appended, so the count we know
    // must not be written back.
    uint8_t stamp[3];
    int y, m, d;
    localToday(y, m, d);
    stamp[0] = static_cast<uint8_t>(y - 1900);
    stamp[1] = static_cast<uint8_t>(m);
    stamp[2] = static_cast<uint8_t>(d);
    dbf_.writeAt(stamp, 3, 1);
    if (device) syncTogether(dbf_);
    touched_ = false;
  }
}

bool TableImpl::appendHidden() {
  if (!append()) return false;
  hidden_.insert(recno_);
  return true;
}

void TableImpl::setDeletedAt(uint32_t recno, bool deleted) {
  if (closed_) raise(kErrClosed, "mark record", path_);
  if (recno < 1 || recno > recCount()) raise(kErrIo, "mark record beyond the table", path_);
  const char mark = deleted ? kDeletedMark : kLiveMark;
  try {
    dbf_.writeAt(&mark, 1, recordOffset(recno));
  } catch (...) {
    broken_ = true;
    throw;
  }
  hidden_.erase(recno);
  touched_ = true;
  if (!eof_ && recno_ == recno) {
    rec_[0] = mark;
    orig_[0] = mark;
  }
}

void TableImpl::flushHidden() {
  if (closed_) raise(kErrClosed, "flush", path_);
  if (dirty_ && hidden_.count(recno_)) flush();
  for (auto& ix : indexes_) ix.ntx->flushPages();
}

void TableImpl::dropChange(uint32_t recno) {
  if (closed_ || eof_ || recno_ != recno || !dirty_ || appended_) return;
  rec_ = orig_;
  dirty_ = false;
}

std::string TableImpl::recordBytes(uint32_t recno) const {
  std::string bytes(layout_.record_len, ' ');
  if (dbf_.readAt(bytes.data(), bytes.size(), recordOffset(recno)) != bytes.size())
    raise(kErrIo, "read record", path_);
  return bytes;
}

void TableImpl::setDeleted(bool deleted) {
  if (eof_) return;
  checkWritable(deleted ? "delete" : "recall");
  rec_[0] = deleted ? kDeletedMark : kLiveMark;
  dirty_ = true;
}

void TableImpl::requireExclusive(const char* what) const {
  if (mode_ != OpenMode::kExclusive) raise(kErrNeedsExclusive, what, path_);
}

// --- indexes --------------------------------------------------------------------

void TableImpl::openIndex(const std::string& path) {
  if (closed_) raise(kErrClosed, "open index", path_);
  flush();
  OpenIndex ix;
  ix.path = resolvePath(path, ".ntx");
  ix.tag = tagOf(ix.path);
  ix.ntx = std::make_unique<NtxIndex>(ix.path, NtxIndex::Sharing::kShared);
  ix.ntx->setCacheLimit(indexCacheLimit());
  ix.expr = std::make_unique<KeyExpr>(ix.ntx->header().expression, layout_.fields, ix.path);
  if (ix.expr->length() != ix.ntx->keySize()) raise(kErrBadIndex, "key length differs from its expression", ix.path);
  indexes_.push_back(std::move(ix));
  applySharing();
  if (order_ == 0) setOrder(1);
}

void TableImpl::closeIndexes() {
  flush();
  std::exception_ptr first = releaseIndexes();
  order_ = 0;
  if (first) std::rethrow_exception(first);
}

// A clean release writes each index's pages and lowers its writer mark; a
// table left suspect by a failed write keeps the marks raised, so the next
// start-up check walks those indexes.
std::exception_ptr TableImpl::releaseIndexes() {
  std::exception_ptr first;
  for (auto& ix : indexes_) {
    // A rebuild that failed between dropping the old file and opening the
    // new one leaves no index open.
    if (!ix.ntx) continue;
    try {
      ix.ntx->flushPages();
      releaseWriterMark(ix);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  indexes_.clear();
  return first;
}

void TableImpl::setOrder(int pos) {
  if (pos < 0 || pos > static_cast<int>(indexes_.size())) raise(kErrNoOrder, "set order", path_);
  flush();
  order_ = pos;
  if (pos > 0 && !eof_) {
    std::string key;
    indexes_[static_cast<size_t>(pos - 1)].expr->build(orig_.data(), key);
    indexes_[static_cast<size_t>(pos - 1)].ntx->seekPair(key, recno_);
  }
}

void TableImpl::buildKeys(const KeyExpr& expr, bool unique, const ProgressFn& progress, std::vector<char>& keys,
                          std::vector<uint32_t>& recnos) {
  uint32_t total = recCount();
  size_t ks = expr.length();
  std::vector<char> all(static_cast<size_t>(total) * ks);
  std::string key;
  const size_t chunk_records = std::max<size_t>(1, (1 << 20) / layout_.record_len);
  std::string buf;
  for (uint32_t r = 1; r <= total;) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(chunk_records, total - r + 1));
    buf.resize(static_cast<size_t>(n) * layout_.record_len);
    size_t got = dbf_.readAt(buf.data(), buf.size(), recordOffset(r));
    if (got != buf.size()) raise(kErrIo, "read records", path_);
    for (uint32_t i = 0; i < n; ++i) {
      expr.build(buf.data() + static_cast<size_t>(i) * layout_.record_len, key);
      std::memcpy(all.data() + static_cast<size_t>(r - 1 + i) * ks, key.data(), ks);
      if (progress) progress(r + i, total);
    }
    r += n;
  }
  std::vector<uint32_t> order(total);
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    int c = std::memcmp(all.data() + static_cast<size_t>(a) * ks, all.data() + static_cast<size_t>(b) * ks, ks);
    return c < 0 || (c == 0 && a < b);
  });
  keys.clear();
  recnos.clear();
  keys.reserve(all.size());
  recnos.reserve(total);
  for (size_t i = 0; i < order.size(); ++i) {
    const char* k = all.data() + static_cast<size_t>(order[i]) * ks;
    if (unique && !recnos.empty() && std::memcmp(keys.data() + keys.size() - ks, k, ks) == 0) continue;
    keys.insert(keys.end(), k, k + ks);
    recnos.push_back(order[i] + 1);
  }
}

void TableImpl::createIndex(const std::string& path, const std::string& expression, bool unique,
                            const ProgressFn& progress) {
  if (closed_) raise(kErrClosed, "create index", path_);
  flush();
  std::string full = resolvePath(path, ".ntx");
  KeyExpr expr(expression, layout_.fields, full);
  bool took_lock = false;
  if (mode_ == OpenMode::kShared && !file_locked_) {
    if (!lockFile()) raise(kErrInUse, "create index needs the file lock", path_);
    took_lock = true;
  }
  struct Unlock {
    TableImpl& t;
    bool on;
    ~Unlock() {
      if (on) {
        try {
          t.unlock();
        } catch (...) {
        }
      }
    }
  } unlock_guard{*this, took_lock};
  std::vector<char> keys;
  std::vector<uint32_t> recnos;
  buildKeys(expr, unique, progress, keys, recnos);
  // An index of this open under the same file is replaced.
  for (size_t i = 0; i < indexes_.size(); ++i) {
    if (indexes_[i].path == full) {
      indexes_.erase(indexes_.begin() + static_cast<long>(i));
      if (order_ == static_cast<int>(i) + 1) order_ = 0;
      else if (order_ > static_cast<int>(i) + 1) --order_;
      break;
    }
  }
  writeNtx(full, expression, unique, expr.length(), keys, recnos, syncOnCommit());
  openIndex(full);
  setOrder(static_cast<int>(indexes_.size()));
}

void TableImpl::rebuildIndex(OpenIndex& ix) {
  std::vector<char> keys;
  std::vector<uint32_t> recnos;
  bool unique = ix.ntx->unique();
  std::string expression = ix.ntx->header().expression;
  buildKeys(*ix.expr, unique, {}, keys, recnos);
  releaseWriterMark(ix);  // the file it was raised on is replaced
  dropIdleWriterMark(ix.ntx->fileId());
  ix.ntx.reset();
  try {
    writeNtx(ix.path, expression, unique, ix.expr->length(), keys, recnos, syncOnCommit());
    ix.ntx = std::make_unique<NtxIndex>(ix.path, NtxIndex::Sharing::kShared);
  } catch (...) {
    // Without this index file the open can only end (the caller's loop over
    // the indexes ends with the throw).
    close(true);
    throw;
  }
  ix.ntx->setCacheLimit(indexCacheLimit());
  applySharing();
}

}  // namespace datastore::engine
