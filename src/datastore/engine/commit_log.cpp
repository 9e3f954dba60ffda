#include "datastore/engine/commit_log.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

#include "datastore/engine/dbf_header.h"
#include "datastore/engine/errors.h"
#include "datastore/engine/group_sync.h"
#include "datastore/engine/lock_scheme.h"
#include "datastore/engine/per_file.h"
#include "datastore/engine/table_impl.h"
#include "platform/files.h"

namespace datastore::engine {

namespace {

constexpr uint32_t kRecordMagic = 0x31575643;  // "CVW1"
constexpr size_t kRecordHead = 16;            // magic, body length, checksum

std::atomic<uint64_t> g_log_limit{4u << 20};

// The threads of this process that use one log: the reader gate and the
// writers between their record and their reveal, which a replay waits out.
struct LogUsers {
  std::mutex mutex;  // guards every field
  std::condition_variable changed;
  int readers = 0;
  bool writer = false;  // a reveal or a replay holds the gate
  int writers_waiting = 0;
  int in_flight = 0;  // writes between record and reveal
  int replays_waiting = 0;
};

// The read gates this thread holds, by log: nested gates are free.
thread_local std::vector<std::pair<FileId, int>> t_read_gates;

int* heldReadGate(const FileId& id) {
  for (auto& [held, depth] : t_read_gates)
    if (held == id) return &depth;
  return nullptr;
}


uint64_t checksum(const char* p, size_t n) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<uint8_t>(p[i])) * 1099511628211ull;
  return h;
}

void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// Reads the body of a record front to back; false once it runs short.
struct Reader {
  const char* p;
  size_t left;
  bool u32(uint32_t& v) {
    if (left < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(p[i])) << (8 * i);
    p += 4;
    left -= 4;
    return true;
  }
  bool u64(uint64_t& v) {
    if (left < 8) return false;
    v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(p[i])) << (8 * i);
    p += 8;
    left -= 8;
    return true;
  }
  bool bytes(size_t n, std::string_view& out) {
    if (left < n) return false;
    out = std::string_view(p, n);
    p += n;
    left -= n;
    return true;
  }
};

// The reveal or replay side of the gate, in this process and for others.
class GateWrite {
 public:
  GateWrite(LogUsers& users, const OsFile& log) : users_(users), log_(log) {
    std::unique_lock lock(users_.mutex);
    ++users_.writers_waiting;
    users_.changed.wait(lock, [&] { return !users_.writer && users_.readers == 0; });
    --users_.writers_waiting;
    users_.writer = true;
    lock.unlock();
    try {
      log_.lockWait(LockType::kWrite, kLogGateOffset, 1);
    } catch (...) {
      release();
      throw;
    }
  }
  ~GateWrite() {
    try {
      log_.lock(LockType::kUnlock, kLogGateOffset, 1);
    } catch (...) {
    }
    release();
  }

 private:
  void release() {
    std::lock_guard lock(users_.mutex);
    users_.writer = false;
    users_.changed.notify_all();
  }
  LogUsers& users_;
  const OsFile& log_;
};

// A file name without any directory part: not empty, not "." or "..", no
// separator, no drive letter, no control character.
bool isBareFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (platform::isPathSeparator(c) || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 32) return false;
  return true;
}

// Writes back one table's part of a record. Rows beyond the table's count
// (their append had not reached the device) are added, and rows between that
// no record names are blank and deleted.
class Replayer {
 public:
  // `dir` is the log's directory, "" for the working directory (as commitLogPath).
  explicit Replayer(std::string dir) : dir_(dir.empty() ? "." : std::move(dir)) {}

  bool section(Reader& r, ReplayResult& result) {
    uint32_t name_len, record_len, images, removed;
    uint64_t dev, ino;
    std::string_view name;
    if (!r.u32(name_len) || !r.bytes(name_len, name) || !r.u64(dev) || !r.u64(ino) || !r.u32(record_len) ||
        !r.u32(images) || !r.u32(removed))
      return false;
    OsFile* f = open(std::string(name), FileId{dev, ino}, record_len);
    for (uint32_t i = 0; i < images; ++i) {
      uint32_t recno;
      std::string_view bytes;
      if (!r.u32(recno) || !r.bytes(record_len, bytes)) return false;
      if (f && writeImage(*f, recno, bytes)) ++result.rows;
    }
    for (uint32_t i = 0; i < removed; ++i) {
      uint32_t recno;
      if (!r.u32(recno)) return false;
      if (f && markDeleted(*f, recno)) ++result.rows;
    }
    return true;
  }

