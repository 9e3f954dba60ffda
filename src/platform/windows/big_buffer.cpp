// Windows: committed pages straight from VirtualAlloc (zero-filled). Large
// pages would need the "lock pages in memory" privilege a service account
// seldom has, so ordinary pages are used.
#include <malloc.h>
#include <windows.h>

#include <new>

#include "platform/big_buffer.h"

namespace platform {

BigBuffer::BigBuffer(size_t bytes) {
  if (bytes == 0) return;
  map_ = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!map_) throw std::bad_alloc();
  map_size_ = size_ = bytes;
  data_ = map_;
}

void BigBuffer::release() {
  if (map_) ::VirtualFree(map_, 0, MEM_RELEASE);
  map_ = nullptr;
  data_ = nullptr;
  map_size_ = size_ = 0;
}

void returnFreeMemory() { ::_heapmin(); }

}  // namespace platform
