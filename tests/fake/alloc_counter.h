// Counts heap allocations made by this thread while a counter is alive, through
// the test binary's replacement of the global operator new.
#pragma once

#include <cstddef>

namespace quendra::fake {

class AllocationCounter {
public:
    AllocationCounter() noexcept;
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;
    [[nodiscard]] size_t count() const noexcept;
};

// While alive, every nothrow array allocation of exactly `size` bytes made by
// this thread fails: for the out-of-memory paths of the engine's heap blocks.
class ArrayAllocationFailure {
public:
    explicit ArrayAllocationFailure(size_t size) noexcept;
    ~ArrayAllocationFailure();
    ArrayAllocationFailure(const ArrayAllocationFailure&) = delete;
    ArrayAllocationFailure& operator=(const ArrayAllocationFailure&) = delete;
};

}  // namespace quendra::fake
