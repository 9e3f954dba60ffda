#include "datastore/engine/settings.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "datastore/engine/table.h"

namespace datastore::engine {

namespace {

std::atomic<bool> g_sync{true};
std::atomic<uint32_t> g_cache_limit{4096};
// The default directory is set at start-up and read by every thread; the
// mutex guards the string while it is replaced.
std::mutex g_dir_mutex;
std::string g_dir;
thread_local bool t_deleted_hidden = true;

}  // namespace

void setSyncOnCommit(bool on) { g_sync.store(on); }
bool syncOnCommit() { return g_sync.load(); }

void setDefaultDirectory(const std::string& dir) {
  std::lock_guard<std::mutex> lock(g_dir_mutex);
  g_dir = dir;
}

std::string defaultDirectory() {
  std::lock_guard<std::mutex> lock(g_dir_mutex);
  return g_dir;
}

void setIndexCacheLimit(uint32_t pages) { g_cache_limit.store(pages < 16 ? 16 : pages); }
uint32_t indexCacheLimit() { return g_cache_limit.load(); }

void setDeletedHidden(bool hidden) { t_deleted_hidden = hidden; }
bool deletedHidden() { return t_deleted_hidden; }

}  // namespace datastore::engine
