// Waiting without a lock: the few places that spin on an atomic give the
// processor away instead of burning it.
#pragma once

#include <cstdint>

namespace quendra::platform {

// Lets another ready thread run on this processor.
void yieldThread() noexcept;
// Sleeps for at least `microseconds`.
void sleepMicroseconds(uint32_t microseconds) noexcept;

}  // namespace quendra::platform
