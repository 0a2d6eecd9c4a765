// The one lock order, as the Debug builds check it on every lock taken: two
// locks taken out of order end the process with a message naming both, at
// the first try, with no second thread needed to deadlock.
#include <gtest/gtest.h>

#include <functional>

#include "core/locks.h"
#include "core/log.h"
#include "core/state.h"
#include "platform/lock_order.h"
#include "policy/deferred_calls.h"

namespace quendra {
namespace {

// Only where the check is built in: elsewhere there is nothing to test.
#if QUENDRA_LOCK_ORDER_CHECK

// A leaf these tests cannot reach in its own source, with its rank and name.
struct Leaf {
    Leaf(platform::LockRank rank, const char* name) : lock(rank, name) { lock.create(); }
    ~Leaf() { lock.destroy(); }
    platform::RecursiveLock lock;
};

class LockOrder : public ::testing::Test {
protected:
    void SetUp() override { createEngineLocks(); }
    void TearDown() override {
        EXPECT_EQ(platform::lock_order::tHeldCount, 0) << "a lock was left held";
        destroyEngineLocks();
    }
};

TEST_F(LockOrder, TheOneOrderAndRecursiveReentryPass) {
    {
        VoiceLockOnHostThread graph;
        HeldIfExists status(gEngine.engineLock);
        HeldIfExists mixing(gEngine.mixLock);
        // Held already, so taken again without waiting: allowed.
        HeldIfExists statusAgain(gEngine.engineLock);
        PositionGuard moving;
        EXPECT_EQ(platform::lock_order::tHeldCount, 4);
    }
    // Let go, the same locks may be taken in any order one at a time.
    { PositionGuard moving; }
    { HeldIfExists mixing(gEngine.mixLock); }
    { HeldIfExists status(gEngine.engineLock); }
    // Released out of the order taken, the record follows.
    HeldIfExists status(gEngine.engineLock);
    HeldIfExists mixing(gEngine.mixLock);
    status.release();
    PositionGuard moving;
    EXPECT_EQ(platform::lock_order::tHeldCount, 2);
}

TEST_F(LockOrder, ALeafIsTakenLastAndAgainItself) {
    Leaf groups(platform::LockRank::Groups, "the reverb groups' lock");
    {
        VoiceLockOnHostThread graph;
        HeldIfExists status(gEngine.engineLock);
        HeldIfExists mixing(gEngine.mixLock);
        PositionGuard moving;
        platform::LockGuard planning(groups.lock);
        platform::LockGuard again(groups.lock);
        EXPECT_EQ(platform::lock_order::tHeldCount, 5);
    }
    // One leaf after another, each let go first.
    { platform::LockGuard planning(groups.lock); }
    startLog(LogLevel::None, nullptr);
    EXPECT_EQ(platform::lock_order::tHeldCount, 0);
}

TEST_F(LockOrder, TakingALockOutOfOrderEndsTheProcessNamingBoth) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* order;
        std::function<void()> take;
        const char* message;
    } cases[] = {
        {"mixLock, then engineLock",
         [] {
             HeldIfExists mixing(gEngine.mixLock);
             HeldIfExists status(gEngine.engineLock);
         },
         "lock order broken: took engineLock while holding mixLock"},
        {"engineLock, then the voice lock",
         [] {
             HeldIfExists status(gEngine.engineLock);
             VoiceLockOnHostThread graph;
         },
         "lock order broken: took voiceLock while holding engineLock"},
        {"the position guard, then mixLock",
         [] {
             PositionGuard moving;
             HeldIfExists mixing(gEngine.mixLock);
         },
         "lock order broken: took mixLock while holding the position guard"},
        {"the position guard twice",
         [] {
             PositionGuard moving;
             PositionGuard again;
         },
         "lock order broken: took the position guard while holding itself"},
        {"the groups' lock, then the log's spin lock",
         [] {
             Leaf groups(platform::LockRank::Groups, "the reverb groups' lock");
             platform::LockGuard planning(groups.lock);
             startLog(LogLevel::None, nullptr);
         },
         "lock order broken: took the log's spin lock while holding the reverb groups' lock"},
        {"the filtered-send lock, then the deferred calls' lock",
         [] {
             Leaf sends(platform::LockRank::FilteredSends, "the filtered-send layer's lock");
             policy::DeferredCalls calls;
             if (!calls.reserve()) return;
             platform::LockGuard routing(sends.lock);
             calls.commit(0);
         },
         "lock order broken: took the deferred voice calls' lock while holding the filtered-send layer's lock"},
        {"the deferred calls' lock, then mixLock",
         [] {
             Leaf deferred(platform::LockRank::DeferredCalls, "the deferred voice calls' lock");
             platform::LockGuard running(deferred.lock);
             HeldIfExists mixing(gEngine.mixLock);
         },
         "lock order broken: took mixLock while holding the deferred voice calls' lock"},
        {"a leaf, then engineLock held already",
         [] {
             HeldIfExists status(gEngine.engineLock);
             Leaf groups(platform::LockRank::Groups, "the reverb groups' lock");
             platform::LockGuard planning(groups.lock);
             HeldIfExists again(gEngine.engineLock);
         },
         "lock order broken: took engineLock while holding the reverb groups' lock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        EXPECT_DEATH(c.take(), c.message);
    }
}

#endif

}  // namespace
}  // namespace quendra
