// Page release (see pages.hpp).
#include "text/pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace crdforge {

size_t pageSize() noexcept {
  static const auto size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

void releaseWholePages(const void* begin, const void* end) noexcept {
  const uintptr_t page = pageSize();
  // Rounds begin up and end down, the mask relying on a power-of-two page size: with 4096-byte
  // pages, 0x1001 to 0x3fff leaves 0x2000 to 0x3000.
  auto from = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
  auto to = reinterpret_cast<uintptr_t>(end) & ~(page - 1);
  // A range within one page can give to < from, and the unsigned length would wrap.
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

}  // namespace crdforge
