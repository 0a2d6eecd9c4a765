#pragma once

#include "platform/abi.h"

namespace quendra {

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
