#include "masterdata/numbering.h"

#include <cmath>
#include <memory>
#include <mutex>

#include "datastore/catalogue.h"
#include "datastore/table_access.h"
#include "process/errors.h"
#include "process/shared_registry.h"
#include "process/text.h"

namespace masterdata {

namespace {

namespace ds = datastore;
using ds::Table;

constexpr size_t kTypeWidth = 1;
constexpr size_t kGroupWidth = 15;
constexpr int64_t kLastNumber = 9999999999;  // the most LAST and a document number hold

std::string counterKey(const std::string& type, const std::string& group) {
  return process::fitWidth(process::upperAscii(type), kTypeWidth) + process::fitWidth(process::upperAscii(group), kGroupWidth);
}


// Inside this server the users of one counter take turns on a mutex before
// its record lock: the record lock's retry sleeps 0.1 s between attempts, so
// many vouchers of one journal at once could exhaust its budget although each
// holder keeps the lock for milliseconds. The record lock still excludes
// other processes.
std::shared_ptr<std::mutex> counterTurn(const std::string& table_path, const std::string& key) {
  static process::SharedRegistry<std::mutex, std::string> turns;
  return turns.get(table_path + '\n' + key);
}

// Stands on the counter and holds its record lock. A missing counter is
// created under the file lock, re-checked after the lock is taken, so two
// first uses at the same moment find one counter; the file lock is then kept
// (it covers the new record) and the caller's write happens under it.
// False when a lock cannot be had within the bounded retry.
bool lockCounter(Table& t, const std::string& type, const std::string& group) {
  std::string key = counterKey(type, group);
  if (t.seek(key)) return ds::RLOCKEX(t);
  if (!ds::FLOCKEX(t)) return false;
  if (t.seek(key)) return true;
  if (!t.append()) {
    t.unlock();  // the file lock: on success it stays with the caller
    return false;
  }
  t.putString(ds::field::TYPE, process::upperAscii(type));
  t.putString(ds::field::GROUP, process::upperAscii(group));
  t.putNumber(ds::field::LAST, 0);
  return true;
}

}  // namespace

datastore::TableHandle openCounters(const std::string& env_id) {
  ds::TableHandle h = ds::ENVOPENDB(env_id, ds::table::NUM, ds::table::NUM, true);
  Table& t = ds::tableOfAlias(h.alias);
  ds::ENVSETINDEX(t, env_id, ds::tag::NUM);
  t.setOrder(ds::tag::NUM);
  return h;
}

int64_t NUMGETNEXT(const std::string& type, const std::string& group) {
  return NUMGETNEXT(ds::tableOfAlias(ds::table::NUM), type, group);
}

int64_t NUMGETNEXT(Table& t, const std::string& type, const std::string& group) {
  int64_t next;
  {
    std::shared_ptr<std::mutex> turn = counterTurn(t.path(), counterKey(type, group));
    std::lock_guard my_turn(*turn);
    if (!lockCounter(t, type, group)) {
      ds::closeAllTables();
      process::raise(process::kLockFailed);
    }
    ds::RecordLock held(t, std::adopt_lock);
    // LAST is read with the lock held: the lock re-read the record from disk.
    next = static_cast<int64_t>(std::llround(t.getNumber(ds::field::LAST))) + 1;
    if (next > kLastNumber) process::raise(process::kCounterExhausted);  // `held` lets go
    t.putNumber(ds::field::LAST, static_cast<double>(next));
    held.unlock();  // writes the record, then lets the next user in
  }
  // No flush to the device of its own: the caller's voucher or document is
  // flushed with its commit record, and that is what keeps the number taken
  // (numbering.h). A second flush per write would halve the write rate.
  t.commitToSystem();
  return next;
}

void NUMSETLASTGT(const std::string& type, const std::string& group, int64_t number) {
  NUMSETLASTGT(ds::tableOfAlias(ds::table::NUM), type, group, number);
}

void NUMSETLASTGT(Table& t, const std::string& type, const std::string& group, int64_t number) {
  if (!lockCounter(t, type, group)) process::raise(process::kLockFailed);
  if (static_cast<double>(number) > t.getNumber(ds::field::LAST)) {
    t.putNumber(ds::field::LAST, static_cast<double>(number));
  }
}

std::string documentNumber(int64_t number) {
  std::string digits = std::to_string(number);
  if (digits.size() >= 10) return digits;
  return std::string(10 - digits.size(), '0') + digits;
}

}  // namespace masterdata
