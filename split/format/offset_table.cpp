#include "offset_table.h"

#include <algorithm>
#include <new>
#include <sys/mman.h>

namespace sifterly {

namespace {

// One huge page: the table is filled front to back, and one fault for 2 MiB
// costs far less than 512 faults for 4 KiB each.
constexpr std::size_t first_bytes = std::size_t{2} << 20;

} // namespace

OffsetTable::~OffsetTable()
{
    if (data_ != nullptr)
        ::munmap(data_, capacity_ * sizeof(std::int64_t));
}

void OffsetTable::grow()
{
    const std::size_t old_bytes = capacity_ * sizeof(std::int64_t);
    const std::size_t new_bytes = std::max(first_bytes, 2 * old_bytes);
    void* grown = data_ == nullptr
        ? ::mmap(nullptr, new_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
        : ::mremap(data_, old_bytes, new_bytes, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED)
        throw std::bad_alloc();
    ::madvise(grown, new_bytes, MADV_HUGEPAGE);
    data_ = static_cast<std::int64_t*>(grown);
    capacity_ = new_bytes / sizeof(std::int64_t);
}

bool operator==(const OffsetTable& table, const std::vector<std::int64_t>& entries)
{
    return std::equal(table.begin(), table.end(), entries.begin(), entries.end());
}

} // namespace sifterly
