#pragma once

#include "platform/abi.h"

namespace quendra {

// The host timer's callback of the automatic position update; `user` is the
// object handle.
void QAPI autoUpdateTick(HostValue user) noexcept;

}  // namespace quendra
