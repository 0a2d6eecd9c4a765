#pragma once

#include "core/state.h"

namespace quendra {

// Turns the slot and the listener into the settings of the slot's source voice.
void spatializeSample(SampleSlot& slot) noexcept;
// Copies the listener into its X3DAudio record and re-mixes every slot.
void refreshListener() noexcept;

}  // namespace quendra