  void syncAll() {
    for (auto& [name, t] : tables_)
      if (t.file.isOpen()) t.file.sync();
  }

 private:
  struct Target {
    OsFile file;
    DbfLayout layout;
    uint32_t count = 0;
  };

  // The table under `name` when it is still the file the record was made
  // for; nullptr when it is gone or was replaced (packed, zapped, rebuilt),
  // and when the name leads out of the directory: a log may have come from
  // elsewhere (a copied or restored directory), and a device and inode are
  // easily copied from the file aimed at.
  OsFile* open(const std::string& name, const FileId& id, uint32_t record_len) {
    auto it = tables_.find(name);
    if (it == tables_.end()) {
      Target t;
      std::string path = dir_ + "/" + name;
      if (isBareFileName(name) && platform::isInside(dir_, path)) t.file = OsFile::openIfExists(path);
      if (t.file.isOpen()) {
        t.layout = readLayout(t.file);
        t.count = t.layout.count;
      }
      it = tables_.emplace(name, std::move(t)).first;
    }
    Target& t = it->second;
    if (!t.file.isOpen() || !(t.file.id() == id) || t.layout.record_len != record_len) return nullptr;
    current_ = &t;
    return &t.file;
  }

  uint64_t offset(uint32_t recno) const {
    return current_->layout.header_len + static_cast<uint64_t>(recno - 1) * current_->layout.record_len;
  }

  bool writeImage(OsFile& f, uint32_t recno, std::string_view image) {
    if (recno < 1) return false;
    if (recno > current_->count) extendTo(f, recno);
    std::string now(image.size(), '\0');
    if (f.readAt(now.data(), now.size(), offset(recno)) == now.size() && now == image) return false;
    f.writeAt(image.data(), image.size(), offset(recno));
    return true;
  }

  bool markDeleted(OsFile& f, uint32_t recno) {
    if (recno < 1 || recno > current_->count) return false;
    char mark = 0;
    if (f.readAt(&mark, 1, offset(recno)) == 1 && mark == kDeletedMark) return false;
    mark = kDeletedMark;
    f.writeAt(&mark, 1, offset(recno));
    return true;
  }

  void extendTo(OsFile& f, uint32_t recno) {
    const uint32_t rl = current_->layout.record_len;
    std::string blank(rl, ' ');
    blank[0] = kDeletedMark;
    uint64_t size = f.size();
    for (uint32_t r = current_->count + 1; r < recno; ++r) {
      char mark = 0;
      bool present = offset(r) + rl <= size && f.readAt(&mark, 1, offset(r)) == 1;
      if (!present || (mark != kLiveMark && mark != kDeletedMark)) f.writeAt(blank.data(), rl, offset(r));
    }
    f.writeAt(blank.data(), rl, offset(recno));
    if (offset(recno) + rl >= size) {
      char eof_mark = kEndOfFile;
      f.writeAt(&eof_mark, 1, offset(recno) + rl);
    }
    writeCountAndDate(f, recno);
    current_->count = recno;
  }

  std::string dir_;
  std::map<std::string, Target> tables_;
  Target* current_ = nullptr;
};

// Replays every complete record of the log (the caller holds the log-in-use
// lock exclusively) and empties it.
ReplayResult replayAndEmpty(const std::string& dir, OsFile& log) {
  ReplayResult result;
  uint64_t size = log.size();
  if (size == 0) return result;
  std::string all(size, '\0');
  size = log.readAt(all.data(), all.size(), 0);
  Replayer replayer(dir);
  for (size_t at = 0; at + kRecordHead <= size;) {
    Reader head{all.data() + at, kRecordHead};
    uint32_t magic, len;
    uint64_t sum;
    head.u32(magic);
    head.u32(len);
    head.u64(sum);
    if (magic != kRecordMagic || at + kRecordHead + len > size) break;
    const char* body = all.data() + at + kRecordHead;
    if (checksum(body, len) != sum) break;  // cut short by a crash: never committed
    Reader r{body, len};
    uint32_t sections;
    if (!r.u32(sections)) break;
    for (uint32_t s = 0; s < sections; ++s)
      if (!replayer.section(r, result)) break;
    ++result.records;
    at += kRecordHead + len;
  }
  if (syncOnCommit()) replayer.syncAll();
  log.truncate(0);
  if (syncOnCommit()) log.sync();
  return result;
}

