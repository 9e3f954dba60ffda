#pragma once
// One object of type T per file (device and inode) for all threads of this
// process, alive while somebody holds it: the meeting point of threads that
// work on the same file through different opens.
#include <map>
#include <memory>
#include <mutex>

#include "datastore/engine/os_file.h"

namespace datastore::engine {

template <typename T>
std::shared_ptr<T> sharedPerFile(const FileId& id) {
  static std::mutex registry_mutex;  // guards registry
  static std::map<FileId, std::weak_ptr<T>> registry;
  std::lock_guard lock(registry_mutex);
  std::shared_ptr<T> object = registry[id].lock();
  if (object) return object;
  // Files come and go (packs and rebuilds write new ones): forget the
  // objects nobody holds before adding one.
  std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
  object = std::make_shared<T>();
  registry[id] = object;
  return object;
}

}  // namespace datastore::engine
