// The one lock order, as the Debug builds check it on every lock taken: two
// locks taken out of order end the process with a message naming both, at
// the first try, with no second thread needed to deadlock.
#include <gtest/gtest.h>

#include <functional>

#include "core/locks.h"
#include "core/state.h"
#include "platform/lock_order.h"

namespace quendra {
namespace {

#if QUENDRA_LOCK_ORDER_CHECK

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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        EXPECT_DEATH(c.take(), c.message);
    }
}

#else

TEST(LockOrder, CheckedInDebugBuildsOnly) {
    GTEST_SKIP() << "the lock-order check is built into Debug builds (the asan and tsan presets) only";
}

#endif

}  // namespace
}  // namespace quendra
