#pragma once

#include "engine/state.h"
#include "platform/xaudio2.h"

namespace quendra {

constexpr int32_t kRoomPresetCount = 23;

// The 23 I3DL2 room presets; the index is the room type.
extern const XAUDIO2FX_REVERB_I3DL2_PARAMETERS RoomPresetTable[kRoomPresetCount];

[[nodiscard]] XAUDIO2FX_REVERB_PARAMETERS convertReverbParameters(
    const XAUDIO2FX_REVERB_I3DL2_PARAMETERS& i3dl2) noexcept;
[[nodiscard]] int32_t effectsLevelToRoom(float level) noexcept;
// Sets the slot's reverb from the room type and the slot's effects level.
void applyRoomReverb(SampleSlot& slot) noexcept;

}  // namespace quendra
