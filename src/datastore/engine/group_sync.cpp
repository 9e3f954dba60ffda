#include "datastore/engine/group_sync.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "datastore/engine/per_file.h"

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

}  // namespace

void syncTogether(const OsFile& file) {
  std::shared_ptr<SyncQueue> q = sharedPerFile<SyncQueue>(file.id());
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
