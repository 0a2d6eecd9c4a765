#include "reverb/rooms.h"

#include "engine/state.h"
#include "provider/entries.h"

// Placeholder handlers until this subsystem lands: each answers as for a
// handle that is no sample.
namespace quendra {

XAUDIO2FX_REVERB_PARAMETERS convertReverbParameters(const XAUDIO2FX_REVERB_I3DL2_PARAMETERS& /*i3dl2*/) noexcept {
    return {};
}

int32_t effectsLevelToRoom(float /*level*/) noexcept {
    return {};
}

void applyRoomReverb(SampleSlot& /*slot*/) noexcept {
}

int32_t QAPI M3D_3D_room_type() noexcept {
    return {};
}

void QAPI M3D_set_3D_room_type(int32_t /*roomType*/) noexcept {
}

void QAPI M3D_set_3D_sample_effects_level(ObjectHandle /*sample*/, float /*level*/) noexcept {
}

float QAPI M3D_3D_sample_effects_level(ObjectHandle /*sample*/) noexcept {
    return {};
}

const XAUDIO2FX_REVERB_I3DL2_PARAMETERS RoomPresetTable[kRoomPresetCount] = {};

}  // namespace quendra
