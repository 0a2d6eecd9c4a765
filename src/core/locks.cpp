#include "core/locks.h"

#include "platform/pause.h"

namespace quendra {

namespace {

constexpr int kSpinsBeforeYield = 64;
// Each move of the timer thread is a read-modify-write of three floats.
std::atomic_flag gPositionBusy = ATOMIC_FLAG_INIT;

}  // namespace

SpinGuard::SpinGuard(std::atomic_flag& flag) noexcept : flag_(flag) {
    for (int spins = 0; flag_.test_and_set(std::memory_order_acquire); ++spins)
        if (spins >= kSpinsBeforeYield) platform::yieldThread();
}

PositionGuard::PositionGuard() noexcept : guard_(gPositionBusy) {}

void createEngineLocks() noexcept {
    if (!gEngine.engineLock.exists()) gEngine.engineLock.create();
    if (!gEngine.mixLock.exists()) gEngine.mixLock.create();
    if (!gEngine.voiceLock.exists()) gEngine.voiceLock.create();
}

void destroyEngineLocks() noexcept {
    if (gEngine.engineLock.exists()) gEngine.engineLock.destroy();
    if (gEngine.mixLock.exists()) gEngine.mixLock.destroy();
    if (gEngine.voiceLock.exists()) gEngine.voiceLock.destroy();
}

}  // namespace quendra
