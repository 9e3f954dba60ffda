#include "datastore/engine/group_sync.h"

#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "datastore/engine/errors.h"

namespace datastore::engine {

namespace {

// The flushes of one file: tickets are drawn after a writer's writes, and a
// flush started after ticket t was drawn covers every ticket up to t.
struct SyncQueue {
  std::mutex mutex;
  std::condition_variable done_cv;
  uint64_t drawn = 0;    // the last ticket handed out
  uint64_t covered = 0;  // tickets up to this one were flushed (unless failed)
  struct Failure {
    uint64_t first, last;  // the tickets the failed flush was to cover
    std::exception_ptr error;
  };
  std::vector<Failure> failures;  // rare; kept for writers yet to wake
  bool flushing = false;

  const Failure* failureOf(uint64_t ticket) const {
    for (const Failure& f : failures)
      if (f.first <= ticket && ticket <= f.last) return &f;
    return nullptr;
  }
};

std::shared_ptr<SyncQueue> queueFor(const FileId& id) {
  static std::mutex registry_mutex;  // guards registry
  static std::map<FileId, std::weak_ptr<SyncQueue>> registry;
  std::lock_guard lock(registry_mutex);
  std::weak_ptr<SyncQueue>& slot = registry[id];
  std::shared_ptr<SyncQueue> q = slot.lock();
  if (q) return q;
  // Files come and go (packs and rebuilds write new ones): forget the queues
  // nobody waits on before adding one.
  for (auto it = registry.begin(); it != registry.end();) {
    if (it->second.expired() && !(it->first == id)) it = registry.erase(it);
    else ++it;
  }
  q = std::make_shared<SyncQueue>();
  slot = q;
  return q;
}

}  // namespace

void syncTogether(const OsFile& file) {
  std::shared_ptr<SyncQueue> q = queueFor(file.id());
  std::unique_lock lock(q->mutex);
  const uint64_t mine = ++q->drawn;
  while (true) {
    if (const SyncQueue::Failure* f = q->failureOf(mine)) std::rethrow_exception(f->error);
    if (q->covered >= mine) return;
    if (q->flushing) {
      q->done_cv.wait(lock);
      continue;
    }
    q->flushing = true;
    const uint64_t first = q->covered + 1, target = q->drawn;
    lock.unlock();
    std::exception_ptr error;
    try {
      file.sync();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    q->flushing = false;
    if (error) {
      // Every writer this flush was to cover hears of the failure; a later
      // flush cannot vouch for pages the system may have dropped.
      q->failures.push_back({first, target, error});
    }
    q->covered = target;
    q->done_cv.notify_all();
  }
}

}  // namespace datastore::engine
