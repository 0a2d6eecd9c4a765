// Room presets, their conversion into native reverb parameters, and the room
// type and effects level entries.
#include "reverb/rooms.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/room_cases.h"
#include "fake/provider_fixture.h"
#include "core/entries.h"

#if !defined(_WIN32)
#include <FAudioFX.h>
#endif

namespace quendra::fake {
namespace {

using room_cases::kConverted;
using room_cases::NativeExpectation;

// The comparison returns its findings as text, and an empty string means a match, so a failure
// prints what differed beside the record's name.
void expectNative(const XAUDIO2FX_REVERB_PARAMETERS& n, const NativeExpectation& e) {
    EXPECT_EQ(room_cases::nativeDifferences(n, e), "") << e.name;
}

// Gives back the parameter bytes the fake holds for the slot's submix voice. A missing voice is
// recorded as a failure and yields a zeroed record, so the caller can go on without touching a
// null pointer.
XAUDIO2FX_REVERB_PARAMETERS appliedTo(FakePlatform& fake, const SampleSlot& slot) {
    XAUDIO2FX_REVERB_PARAMETERS native = {};
    const VoiceState* state = fake.voice(slot.submixVoice);
    EXPECT_NE(state, nullptr);
    if (!state) return native;
    EXPECT_EQ(state->effectParameters.size(), sizeof native);
    // The size check above does not stop the test, so the copy takes the smaller of the two sizes;
    // a short buffer leaves the tail of native at zero.
    std::memcpy(&native, state->effectParameters.data(), std::min(sizeof native, state->effectParameters.size()));
    return native;
}

TEST(RoomPresets, EveryPresetConvertsToItsNativeRecord) {
    // The room type indexes both tables, so they must keep the same order.
    for (int type = 0; type < kRoomPresetCount; ++type)
        expectNative(convertReverbParameters(RoomPresetTable[type]), kConverted[type]);
}

TEST(RoomPresets, CommonFieldsOfEveryPreset) {
    for (const auto& preset : RoomPresetTable) {
        EXPECT_EQ(preset.WetDryMix, 100.0f);
        EXPECT_EQ(preset.Room, -1000);
        EXPECT_EQ(preset.RoomRolloffFactor, 0.0f);
        EXPECT_EQ(preset.HFReference, 5000.0f);
    }
    const XAUDIO2FX_REVERB_I3DL2_PARAMETERS& generic = RoomPresetTable[0];
    EXPECT_EQ(generic.RoomHF, -100);
    EXPECT_EQ(generic.DecayTime, 1.49f);
    EXPECT_EQ(generic.DecayHFRatio, 0.83f);
    EXPECT_EQ(generic.Reflections, -2602);
    EXPECT_EQ(generic.ReflectionsDelay, 0.007f);
    EXPECT_EQ(generic.Reverb, 200);
    EXPECT_EQ(generic.ReverbDelay, 0.011f);
    EXPECT_EQ(generic.Diffusion, 100.0f);
    EXPECT_EQ(generic.Density, 100.0f);
}

#if !defined(_WIN32)
// FAudio ships the same published presets; comparing catches a mistyped value.
TEST(RoomPresets, TableMatchesThePublishedPresets) {
    // The position in this list is the room type: CAVE is 8 and MOUNTAINS 17, as the entry tests
    // below use them.
    const FAudioFXReverbI3DL2Parameters published[kRoomPresetCount] = {
        FAUDIOFX_I3DL2_PRESET_GENERIC,       FAUDIOFX_I3DL2_PRESET_PADDEDCELL,
        FAUDIOFX_I3DL2_PRESET_ROOM,          FAUDIOFX_I3DL2_PRESET_BATHROOM,
        FAUDIOFX_I3DL2_PRESET_LIVINGROOM,    FAUDIOFX_I3DL2_PRESET_STONEROOM,
        FAUDIOFX_I3DL2_PRESET_AUDITORIUM,    FAUDIOFX_I3DL2_PRESET_CONCERTHALL,
        FAUDIOFX_I3DL2_PRESET_CAVE,          FAUDIOFX_I3DL2_PRESET_ARENA,
        FAUDIOFX_I3DL2_PRESET_HANGAR,        FAUDIOFX_I3DL2_PRESET_CARPETEDHALLWAY,
        FAUDIOFX_I3DL2_PRESET_HALLWAY,       FAUDIOFX_I3DL2_PRESET_STONECORRIDOR,
        FAUDIOFX_I3DL2_PRESET_ALLEY,         FAUDIOFX_I3DL2_PRESET_FOREST,
        FAUDIOFX_I3DL2_PRESET_CITY,          FAUDIOFX_I3DL2_PRESET_MOUNTAINS,
        FAUDIOFX_I3DL2_PRESET_QUARRY,        FAUDIOFX_I3DL2_PRESET_PLAIN,
        FAUDIOFX_I3DL2_PRESET_PARKINGLOT,    FAUDIOFX_I3DL2_PRESET_SEWERPIPE,
        FAUDIOFX_I3DL2_PRESET_UNDERWATER,
    };
    // The comparison below is over raw bytes, which needs structures of equal size.
    static_assert(sizeof(FAudioFXReverbI3DL2Parameters) == sizeof(XAUDIO2FX_REVERB_I3DL2_PARAMETERS));
    for (int type = 0; type < kRoomPresetCount; ++type) {
        SCOPED_TRACE(kConverted[type].name);
        EXPECT_EQ(std::memcmp(&published[type], &RoomPresetTable[type], sizeof published[type]), 0);
    }
}
#endif

TEST(EffectsLevel, MapsToARoomLevelInMillibels) {
    for (const auto& c : room_cases::kEffectsLevels)
        EXPECT_EQ(effectsLevelToRoom(c.level), c.room) << "level " << c.level;
}

// The float 0.0001f lies just below the double 0.0001 and the next float just above it; the same
// holds at 0.9999. Neighbouring floats thus fall on opposite sides of a limit held as a double,
// which is confirmed before the cut-off table is tried.
TEST(EffectsLevel, CutOffsSitWhereTheLogarithmWouldGiveOtherValues) {
    EXPECT_LT(static_cast<double>(0.0001f), 0.0001);
    EXPECT_GT(static_cast<double>(std::nextafter(0.0001f, 1.0f)), 0.0001);
    EXPECT_LT(static_cast<double>(0.9999f), 0.9999);
    EXPECT_GT(static_cast<double>(std::nextafter(0.9999f, 1.0f)), 0.9999);
    for (const auto& c : room_cases::kEffectsLevelCutOffs)
        EXPECT_EQ(effectsLevelToRoom(c.level), c.room) << "level " << c.level;
}

using RoomEntries = ProviderTest;

TEST_F(RoomEntries, RoomTypeOutOfRangeBecomesGeneric) {
    const struct {
        int32_t requested;
        int32_t stored;
    } cases[] = {{0, 0}, {7, 7}, {22, 22}, {23, 0}, {100, 0}, {-1, 0}, {INT_MIN, 0}, {INT_MAX, 0}};
    for (const auto& c : cases) {
        // Storing 5 first keeps the old value apart from every expected one. Without it a setter
        // that ignored 23 or -1 could pass on a 0 left by the case before.
        M3D_set_3D_room_type(5);
        M3D_set_3D_room_type(c.requested);
        EXPECT_EQ(M3D_3D_room_type(), c.stored) << "requested " << c.requested;
    }
}

// No engine is built here, so the type just waits in gEngine, and the empty call log shows that
// the platform was left alone.
TEST_F(RoomEntries, InactiveEngineOnlyStoresTheRoomType) {
    M3D_set_3D_room_type(8);
    EXPECT_EQ(gEngine.roomType, 8);
    EXPECT_TRUE(fake.calls().empty());
}

TEST_F(RoomEntries, RoomChangeReachesEveryHandedOutSlotAndNoFreeOne) {
    buildEngineDirectly(fake);
    SampleSlot& done = takeSlot();
    SampleSlot& playing = takeSlot();
    playing.status = Playing;
    SampleSlot& stopped = takeSlot();
    stopped.status = Stopped;
    stopped.effectsLevel = 0.5f;
    gEngine.slots[10].status = Done;

    M3D_set_3D_room_type(8);  // CAVE

    const std::string args = "0," + std::to_string(sizeof(XAUDIO2FX_REVERB_PARAMETERS)) + ",0";
    std::vector<std::string> expected;
    for (const SampleSlot* slot : {&done, &playing, &stopped, &gEngine.slots[10]})
        expected.push_back(fake.idOf(slot->submixVoice) + ".SetEffectParameters(" + args + ")");
    std::vector<std::string> seen;
    for (const auto& call : fake.calls()) seen.push_back(call.text());
    // The whole log is compared, which also fixes the order of the slots and rules out a call on a
    // free one.
    EXPECT_EQ(seen, expected);

    // The room type decides the record and the slot's level replaces RoomFilterMain alone, so one
    // preset serves for both slots.
    NativeExpectation cave = kConverted[8];
    cave.roomFilterMain = -100.0f;  // effects level 0
    expectNative(appliedTo(fake, done), cave);
    // The level was put in the slot before the room changed, so the change has to combine the two:
    // 20 * log10(0.5) is -6.02 dB.
    cave.roomFilterMain = -6.02f;  // effects level 0.5
    expectNative(appliedTo(fake, stopped), cave);
    for (int i = 0; i < kSlotCount; ++i)
        if (gEngine.slots[i].status == Free) {
            EXPECT_EQ(fake.voice(gEngine.slots[i].submixVoice)->effectParameterCalls, 0);
        }
}

// Levels close to -1 are not kept as given: -1.00005 and -0.99995 become 1.0, while -1.001 stays.
// The filter gets 20 * log10(level) in decibels, so 0.25 gives -12.04; it is held at 0 for 1.0 and
// 1.5, and at -100 for zero, for negative levels that are kept and for NaN.
TEST_F(RoomEntries, EffectsLevelIsStoredUnchangedAndSetsTheRoomFilter) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float level;
        float stored;
        float roomFilterMain;
    } cases[] = {
        {-1.0f, 1.0f, 0.0f},      {-1.00005f, 1.0f, 0.0f},  {-0.99995f, 1.0f, 0.0f}, {-1.001f, -1.001f, -100.0f},
        {0.0f, 0.0f, -100.0f},    {0.5f, 0.5f, -6.02f},     {0.25f, 0.25f, -12.04f}, {1.0f, 1.0f, 0.0f},
        {1.5f, 1.5f, 0.0f},       {-0.5f, -0.5f, -100.0f},  {nan, nan, -100.0f},
    };
    buildEngineDirectly(fake);
    M3D_set_3D_room_type(17);  // MOUNTAINS
    SampleSlot& slot = takeSlot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        // With the log emptied for each case, the count below proves one push per setter call.
        fake.clearCalls();
        M3D_set_3D_sample_effects_level(handleOf(&slot), c.level);
        if (std::isnan(c.stored))
            EXPECT_TRUE(std::isnan(M3D_3D_sample_effects_level(handleOf(&slot))));
        else
            EXPECT_EQ(M3D_3D_sample_effects_level(handleOf(&slot)), c.stored);
        ASSERT_EQ(fake.count("SetEffectParameters"), 1);
        NativeExpectation mountains = kConverted[17];
        mountains.roomFilterMain = c.roomFilterMain;
        expectNative(appliedTo(fake, slot), mountains);
    }
}

