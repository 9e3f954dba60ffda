/*
 * Obtains large zero-filled buffers straight from mmap, sized in whole 2 MiB pages and aligned to
 * them so the kernel may back them with huge pages. release() unmaps the whole mapping, including
 * the slack before the aligned start.
 */
#include "platform/big_buffer.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace platform {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}

BigBuffer::BigBuffer(size_t bytes) {
  if (bytes == 0) return;
  // For example, 3 MiB rounds up to 4 MiB, and size_ reports this rounded size rather than the
  // size asked for.
  size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  map_size_ = rounded + kHugePage;  // room to start on a huge-page boundary
  map_ = ::mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map_ == MAP_FAILED) {
    map_ = nullptr;
    throw std::bad_alloc();
  }
  uintptr_t at = (reinterpret_cast<uintptr_t>(map_) + kHugePage - 1) / kHugePage * kHugePage;
  data_ = reinterpret_cast<void*>(at);
  size_ = rounded;
  ::madvise(data_, size_, MADV_HUGEPAGE);  // a hint; refused where not offered
}

void BigBuffer::release() {
  if (map_) ::munmap(map_, map_size_);
  map_ = nullptr;
  data_ = nullptr;
  map_size_ = size_ = 0;
}

void returnFreeMemory() { ::malloc_trim(0); }

}  // namespace platform
