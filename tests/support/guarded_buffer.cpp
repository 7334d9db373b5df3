/*
 * Maps whole pages with an inaccessible page on either side and places the buffer flush against
 * one of them, so that stepping over that edge faults.
 */
#include "support/guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace qelvar::test {
namespace {

size_t page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

size_t round_up(size_t value, size_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

}  // namespace

GuardedBuffer::GuardedBuffer(size_t size, GuardSide side) : size_(size) {
  const size_t page = page_size();
  // Size 0 still gets one usable page, since mprotect needs a range to open.
  const size_t usable = round_up(size == 0 ? 1 : size, page);
  // One guard page on each side; the buffer is pushed against the chosen one.
  mapping_size_ = usable + 2 * page;
  void* mapping = mmap(nullptr, mapping_size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) std::abort();
  mapping_ = static_cast<uint8_t*>(mapping);
  if (mprotect(mapping_ + page, usable, PROT_READ | PROT_WRITE) != 0) std::abort();
  // With 4096-byte pages and size 100, after_end starts 3996 bytes into the usable page, so
  // data_[100] is the guard page's first byte.
  data_ = side == GuardSide::after_end ? mapping_ + page + usable - size : mapping_ + page;
}

GuardedBuffer::~GuardedBuffer() { munmap(mapping_, mapping_size_); }

}  // namespace qelvar::test
