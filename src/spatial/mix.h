#pragma once

#include "core/state.h"
#include "core/voice_changes.h"

namespace quendra {

// Turns the slot and the listener into the settings of the slot's source
// voice: as one host call's changes, or among `changes`.
void spatializeSample(SampleSlot& slot) noexcept;
void spatializeSample(SampleSlot& slot, VoiceChanges& changes) noexcept;
// Copies the listener into its X3DAudio record and re-mixes every slot, all
// as one host call's changes.
void refreshListener() noexcept;

}  // namespace quendra
