#pragma once

#include <cstdint>

#include "core/state.h"

namespace quendra {

// Activation's pool: 64 slots at their defaults, the reverb groups begun, and
// with reverbs of their own each slot's reverb submix carrying the room
// type's preset (shared, a slot's is made at its first binding). Why not,
// when it cannot be made whole; discardPool then takes back what was made.
[[nodiscard]] const char* buildPool(bool sharedReverbs, uint32_t engineRate) noexcept;
// A pool no handle was given out of (a failed activation): each slot's
// reverb, the array and the reverb groups.
void discardPool() noexcept;
// Deactivation's, on a host thread: every slot ended, its timer stopped and
// its reverb gone, the array retired, then the reverb groups, which the
// slots fed, and every voice put aside meanwhile.
void tearDownPool() noexcept;

// Takes the slot's source voice out, unbinds its data and marks it Done;
// the voice is stopped and retired (core/voices.h).
void endSample(SampleSlot& slot) noexcept;

}  // namespace quendra
