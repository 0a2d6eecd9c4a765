/*
 * Counts the heap allocations of the whole program while at least one AllocationCounter lives, and
 * keeps the sizes of the first ones. Under a sanitizer the requests are seen through its hooks;
 * otherwise the malloc family is replaced here. Both ways end in counted(), which updates atomics
 * shared by all threads and counters. The replaced operator new goes through malloc and so is
 * counted there. Separately, ArrayAllocationFailure makes the non-throwing new[] fail for one
 * exact size on its own thread.
 */
#include "fake/alloc_counter.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces a sanitizer by a macro, Clang through __has_feature, so both are asked.
#define QUENDRA_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUENDRA_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define QUENDRA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUENDRA_THREAD_SANITIZER 1
#endif
#endif

namespace {

using quendra::fake::AllocationCounter;

// Constant-initialised: the dynamic loader allocates before any constructor runs.
std::atomic<int> activeCounters{0};
// Goes on counting after the table of sizes is full.
std::atomic<size_t> allocations{0};
// Old entries are not cleared when counting starts anew; sizeOf() hides them by checking the index
// against the count.
std::atomic<size_t> sizes[AllocationCounter::kSizesKept];
// Zero means that no size is made to fail.
thread_local size_t failingArraySize = 0;

// Runs inside the allocator, so it must not allocate itself. fetch_add gives each request a number
// of its own, and thereby its own slot: the first gets 0. Sizes past the table are dropped, but
// the request still counts. Freed blocks are not taken off, so the total is of requests, not of
// live blocks.
inline void counted(size_t size) noexcept {
    if (activeCounters.load(std::memory_order_acquire) <= 0) return;
    const size_t n = allocations.fetch_add(1, std::memory_order_acq_rel);
    if (n < AllocationCounter::kSizesKept) sizes[n].store(size, std::memory_order_relaxed);
}

}  // namespace

#if QUENDRA_SANITIZER_ALLOCATOR

// The sanitizer's allocator calls these for every allocation of the program,
// on every thread; replacing malloc would take its checks away.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocate)(const volatile void*, size_t),
                                                          void (*onFree)(const volatile void*));

namespace {
// Tells countedUnlessHooked whether the hook ran during its call; one per thread, so that
// allocations elsewhere cannot set it.
thread_local bool tHookRan = false;
void onAllocate(const volatile void*, size_t size) {
    tHookRan = true;
    counted(size);
}
// Empty, because the hooks are installed as a pair and only allocations matter here.
void onFree(const volatile void*) {}
// Installed during static initialisation; allocations before that are not seen. Zero from the
// installer means it took no hooks.
const bool kHooked = __sanitizer_install_malloc_and_free_hooks(onAllocate, onFree) != 0;
}  // namespace

#if QUENDRA_THREAD_SANITIZER
// ThreadSanitizer runs the hooks for malloc, calloc, realloc and operator new
// only: the other forms are counted here, around its own interceptors, unless
// its hook saw them.
extern "C" {
// The sanitizer's own versions, called by these names because the plain names are defined below
// and would call themselves.
void* __interceptor_reallocarray(void* block, size_t count, size_t size);
void* __interceptor_memalign(size_t alignment, size_t size);
void* __interceptor_aligned_alloc(size_t alignment, size_t size);
int __interceptor_posix_memalign(void** out, size_t alignment, size_t size);
void* __interceptor_valloc(size_t size);
void* __interceptor_pvalloc(size_t size);
void* memalign(size_t alignment, size_t size) noexcept;
void* pvalloc(size_t size) noexcept;
}

namespace {
// Clears the flag, makes the call and counts only if the hook stayed silent, so the request counts
// once whether or not this runtime reports that form.
template <typename Call>
auto countedUnlessHooked(size_t size, Call call) {
    tHookRan = false;
    auto result = call();
    if (!tHookRan) counted(size);
    return result;
}
}  // namespace

extern "C" {
void* reallocarray(void* block, size_t count, size_t size) noexcept {
    return countedUnlessHooked(count * size, [&] { return __interceptor_reallocarray(block, count, size); });
}
void* memalign(size_t alignment, size_t size) noexcept {
    return countedUnlessHooked(size, [&] { return __interceptor_memalign(alignment, size); });
}
void* aligned_alloc(size_t alignment, size_t size) noexcept {
    return countedUnlessHooked(size, [&] { return __interceptor_aligned_alloc(alignment, size); });
}
int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    return countedUnlessHooked(size, [&] { return __interceptor_posix_memalign(out, alignment, size); });
}
void* valloc(size_t size) noexcept {
    return countedUnlessHooked(size, [&] { return __interceptor_valloc(size); });
}
void* pvalloc(size_t size) noexcept {
    return countedUnlessHooked(size, [&] { return __interceptor_pvalloc(size); });
}
}  // extern "C"
#endif

