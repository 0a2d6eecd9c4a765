#pragma once

#include "core/state.h"
#include "platform/xaudio2.h"

namespace quendra {

constexpr int32_t kRoomPresetCount = 23;

// The 23 I3DL2 room presets; the index is the room type.
extern const XAUDIO2FX_REVERB_I3DL2_PARAMETERS RoomPresetTable[kRoomPresetCount];

// The I3DL2-to-native conversion of XAudio2's own helper, in single precision.
[[nodiscard]] XAUDIO2FX_REVERB_PARAMETERS convertReverbParameters(
    const XAUDIO2FX_REVERB_I3DL2_PARAMETERS& i3dl2) noexcept;
// A sample's effects level as a Room level, -10000..0 millibels.
[[nodiscard]] int32_t effectsLevelToRoom(float level) noexcept;
// The room type's preset as the reverb takes it: what every slot starts with.
[[nodiscard]] XAUDIO2FX_REVERB_PARAMETERS roomTypeReverb() noexcept;
// Sets the slot's reverb from the room type and the slot's effects level.
void applyRoomReverb(SampleSlot& slot) noexcept;

}  // namespace quendra
