#include "datastore/engine/file_turns.h"

#include <map>

namespace datastore::engine {

std::shared_ptr<std::mutex> appendTurn(const FileId& id) {
  static std::mutex registry_mutex;  // guards registry
  static std::map<FileId, std::weak_ptr<std::mutex>> registry;
  std::lock_guard lock(registry_mutex);
  std::shared_ptr<std::mutex> turn = registry[id].lock();
  if (turn) return turn;
  // Files come and go (packs write new ones): forget the turns nobody holds.
  std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
  turn = std::make_shared<std::mutex>();
  registry[id] = turn;
  return turn;
}

}  // namespace datastore::engine
