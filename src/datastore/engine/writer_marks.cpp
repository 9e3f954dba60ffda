#include "datastore/engine/writer_marks.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

namespace datastore::engine {

namespace {

using Clock = std::chrono::steady_clock;

struct HeldMark {
  std::unique_ptr<NtxIndex> holder;  // the file, kept open while the mark is held
  int sessions = 0;
  bool abandoned = false;  // a session broke: the mark must stay raised
  Clock::time_point last_left;
};

std::mutex g_mutex;  // guards g_book and every raise or lower
std::map<FileId, HeldMark> g_book;

}  // namespace

WriterMark joinWriterMark(NtxIndex& ix, bool sync) {
  std::lock_guard lock(g_mutex);
  FileId id = ix.fileId();
  auto it = g_book.find(id);
  if (it != g_book.end()) {
    ++it->second.sessions;
    return {id, true};
  }
  ix.raiseWriterMark(sync);
  // The book opens the file afresh; if the name meanwhile leads to another
  // file, the session keeps the mark to itself.
  std::unique_ptr<NtxIndex> holder;
  try {
    holder = std::make_unique<NtxIndex>(ix.path(), NtxIndex::Sharing::kShared);
  } catch (...) {
    return {id, false};
  }
  if (!(holder->fileId() == id)) return {id, false};
  HeldMark& held = g_book[id];
  held.holder = std::move(holder);
  held.sessions = 1;
  return {id, true};
}

void leaveWriterMark(const WriterMark& mark, bool clean) {
  std::lock_guard lock(g_mutex);
  auto it = g_book.find(mark.file);
  if (it == g_book.end()) return;
  --it->second.sessions;
  if (!clean) it->second.abandoned = true;
  it->second.last_left = Clock::now();
}

void dropIdleWriterMark(const FileId& file) {
  std::lock_guard lock(g_mutex);
  auto it = g_book.find(file);
  if (it != g_book.end() && it->second.sessions == 0) g_book.erase(it);
}

void lowerIdleWriterMarks(double idle_seconds) {
  std::lock_guard lock(g_mutex);
  auto now = Clock::now();
  auto idle = std::chrono::duration<double>(idle_seconds);
  for (auto it = g_book.begin(); it != g_book.end();) {
    HeldMark& held = it->second;
    if (held.sessions > 0 || now - held.last_left < idle) {
      ++it;
      continue;
    }
    try {
      if (!held.abandoned) held.holder->lowerWriterMark();
    } catch (...) {
      // The mark stays raised: the next start-up check walks the index.
    }
    it = g_book.erase(it);
  }
}

}  // namespace datastore::engine