// Waits out this process's writes in flight and those of other processes,
// then replays under the gate. Must not be called by a thread that holds
// the log-in-use lock shared.
ReplayResult replayWhenQuiet(const std::string& dir, OsFile& log) {
  std::shared_ptr<LogUsers> users = sharedPerFile<LogUsers>(log.id());
  {
    // New writers of this process wait until the replay is over.
    std::unique_lock lock(users->mutex);
    ++users->replays_waiting;
    users->changed.wait(lock, [&] { return users->in_flight == 0; });
  }
  struct Leave {
    LogUsers& u;
    ~Leave() {
      std::lock_guard lock(u.mutex);
      --u.replays_waiting;
      u.changed.notify_all();
    }
  } leave{*users};
  log.lockWait(LockType::kWrite, kLogInUseOffset, 1);
  ReplayResult result;
  if (heldReadGate(log.id())) {
    // This thread reads under the gate already: it cannot wait for itself.
    result = replayAndEmpty(dir, log);
  } else {
    GateWrite gate(*users, log);
    result = replayAndEmpty(dir, log);
  }
  log.lock(LockType::kUnlock, kLogInUseOffset, 1);
  return result;
}

}  // namespace

std::string commitLogPath(const std::string& dir) {
  return (dir.empty() ? std::string(".") : dir) + (dir.empty() || !platform::isPathSeparator(dir.back()) ? "/" : "") +
         kCommitLogName;
}

void setCommitLogLimit(uint64_t bytes) { g_log_limit = bytes; }

// --- reader gate --------------------------------------------------------------

struct ReadGate::State {
  OsFile log;
  FileId id;
  std::shared_ptr<LogUsers> users;
  bool nested = false;
};

ReadGate::ReadGate(const std::string& dir) : state_(std::make_unique<State>()) {
  state_->log = OsFile::openOrCreate(commitLogPath(dir));
  state_->id = state_->log.id();
  if (int* depth = heldReadGate(state_->id)) {
    ++*depth;
    state_->nested = true;
    state_->log.close();
    return;
  }
  state_->users = sharedPerFile<LogUsers>(state_->id);
  LogUsers& u = *state_->users;
  {
    std::unique_lock lock(u.mutex);
    u.changed.wait(lock, [&] { return !u.writer && u.writers_waiting == 0; });
    ++u.readers;
  }
  try {
    state_->log.lockWait(LockType::kRead, kLogGateOffset, 1);
  } catch (...) {
    std::lock_guard lock(u.mutex);
    --u.readers;
    u.changed.notify_all();
    throw;
  }
  t_read_gates.emplace_back(state_->id, 1);
}

ReadGate::~ReadGate() {
  for (auto it = t_read_gates.begin(); it != t_read_gates.end(); ++it) {
    if (!(it->first == state_->id)) continue;
    if (--it->second > 0) return;
    t_read_gates.erase(it);
    break;
  }
  if (state_->nested) return;
  state_->log.close();  // releases the gate for other processes
  std::lock_guard lock(state_->users->mutex);
  --state_->users->readers;
  state_->users->changed.notify_all();
}

// --- writes -----------------------------------------------------------------

MultiRowWrite::MultiRowWrite(const std::string& dir) : dir_(dir) {}

MultiRowWrite::~MultiRowWrite() {
  // An abandoned rewrite must not reach the table through a later flush.
  if (committed_) return;
  for (Part& p : parts_)
    if (p.rewritten) p.table->impl().dropChange(p.rewritten);
}

MultiRowWrite::Part& MultiRowWrite::part(Table& t) {
  for (Part& p : parts_)
    if (p.table == &t) return p;
  if (platform::directoryPart(t.path()) != platform::directoryPart(commitLogPath(dir_)))
    raise(kErrIo, "multi-row write outside its directory", t.path());
  parts_.push_back(Part{&t, {}, {}, 0});
  return parts_.back();
}

bool MultiRowWrite::append(Table& t) {
  Part& p = part(t);
  if (!t.impl().appendHidden()) return false;
  p.appended.push_back(t.recNo());
  return true;
}

