#pragma once

#include "core/state.h"

namespace quendra {

// Takes the slot's source voice out, unbinds its data and marks it Done;
// the voice is stopped and retired (core/voices.h).
void endSample(SampleSlot& slot) noexcept;

}  // namespace quendra
