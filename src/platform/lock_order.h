// The one order in which a thread takes the provider's locks
// (docs/architecture.md), checked in Debug builds: every lock has a rank, and
// a thread that holds a lock takes only locks of a later rank, or one it
// holds already (the recursive ones); while it holds a leaf it takes no
// other lock at all. Anything else ends the process with a message naming
// both locks, at the first try, whether or not another thread happens to be
// waiting the other way round. Release builds compile it out.
#pragma once

#include <cstdint>
#if QUENDRA_LOCK_ORDER_CHECK
#include <cstdio>
#include <cstdlib>
#endif

namespace quendra::platform {

// In the order they are taken. From Groups on they are leaves, in no order
// among themselves: nothing of ours is taken inside them.
enum class LockRank : uint8_t {
    Voice = 1,      // EngineState::voiceLock
    Engine,         // EngineState::engineLock
    Mix,            // EngineState::mixLock
    Position,       // the position guard
    Groups,         // the shared reverb groups' lock
    FilteredSends,  // the filtered-send layer's lock
    DeferredCalls,  // the filtered-send layer's deferred voice calls
    Log,            // the log's spin lock
};

constexpr bool isLeaf(LockRank rank) noexcept { return rank >= LockRank::Groups; }

namespace lock_order {

#if QUENDRA_LOCK_ORDER_CHECK

struct Held {
    const void* lock;
    LockRank rank;
    const char* name;
    int depth;
};
constexpr int kMostHeld = 16;
inline thread_local Held tHeld[kMostHeld];
inline thread_local int tHeldCount = 0;

[[noreturn]] inline void fail(const char* what, const char* taken, const char* held) noexcept {
    std::fprintf(stderr, "quendra: lock order broken: %s %s while holding %s\n", what, taken, held);
    std::fflush(stderr);
    std::abort();
}

// Before the thread waits for `lock`.
inline void taking(const void* lock, LockRank rank, const char* name, bool recursive) noexcept {
    Held* same = nullptr;
    const Held* latest = nullptr;
    const Held* leaf = nullptr;
    for (int i = 0; i < tHeldCount; ++i) {
        Held& h = tHeld[i];
        if (h.lock == lock) {
            same = &h;
            continue;
        }
        if (isLeaf(h.rank)) leaf = &h;
        if (!latest || h.rank > latest->rank) latest = &h;
    }
    // Even one held already: code that does so under a leaf takes it fresh
    // on another path.
    if (leaf) fail("took", name, leaf->name);
    if (same) {
        if (!recursive) fail("took", name, "itself (it is not recursive)");
        ++same->depth;
        return;
    }
    if (latest && latest->rank >= rank) fail("took", name, latest->name);
    if (tHeldCount == kMostHeld) fail("took", name, "too many other locks");
    tHeld[tHeldCount++] = {lock, rank, name, 1};
}

// Once the thread has let `lock` go.
inline void released(const void* lock) noexcept {
    for (int i = 0; i < tHeldCount; ++i) {
        if (tHeld[i].lock != lock) continue;
        if (--tHeld[i].depth == 0) tHeld[i] = tHeld[--tHeldCount];
        return;
    }
}

#else

inline void taking(const void*, LockRank, const char*, bool) noexcept {}
inline void released(const void*) noexcept {}

#endif

}  // namespace lock_order
}  // namespace quendra::platform