void MultiRowWrite::remove(Table& t, uint32_t recno) { part(t).removed.push_back(recno); }

void MultiRowWrite::rewrite(Table& t) {
  Part& p = part(t);
  if (t.eof()) raise(kErrNotLocked, "rewrite at end of file", t.path());
  p.rewritten = t.recNo();
}

void MultiRowWrite::commit() {
  if (committed_) return;
  if (parts_.empty()) {
    committed_ = true;
    return;
  }
  // Step 1 ends: the hidden rows and their index entries go to the system.
  for (Part& p : parts_) p.table->impl().flushHidden();
  // Step 2: the record.
  std::string body;
  put32(body, static_cast<uint32_t>(parts_.size()));
  for (Part& p : parts_) {
    TableImpl& t = p.table->impl();
    std::string name = platform::fileNamePart(t.path_);
    put32(body, static_cast<uint32_t>(name.size()));
    body += name;
    put64(body, t.dbf_id_.device);
    put64(body, t.dbf_id_.inode);
    put32(body, t.layout_.record_len);
    put32(body, static_cast<uint32_t>(p.appended.size() + (p.rewritten ? 1 : 0)));
    put32(body, static_cast<uint32_t>(p.removed.size()));
    for (uint32_t r : p.appended) {
      std::string image = t.recordBytes(r);
      image[0] = kLiveMark;
      put32(body, r);
      body += image;
    }
    if (p.rewritten) {
      if (t.eof_ || t.recno_ != p.rewritten) raise(kErrNotLocked, "rewrite: the table moved", t.path_);
      put32(body, p.rewritten);
      body += t.rec_;
    }
    for (uint32_t r : p.removed) put32(body, r);
  }
  std::string record;
  put32(record, kRecordMagic);
  put32(record, static_cast<uint32_t>(body.size()));
  put64(record, checksum(body.data(), body.size()));
  record += body;

  OsFile log = OsFile::openOrCreate(commitLogPath(dir_));
  if (heldReadGate(log.id())) raise(kErrInUse, "multi-row write under a read gate of its own thread", log.path());
  writeRecord(log, record);
  committed_ = true;
  // A long log makes start-up slow and the next replay long: the write that
  // finds it past its limit empties it.
  if (log.size() > g_log_limit) replayWhenQuiet(dir_, log);
}

void MultiRowWrite::writeRecord(OsFile& log, const std::string& record) {
  std::shared_ptr<LogUsers> users = sharedPerFile<LogUsers>(log.id());
  {
    std::unique_lock lock(users->mutex);
    users->changed.wait(lock, [&] { return users->replays_waiting == 0; });
    ++users->in_flight;
  }
  struct InFlight {
    LogUsers& u;
    ~InFlight() {
      std::lock_guard lock(u.mutex);
      --u.in_flight;
      u.changed.notify_all();
    }
  } in_flight{*users};
  log.lockWait(LockType::kRead, kLogInUseOffset, 1);
  {
    log.lockWait(LockType::kWrite, kLogAppendOffset, 1);
    struct Unlock {
      const OsFile& f;
      ~Unlock() {
        try {
          f.lock(LockType::kUnlock, kLogAppendOffset, 1);
        } catch (...) {
        }
      }
    } unlock{log};
    log.writeAt(record.data(), record.size(), log.size());
  }
  // Step 3: the commit point.
  if (syncOnCommit()) syncTogether(log);
  // Step 4: the reveal.
  {
    GateWrite gate(*users, log);
    for (Part& p : parts_) {
      TableImpl& t = p.table->impl();
      for (uint32_t r : p.appended) t.setDeletedAt(r, false);
      for (uint32_t r : p.removed) t.setDeletedAt(r, true);
      t.commitToSystem();
    }
  }
  log.lock(LockType::kUnlock, kLogInUseOffset, 1);
}

// --- replay -----------------------------------------------------------------

ReplayResult recoverWrites(const std::string& dir) {
  OsFile log = OsFile::openIfExists(commitLogPath(dir));
  if (!log.isOpen() || log.size() == 0) return {};
  return replayWhenQuiet(dir, log);
}

void replayBeforeExclusiveUse(const std::string& table_path) {
  recoverWrites(platform::directoryPart(table_path));
}

}  // namespace datastore::engine
