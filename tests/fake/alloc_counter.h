// Counts heap allocations made by any thread of the process while a counter is
// alive: the whole malloc family (malloc, calloc, realloc, reallocarray, the
// aligned forms, valloc) and operator new, whoever calls them — the provider,
// the engine, the C and C++ runtimes. Freeing is not counted.
//
// A plain build interposes the malloc family itself and forwards to the C
// library's allocator. Under AddressSanitizer or ThreadSanitizer the sanitizer
// owns malloc, so the counter listens through its allocation hooks instead;
// both see the same calls.
#pragma once

#include <cstddef>

namespace quendra::fake {

class AllocationCounter {
public:
    // The first live counter starts the count from zero.
    AllocationCounter() noexcept;
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;
    [[nodiscard]] size_t count() const noexcept;
    // The sizes of the first few allocations counted, for a failure message.
    [[nodiscard]] static size_t sizeOf(size_t index) noexcept;
    static constexpr size_t kSizesKept = 8;
};

// How this binary counts: "interposed malloc" or "sanitizer hooks".
[[nodiscard]] const char* allocationCountingMethod() noexcept;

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
