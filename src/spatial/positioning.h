#pragma once

#include "platform/abi.h"

namespace quendra {

// Held around every read or write of the position, velocity, orientation and
// timer fields, which the host's timer thread moves. Never held across a call.
class PositionGuard {
public:
    PositionGuard() noexcept;
    ~PositionGuard();
    PositionGuard(const PositionGuard&) = delete;
    PositionGuard& operator=(const PositionGuard&) = delete;
};

// The host timer's callback of the automatic position update; `user` is the
// object handle.
void QAPI autoUpdateTick(HostValue user) noexcept;

// Clears the pool's address under the position guard. Deactivation calls it
// before it frees the slot array: a tick from the host's timer thread that
// is still on its way then finds no pool instead of freed memory.
void forgetSlotsForTicks() noexcept;

// Stops and releases a stored automatic-update timer through the host, as
// switching the update off does, and clears the field. Nothing when it is 0.
void stopAutoUpdateTimer(TimerHandle& timer) noexcept;

}  // namespace quendra
