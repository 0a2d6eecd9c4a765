#pragma once

#include "platform/abi.h"

namespace quendra {

// The host timer's callback of the automatic position update; `user` is the
// object handle.
void QAPI autoUpdateTick(HostValue user) noexcept;

// Stops and releases a stored automatic-update timer through the host, as
// switching the update off does, and clears the field. Nothing when it is 0.
void stopAutoUpdateTimer(TimerHandle& timer) noexcept;

}  // namespace quendra