#else

// The C library's own allocator under its internal names; freeing stays the
// library's, so free, malloc_usable_size and friends need no replacement.
extern "C" {
// Calling these rather than the public names keeps the replacements below from calling themselves.
void* __libc_malloc(size_t size) noexcept;
void* __libc_calloc(size_t count, size_t size) noexcept;
void* __libc_realloc(void* block, size_t size) noexcept;
void* __libc_memalign(size_t alignment, size_t size) noexcept;
void* __libc_valloc(size_t size) noexcept;
void* __libc_pvalloc(size_t size) noexcept;

void* memalign(size_t alignment, size_t size) noexcept;
void* pvalloc(size_t size) noexcept;

// Counted before the attempt, so a request that the library then refuses is included.
void* malloc(size_t size) noexcept {
    counted(size);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
    counted(count * size);
    return __libc_calloc(count, size);
}
// Each resize counts as one allocation of the full new size, even when the block shrinks or stays
// in place.
void* realloc(void* block, size_t size) noexcept {
    counted(size);
    return __libc_realloc(block, size);
}
void* reallocarray(void* block, size_t count, size_t size) noexcept {
    size_t bytes = 0;
    // On overflow nothing is counted and the old block stays valid. With a 64-bit size_t, 2^62
    // elements of 8 bytes would otherwise wrap to a request for 0 bytes.
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    counted(bytes);
    return __libc_realloc(block, bytes);
}
void* memalign(size_t alignment, size_t size) noexcept {
    counted(size);
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) noexcept {
    counted(size);
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    // POSIX wants a power of two that is a multiple of the pointer size. With 8-byte pointers, 16
    // passes, 4 is no multiple, and 24 fails because 24 & 23 is 16. Errors are returned, and `out`
    // is written only on success.
    if (alignment == 0 || alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    counted(size);
    void* block = __libc_memalign(alignment, size);
    if (!block) return ENOMEM;
    *out = block;
    return 0;
}
void* valloc(size_t size) noexcept {
    counted(size);
    return __libc_valloc(size);
}
void* pvalloc(size_t size) noexcept {
    counted(size);
    return __libc_pvalloc(size);
}
}  // extern "C"

#endif

namespace {
// Counted once, by the malloc underneath.
void* allocate(std::size_t size) {
    // malloc may answer a request for 0 bytes with null, which operator new must not return, so at
    // least 1 byte is asked for.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// Must not throw, so the bad_alloc from allocate() becomes null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    // The size is in bytes for the whole array: 256 floats are 1024. The refusal comes before
    // malloc is reached, so it is not counted.
    if (failingArraySize != 0 && size == failingArraySize) return nullptr;
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
// Plain free matches the malloc in allocate(); all four forms must stay paired with it.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace quendra::fake {

// Only the first of overlapping counters resets the total, and it does so before counting is
// switched on. One made inside another shares its total: after 3 allocations under the outer, the
// inner starts at 3, not 0.
AllocationCounter::AllocationCounter() noexcept {
    if (activeCounters.load(std::memory_order_acquire) == 0) allocations.store(0, std::memory_order_release);
    activeCounters.fetch_add(1, std::memory_order_acq_rel);
}
AllocationCounter::~AllocationCounter() { activeCounters.fetch_sub(1, std::memory_order_acq_rel); }
size_t AllocationCounter::count() const noexcept { return allocations.load(std::memory_order_acquire); }
// Gives 0 for an index not yet reached or beyond the table: after 2 allocations, index 1 has a
// size and index 2 gives 0.
size_t AllocationCounter::sizeOf(size_t index) noexcept {
    return index < kSizesKept && index < allocations.load() ? sizes[index].load(std::memory_order_relaxed) : 0;
}

// Lets a check see whether counting works at all: if the hooks were refused, the count may stay at
// 0 however much is allocated.
const char* allocationCountingMethod() noexcept {
#if QUENDRA_SANITIZER_ALLOCATOR
    return kHooked ? "sanitizer hooks" : "none (the sanitizer refused the hooks)";
#else
    return "interposed malloc";
#endif
}

// Sets the size for the calling thread only, so it must end on the same thread. The destructor
// goes back to 0, not to an earlier size, so these do not nest.
ArrayAllocationFailure::ArrayAllocationFailure(size_t size) noexcept { failingArraySize = size; }
ArrayAllocationFailure::~ArrayAllocationFailure() { failingArraySize = 0; }

}  // namespace quendra::fake
