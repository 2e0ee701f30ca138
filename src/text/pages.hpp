// Handing memory that is still allocated back to the system, page by page.
#pragma once

#include <cstddef>

namespace crdforge {

/// The system's page size, read once.
size_t pageSize() noexcept;

/// Gives the whole pages inside [begin, end) back to the system; they read as zero bytes
/// afterwards. Only pages wholly inside the range: an allocator keeps its bookkeeping just
/// before and after the room it hands out.
void releaseWholePages(const void* begin, const void* end) noexcept;

}  // namespace crdforge
