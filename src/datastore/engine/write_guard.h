#pragma once
// The write guard of a directory of tables (an environment): every write in
// the directory holds it shared, while a backup copies the directory or a
// restore replaces it, the guard is held exclusively. Readers never take it.
//
// Tables take it themselves (table_impl.cpp): an open takes a share with its
// first record lock, file lock or append and keeps it until it unlocks or
// closes; an exclusive open keeps one for as long as it is open. While an
// exclusive holder waits or works, a thread that holds no share yet cannot
// take one, so its lock attempt fails and the caller's bounded retry decides
// (callers answer "Lock failed"); threads that already hold a share may take
// more, so a writer half-way through a multi-row write can finish it and the
// exclusive holder gets in once the writers in flight are done.
//
// A restore replaces the directory's files: opens made before it must not
// write into the files it moved away. It therefore advances the directory's
// generation, and an open made before that can no longer take a share.
//
// The guard excludes the threads of this process only.
#include <cstdint>
#include <memory>
#include <string>

namespace datastore::engine {

// The key of a directory: its absolute path with ".", ".." and symbolic
// links resolved, so that every spelling of one directory meets one guard.
std::string guardKey(const std::string& dir);

// One share of a directory's guard, held by one open table.
class WriteShare {
 public:
  WriteShare() = default;
  ~WriteShare();
  WriteShare(const WriteShare&) = delete;
  WriteShare& operator=(const WriteShare&) = delete;

  // Remembers the directory (its key) and its current generation; nothing is
  // taken yet.
  void bind(const std::string& key);
  // Takes the share when not held yet. False while another thread holds or
  // waits for the guard exclusively and this thread holds no share of it.
  // Raises the engine error "in use" when the directory was restored since
  // bind(): the open must be made again.
  bool take();
  // Gives the share back (nothing when not held).
  void release();
  bool held() const { return held_; }

 private:
  std::string key_;
  uint64_t generation_ = 0;
  bool held_ = false;
};

// Holds a directory's guard exclusively for its lifetime, in the calling
// thread, which may go on writing in the directory (its own shares are free).
class ExclusiveWrites {
 public:
  // Waits until every share of other threads is given back, at most
  // `timeout_seconds`; new shares of threads holding none are refused from
  // the start of the wait. Check held() afterwards. A second exclusive
  // holder of the same directory waits for the first.
  ExclusiveWrites(const std::string& dir, double timeout_seconds);
  ~ExclusiveWrites();
  ExclusiveWrites(const ExclusiveWrites&) = delete;
  ExclusiveWrites& operator=(const ExclusiveWrites&) = delete;

  bool held() const { return held_; }
  // The directory's files were replaced: opens made before now can no longer
  // write in it.
  void advanceGeneration();

 private:
  std::string key_;
  bool held_ = false;
};

}  // namespace datastore::engine
