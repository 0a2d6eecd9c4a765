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

}  // namespace quendra::fake
