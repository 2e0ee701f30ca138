// Page release (see pages.hpp).
#include "text/pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace crdforge {

void releaseWholePages(const void* begin, const void* end) noexcept {
  static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  auto from = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
  auto to = reinterpret_cast<uintptr_t>(end) & ~(page - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

}  // namespace crdforge
