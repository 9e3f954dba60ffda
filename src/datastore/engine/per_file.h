#pragma once
// One object of type T per file (device and inode) for all threads of this
// process, alive while somebody holds it: the meeting point of threads that
// work on the same file through different opens. Files come and go (packs
// and rebuilds write new ones): the registry forgets the objects nobody holds.
#include <memory>

#include "datastore/engine/os_file.h"
#include "process/shared_registry.h"

namespace datastore::engine {

template <typename T>
std::shared_ptr<T> sharedPerFile(const FileId& id) {
  static process::SharedRegistry<T, FileId> registry;
  return registry.get(id);
}

}  // namespace datastore::engine
