#include "reverb/rooms.h"

#include <cmath>

#include "core/entries.h"
#include "core/gate.h"
#include "core/locks.h"
#include "core/floats.h"
#include "core/state.h"
#include "reverb/groups.h"

namespace quendra {

// WetDryMix, Room, RoomHF, RoomRolloffFactor, DecayTime, DecayHFRatio,
// Reflections, ReflectionsDelay, Reverb, ReverbDelay, Diffusion, Density, HFReference
const XAUDIO2FX_REVERB_I3DL2_PARAMETERS RoomPresetTable[kRoomPresetCount] = {
    {100, -1000, -100, 0.0f, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f, 100.0f, 100.0f, 5000.0f},     // GENERIC
    {100, -1000, -6000, 0.0f, 0.17f, 0.10f, -1204, 0.001f, 207, 0.002f, 100.0f, 100.0f, 5000.0f},    // PADDEDCELL
    {100, -1000, -454, 0.0f, 0.40f, 0.83f, -1646, 0.002f, 53, 0.003f, 100.0f, 100.0f, 5000.0f},      // ROOM
    {100, -1000, -1200, 0.0f, 1.49f, 0.54f, -370, 0.007f, 1030, 0.011f, 100.0f, 60.0f, 5000.0f},     // BATHROOM
    {100, -1000, -6000, 0.0f, 0.50f, 0.10f, -1376, 0.003f, -1104, 0.004f, 100.0f, 100.0f, 5000.0f},  // LIVINGROOM
    {100, -1000, -300, 0.0f, 2.31f, 0.64f, -711, 0.012f, 83, 0.017f, 100.0f, 100.0f, 5000.0f},       // STONEROOM
    {100, -1000, -476, 0.0f, 4.32f, 0.59f, -789, 0.020f, -289, 0.030f, 100.0f, 100.0f, 5000.0f},     // AUDITORIUM
    {100, -1000, -500, 0.0f, 3.92f, 0.70f, -1230, 0.020f, -2, 0.029f, 100.0f, 100.0f, 5000.0f},      // CONCERTHALL
    {100, -1000, 0, 0.0f, 2.91f, 1.30f, -602, 0.015f, -302, 0.022f, 100.0f, 100.0f, 5000.0f},        // CAVE
    {100, -1000, -698, 0.0f, 7.24f, 0.33f, -1166, 0.020f, 16, 0.030f, 100.0f, 100.0f, 5000.0f},      // ARENA
    {100, -1000, -1000, 0.0f, 10.05f, 0.23f, -602, 0.020f, 198, 0.030f, 100.0f, 100.0f, 5000.0f},    // HANGAR
    {100, -1000, -4000, 0.0f, 0.30f, 0.10f, -1831, 0.002f, -1630, 0.030f, 100.0f, 100.0f, 5000.0f},  // CARPETEDHALLWAY
    {100, -1000, -300, 0.0f, 1.49f, 0.59f, -1219, 0.007f, 441, 0.011f, 100.0f, 100.0f, 5000.0f},     // HALLWAY
    {100, -1000, -237, 0.0f, 2.70f, 0.79f, -1214, 0.013f, 395, 0.020f, 100.0f, 100.0f, 5000.0f},     // STONECORRIDOR
    {100, -1000, -270, 0.0f, 1.49f, 0.86f, -1204, 0.007f, -4, 0.011f, 100.0f, 100.0f, 5000.0f},      // ALLEY
    {100, -1000, -3300, 0.0f, 1.49f, 0.54f, -2560, 0.162f, -613, 0.088f, 79.0f, 100.0f, 5000.0f},    // FOREST
    {100, -1000, -800, 0.0f, 1.49f, 0.67f, -2273, 0.007f, -2217, 0.011f, 50.0f, 100.0f, 5000.0f},    // CITY
    {100, -1000, -2500, 0.0f, 1.49f, 0.21f, -2780, 0.300f, -2014, 0.100f, 27.0f, 100.0f, 5000.0f},   // MOUNTAINS
    {100, -1000, -1000, 0.0f, 1.49f, 0.83f, -10000, 0.061f, 500, 0.025f, 100.0f, 100.0f, 5000.0f},   // QUARRY
    {100, -1000, -2000, 0.0f, 1.49f, 0.50f, -2466, 0.179f, -2514, 0.100f, 21.0f, 100.0f, 5000.0f},   // PLAIN
    {100, -1000, 0, 0.0f, 1.65f, 1.50f, -1363, 0.008f, -1153, 0.012f, 100.0f, 100.0f, 5000.0f},      // PARKINGLOT
    {100, -1000, -1000, 0.0f, 2.81f, 0.14f, 429, 0.014f, 648, 0.021f, 80.0f, 60.0f, 5000.0f},        // SEWERPIPE
    {100, -1000, -4000, 0.0f, 1.49f, 0.10f, -449, 0.007f, 1700, 0.011f, 100.0f, 100.0f, 5000.0f},    // UNDERWATER
};

namespace {

// Truncation toward zero into a byte field, through int32 so that a negative
// value stays defined.
inline uint8_t truncateToByte(float value) noexcept {
    return static_cast<uint8_t>(static_cast<int32_t>(value));
}

}  // namespace

// Converts I3DL2 units to native ones: hundredths of a decibel become decibels and seconds become
// milliseconds. The fields set first are constants with no counterpart in the input. The idle
// reverb code derives its tail length from the DecayTime and delays produced here, so a change to
// them also changes how long a reverb must be quiet before it rests.
XAUDIO2FX_REVERB_PARAMETERS convertReverbParameters(const XAUDIO2FX_REVERB_I3DL2_PARAMETERS& i3dl2) noexcept {
    XAUDIO2FX_REVERB_PARAMETERS native = {};
    native.RearDelay = 5;
    native.PositionLeft = 6;
    native.PositionRight = 6;
    native.PositionMatrixLeft = 27;
    native.PositionMatrixRight = 27;
    native.RoomSize = 100.0f;
    native.LowEQCutoff = 4;
    native.HighEQCutoff = 6;

    // A Room of -1000 becomes -10.0 dB.
    native.RoomFilterMain = single(static_cast<float>(i3dl2.Room) / 100.0f);
    native.RoomFilterHF = single(static_cast<float>(i3dl2.RoomHF) / 100.0f);

    const float g = single(static_cast<float>(std::log10(static_cast<double>(i3dl2.DecayHFRatio))));
    // The native format has one decay time and two EQ gains, where 8 is the highest gain set here.
    // With a ratio of 1 or more the high frequencies last longest, so the decay time is stretched
    // to theirs and the low gain is cut instead: 1.65 s at ratio 1.50 gives 2.475 s, while -4 *
    // log10(1.5) is about -0.70 and truncates to 0, leaving the gain at 8.
    if (i3dl2.DecayHFRatio >= 1.0f) {
        int32_t k = static_cast<int32_t>(single(-4.0f * g));
        if (k < -8) k = -8;
        native.LowEQGain = static_cast<uint8_t>(k < 0 ? k + 8 : 8);
        native.HighEQGain = 8;
        native.DecayTime = single(i3dl2.DecayTime * i3dl2.DecayHFRatio);
    } else {
        int32_t k = static_cast<int32_t>(single(4.0f * g));
        // The floor of -8 keeps k + 8 from going negative and wrapping in the unsigned byte. Ratio
        // 0.23 gives 4 * log10(0.23), about -2.55, truncated to -2, so the high gain is 6.
        if (k < -8) k = -8;
        native.LowEQGain = 8;
        native.HighEQGain = static_cast<uint8_t>(k < 0 ? k + 8 : 8);
        native.DecayTime = i3dl2.DecayTime;
    }

    float reflectionsDelay = single(i3dl2.ReflectionsDelay * 1000.0f);
    // Keeps the delay within 1 to 299 ms; the preset with 0.300 s lands on 299.
    if (reflectionsDelay >= 300.0f)
        reflectionsDelay = 299.0f;
    else if (reflectionsDelay <= 1.0f)
        reflectionsDelay = 1.0f;
    native.ReflectionsDelay = static_cast<uint32_t>(reflectionsDelay);

    float reverbDelay = single(i3dl2.ReverbDelay * 1000.0f);
    // Capped at 84 ms before narrowing to a byte: a preset's 0.100 s becomes 84, not 100.
    if (reverbDelay >= 85.0f) reverbDelay = 84.0f;
    native.ReverbDelay = truncateToByte(reverbDelay);

    native.ReflectionsGain = single(static_cast<float>(i3dl2.Reflections) / 100.0f);
    native.ReverbGain = single(static_cast<float>(i3dl2.Reverb) / 100.0f);

    // Scales a percentage to 0..15, rounding down: 79 gives 11.85, stored as 11.
    native.EarlyDiffusion = truncateToByte(single(single(i3dl2.Diffusion * 15.0f) / 100.0f));
    native.LateDiffusion = native.EarlyDiffusion;

    native.Density = i3dl2.Density;
    native.RoomFilterFreq = i3dl2.HFReference;
    native.WetDryMix = i3dl2.WetDryMix;
    return native;
}

// Maps a linear level to hundredths of a decibel. Level 0.5 gives -2000 * log10(2), about -602.06,
// truncated to -602. Levels from 0.9999 up, including those above 1, give 0, so the level can
// never boost the reverb.
int32_t effectsLevelToRoom(float level) noexcept {
    const double wide = level;
    // Written as "not greater" so that a NaN level counts as silent.
    if (!(wide > 0.0001)) return -10000;
    if (!(wide < 0.9999)) return 0;
    return static_cast<int32_t>(-2000.0 * std::log10(1.0 / wide));
}

namespace {

// The setter keeps the room type valid; the table is never read past its end.
const XAUDIO2FX_REVERB_I3DL2_PARAMETERS& presetOfRoomType() noexcept {
    const int32_t type = gEngine.roomType >= 0 && gEngine.roomType < kRoomPresetCount ? gEngine.roomType : 0;
    return RoomPresetTable[type];
}

// Under the mix lock: the room type's preset with the slot's own Room level.
XAUDIO2FX_REVERB_PARAMETERS roomReverbOf(const SampleSlot& slot) noexcept {
    XAUDIO2FX_REVERB_I3DL2_PARAMETERS preset = presetOfRoomType();
    preset.Room = effectsLevelToRoom(slot.effectsLevel);
    return convertReverbParameters(preset);
}

// The slots' reverbs from the room type and each one's effects level: shared,
// all at once, so that the tails ringing in one reverb change as one.
void applyRoomReverbs(SampleSlot* slots, const int* indices, int count) noexcept {
    // Both arrays hold kSlotCount entries, so count must not exceed that.
    IXAudio2SubmixVoice* submixes[kSlotCount];
    XAUDIO2FX_REVERB_PARAMETERS parameters[kSlotCount];
    const bool shared = reverbGroupsOn();
    {
        // Never held across a call: the engine's thread may want it.
        HeldIfExists mixing(gEngine.mixLock);
        for (int k = 0; k < count; ++k) {
            submixes[k] = slots[indices[k]].submixVoice;
            // When shared, a slot needs its parameters even without a submix, since that is made
            // only at its first binding. Otherwise the entry stays uninitialised, which is why the
            // last loop tests the submix again.
            if (submixes[k] || shared) parameters[k] = roomReverbOf(slots[indices[k]]);
        }
    }
    if (shared) {
        setSlotReverbs(indices, parameters, count);
        return;
    }
    for (int k = 0; k < count; ++k)
        if (submixes[k]) submixes[k]->SetEffectParameters(0, &parameters[k], sizeof parameters[k], XAUDIO2_COMMIT_NOW);
}

}  // namespace

XAUDIO2FX_REVERB_PARAMETERS roomTypeReverb() noexcept { return convertReverbParameters(presetOfRoomType()); }

void applyRoomReverb(SampleSlot& slot) noexcept {
    const int index = slotIndex(slot);
    if (index >= 0) applyRoomReverbs(gEngine.slots, &index, 1);
}

int32_t QAPI M3D_3D_room_type() noexcept {
    EntryShare share;
    HeldIfExists mixing(gEngine.mixLock);
    return gEngine.roomType;
}

void QAPI M3D_set_3D_room_type(int32_t roomType) noexcept {
    EntryShare share;
    // An invalid type is not rejected but selects room 0.
    if (roomType < 0 || roomType >= kRoomPresetCount) roomType = 0;
    SampleSlot* slots = openPool();
    // The statuses are taken under the engine lock first: it comes before the
    // mix lock, and is never held across a voice call. A slot freed or taken
    // meanwhile merely gets or misses one parameter update.
    bool inUse[kSlotCount] = {};
    if (slots) {
        HeldIfExists status(gEngine.engineLock);
        for (int i = 0; i < kSlotCount; ++i) inUse[i] = slots[i].status != Free;
    }
    {
        HeldIfExists mixing(gEngine.mixLock);
        gEngine.roomType = roomType;
    }
    // With no pool the room type is still stored, and later conversions read it.
    if (!slots) return;
    int changed[kSlotCount];
    int count = 0;
    for (int i = 0; i < kSlotCount; ++i)
        if (inUse[i]) changed[count++] = i;
    applyRoomReverbs(slots, changed, count);
}

void QAPI M3D_set_3D_sample_effects_level(ObjectHandle sample, float level) noexcept {
    EntryShare share;
    // A level within 0.0001 of -1 means full level and is stored as 1.0, which the getter then
    // returns. Other negative levels are stored as given and convert to silence.
    if (std::fabs(single(level + 1.0f)) < 0.0001f) level = 1.0f;
    SampleSlot* slot = slotFromHandle(sample);
    if (!slot) return;
    {
        // The lock is released before applyRoomReverb, which takes it again itself and then calls
        // the engine.
        HeldIfExists mixing(gEngine.mixLock);
        slot->effectsLevel = level;
    }
    applyRoomReverb(*slot);
}

float QAPI M3D_3D_sample_effects_level(ObjectHandle sample) noexcept {
    EntryShare share;
    const SampleSlot* slot = slotFromHandle(sample);
    HeldIfExists mixing(gEngine.mixLock);
    return slot ? slot->effectsLevel : 0.0f;
}

}  // namespace quendra
