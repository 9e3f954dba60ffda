#include "datastore/engine/write_guard.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "datastore/engine/errors.h"
#include "platform/files.h"

namespace datastore::engine {

namespace {

// The guard of one directory. Directories are few and live as long as the
// process, so their states are never forgotten.
struct DirState {
  std::mutex mutex;  // guards the fields below
  std::condition_variable changed;
  int shares = 0;  // shares held, by every thread
  bool exclusive = false;
  std::thread::id owner;  // the exclusive holder
  int waiting = 0;        // exclusive holders waiting for the shares to go
  uint64_t generation = 0;
};

DirState& stateOf(const std::string& key) {
  static std::mutex registry_mutex;  // guards registry
  static std::map<std::string, std::unique_ptr<DirState>> registry;
  std::lock_guard lock(registry_mutex);
  auto& slot = registry[key];
  if (!slot) slot = std::make_unique<DirState>();
  return *slot;
}

// The shares the calling thread holds, per directory key.
int& threadShares(const std::string& key) {
  thread_local std::map<std::string, int> shares;
  return shares[key];
}

}  // namespace

std::string guardKey(const std::string& dir) {
  // Tables are opened all the time and resolving a path costs a system call
  // per component: each spelling is resolved once.
  static std::mutex cache_mutex;  // guards cache
  static std::map<std::string, std::string> cache;
  {
    std::lock_guard lock(cache_mutex);
    if (auto it = cache.find(dir); it != cache.end()) return it->second;
  }
  std::error_code ec;
  std::filesystem::path given = platform::fsPath(dir.empty() ? "." : dir);
  std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(given, ec), ec);
  if (ec) p = std::filesystem::absolute(given).lexically_normal();
  std::lock_guard lock(cache_mutex);
  return cache.emplace(dir, platform::utf8Path(p)).first->second;
}

WriteShare::~WriteShare() { release(); }

void WriteShare::bind(const std::string& key) {
  key_ = key;
  DirState& s = stateOf(key_);
  std::lock_guard lock(s.mutex);
  generation_ = s.generation;
}

bool WriteShare::take() {
  if (held_) return true;
  DirState& s = stateOf(key_);
  int& mine = threadShares(key_);
  std::lock_guard lock(s.mutex);
  if (s.generation != generation_) raise(kErrInUse, "write after the directory was restored", key_);
  bool owner = s.exclusive && s.owner == std::this_thread::get_id();
  if (!owner && (s.exclusive || (s.waiting > 0 && mine == 0))) return false;
  ++s.shares;
  ++mine;
  held_ = true;
  return true;
}

void WriteShare::release() {
  if (!held_) return;
  DirState& s = stateOf(key_);
  int& mine = threadShares(key_);
  {
    std::lock_guard lock(s.mutex);
    --s.shares;
    --mine;
    held_ = false;
  }
  s.changed.notify_all();
}

ExclusiveWrites::ExclusiveWrites(const std::string& dir, double timeout_seconds) : key_(guardKey(dir)) {
  DirState& s = stateOf(key_);
  int mine = threadShares(key_);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  std::unique_lock lock(s.mutex);
  ++s.waiting;
  held_ = s.changed.wait_until(lock, deadline, [&] { return !s.exclusive && s.shares == mine; });
  --s.waiting;
  if (held_) {
    s.exclusive = true;
    s.owner = std::this_thread::get_id();
  }
  lock.unlock();
  s.changed.notify_all();
}

ExclusiveWrites::~ExclusiveWrites() {
  if (!held_) return;
  DirState& s = stateOf(key_);
  {
    std::lock_guard lock(s.mutex);
    s.exclusive = false;
  }
  s.changed.notify_all();
}

void ExclusiveWrites::advanceGeneration() {
  DirState& s = stateOf(key_);
  std::lock_guard lock(s.mutex);
  ++s.generation;
}

}  // namespace datastore::engine
