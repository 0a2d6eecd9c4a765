#pragma once

#include "engine/state.h"

namespace quendra {

// Stops and destroys the slot's source voice, unbinds its data and marks it
// Done. The one place where a source voice is destroyed.
void endSample(SampleSlot& slot) noexcept;

}  // namespace quendra
