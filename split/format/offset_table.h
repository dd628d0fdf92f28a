#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sifterly {

// A growable array of file offsets that never copies itself to grow: its
// pages move to a larger mapping inside the kernel (mremap), so at no moment
// does a table of millions of entries exist twice, as a vector's would while
// it reallocates.
class OffsetTable {
public:
    using value_type = std::int64_t;
    using size_type = std::size_t;
    using iterator = std::int64_t*;
    using const_iterator = const std::int64_t*;

    OffsetTable() noexcept = default;
    ~OffsetTable();
    OffsetTable(const OffsetTable&) = delete;
    OffsetTable& operator=(const OffsetTable&) = delete;

    void push_back(std::int64_t value)
    {
        if (size_ == capacity_)
            grow();
        data_[size_++] = value;
    }
    // Empties the table; the memory it has stays for the next use.
    void clear() noexcept { size_ = 0; }

    size_type size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::int64_t& operator[](size_type i) noexcept { return data_[i]; }
    std::int64_t operator[](size_type i) const noexcept { return data_[i]; }
    std::int64_t back() const noexcept { return data_[size_ - 1]; }
    iterator begin() noexcept { return data_; }
    iterator end() noexcept { return data_ + size_; }
    const_iterator begin() const noexcept { return data_; }
    const_iterator end() const noexcept { return data_ + size_; }

    std::vector<std::int64_t> to_vector() const { return {begin(), end()}; }

private:
    void grow();

    std::int64_t* data_ = nullptr;
    size_type size_ = 0;
    size_type capacity_ = 0;
};

bool operator==(const OffsetTable& table, const std::vector<std::int64_t>& entries);

} // namespace sifterly
