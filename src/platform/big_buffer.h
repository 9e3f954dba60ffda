#pragma once
// Scratch memory for large working sets (a report's ledger lines), backed by
// huge pages where the system offers them: touching fresh memory then costs
// a fault per 2 MiB instead of one per 4 KiB page, which on a virtual machine
// is most of the price of a large report.
#include <cstddef>

namespace platform {

class BigBuffer {
 public:
  BigBuffer() = default;
  // Zero-filled memory of at least `bytes`; throws std::bad_alloc.
  explicit BigBuffer(size_t bytes);
  ~BigBuffer();
  BigBuffer(BigBuffer&& other) noexcept;
  BigBuffer& operator=(BigBuffer&& other) noexcept;
  BigBuffer(const BigBuffer&) = delete;
  BigBuffer& operator=(const BigBuffer&) = delete;

  void* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void release();
  void* map_ = nullptr;  // the whole mapping
  size_t map_size_ = 0;
  void* data_ = nullptr;  // its huge-page-aligned part
  size_t size_ = 0;
};

// Hands memory the allocator keeps free back to the system, after a request
// that needed a large amount of it for a moment.
void returnFreeMemory();

}  // namespace platform
