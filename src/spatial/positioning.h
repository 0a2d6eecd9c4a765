#pragma once

#include "platform/abi.h"

namespace quendra {

// The host timer's callback of the automatic position update; `user` is the
// object handle.
void QAPI autoUpdateTick(HostValue user) noexcept;

// At activation: X3DAudio for the device's speakers, and the listener at its
// defaults, its automatic update switched off.
void beginSpatialMix(uint32_t speakerChannelMask) noexcept;

// Clears the pool's address under the position guard. Deactivation calls it
// before it frees the slot array: a tick from the host's timer thread that
// is still on its way then finds no pool instead of freed memory.
void forgetSlotsForTicks() noexcept;

// Stops and releases a stored automatic-update timer through the host, as
// switching the update off does, and clears the field. Nothing when it is 0.
void stopAutoUpdateTimer(TimerHandle& timer) noexcept;

}  // namespace quendra
