#include "fake/alloc_counter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local int activeCounters = 0;
thread_local size_t allocations = 0;
thread_local size_t failingArraySize = 0;

void* allocate(std::size_t size) {
    if (activeCounters > 0) ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (failingArraySize != 0 && size == failingArraySize) return nullptr;
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace quendra::fake {

AllocationCounter::AllocationCounter() noexcept {
    if (activeCounters++ == 0) allocations = 0;
}
AllocationCounter::~AllocationCounter() { --activeCounters; }
size_t AllocationCounter::count() const noexcept { return allocations; }

ArrayAllocationFailure::ArrayAllocationFailure(size_t size) noexcept { failingArraySize = size; }
ArrayAllocationFailure::~ArrayAllocationFailure() { failingArraySize = 0; }

}  // namespace quendra::fake
