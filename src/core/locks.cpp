#include "core/locks.h"

namespace quendra {

namespace {

// Each move of the timer thread is a read-modify-write of three floats.
std::atomic_flag gPositionBusy = ATOMIC_FLAG_INIT;

}  // namespace

PositionGuard::PositionGuard() noexcept : guard_(gPositionBusy, platform::LockRank::Position, "the position guard") {}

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