// A room change skips free slots, but setting a level goes by the handle and reaches the voice of
// a free slot too.
TEST_F(RoomEntries, EffectsLevelOfAFreeSlotIsAppliedAllTheSame) {
    buildEngineDirectly(fake);
    SampleSlot& slot = gEngine.slots[3];
    ASSERT_EQ(slot.status, Free);
    M3D_set_3D_sample_effects_level(handleOf(&slot), 0.5f);
    EXPECT_EQ(slot.effectsLevel, 0.5f);
    EXPECT_EQ(appliedTo(fake, slot).RoomFilterMain, -6.02f);
}

TEST_F(RoomEntries, HandlesThatAreNoSampleAreIgnored) {
    buildEngineDirectly(fake);
    // The array gives a lookup that inspects the memory something to read, and its first element
    // shows afterwards that nothing was written there.
    int32_t foreign[64] = {1};
    for (ObjectHandle handle : {handleOf(&gEngine.listener), ObjectHandle{0}, handleOf(foreign)}) {
        M3D_set_3D_sample_effects_level(handle, 0.5f);
        EXPECT_EQ(M3D_3D_sample_effects_level(handle), 0.0f);
    }
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_EQ(foreign[0], 1);
}

// The false argument leaves the slots without submix voices, so both setters must store their
// value and skip the push.
TEST_F(RoomEntries, SlotsWithoutASubmixVoiceStoreTheLevelOnly) {
    buildEngineDirectly(fake, false);
    SampleSlot& slot = takeSlot();
    M3D_set_3D_sample_effects_level(handleOf(&slot), 0.25f);
    M3D_set_3D_room_type(3);
    EXPECT_EQ(slot.effectsLevel, 0.25f);
    EXPECT_TRUE(fake.calls().empty());
}

}  // namespace
}  // namespace quendra::fake
