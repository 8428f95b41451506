#include <sys/mman.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdint>
#include <new>

#include "platform/platform.h"

namespace platform {

LargeBlock::LargeBlock(std::size_t size) {
  if (size < kLargeBlockSize) {
    data_ = new char[size];
    size_ = size;
    return;
  }
  // Whole huge pages from a huge page's boundary: the mapping is made a
  // huge page longer, and what lies before the boundary and after the
  // block is given back.
  const std::size_t length = (size + kLargeBlockSize - 1) / kLargeBlockSize * kLargeBlockSize;
  void* mapping = mmap(nullptr, length + kLargeBlockSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  char* start = static_cast<char*>(mapping);
  const std::size_t head =
      (kLargeBlockSize - reinterpret_cast<std::uintptr_t>(start) % kLargeBlockSize) %
      kLargeBlockSize;
  if (head > 0) munmap(start, head);
  munmap(start + head + length, kLargeBlockSize - head);
  data_ = start + head;
  size_ = length;
  mapped_ = true;
#ifdef MADV_HUGEPAGE
  // Advice only: where the system has no huge pages, 4 KB pages serve.
  madvise(data_, size_, MADV_HUGEPAGE);
#endif
}

LargeBlock::~LargeBlock() {
  if (mapped_) {
    munmap(data_, size_);
  } else {
    delete[] data_;
  }
}

void ReleaseFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace platform
