#pragma once
// One object of type T per key for all threads of this process, alive while
// somebody holds it: the meeting point of threads that reach the same thing
// (a file, a journal, a counter) on their own. An entry nobody holds any more
// is forgotten when the next one is added, so the registry holds no more
// entries than are in use, however many keys pass through it.
#include <map>
#include <memory>
#include <mutex>

namespace process {

template <typename T, typename Key>
class SharedRegistry {
 public:
  // The object of `key`, made (default-constructed) when nobody holds one.
  std::shared_ptr<T> get(const Key& key) {
    std::lock_guard lock(mutex_);
    std::shared_ptr<T> object = entries_[key].lock();
    if (object) return object;
    std::erase_if(entries_, [](const auto& entry) { return entry.second.expired(); });
    object = std::make_shared<T>();
    entries_[key] = object;
    return object;
  }

 private:
  std::mutex mutex_;  // guards entries_
  std::map<Key, std::weak_ptr<T>> entries_;
};

}  // namespace process
