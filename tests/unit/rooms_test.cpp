// Room presets, their conversion into native reverb parameters, and the room
// type and effects level entries.
#include "reverb/rooms.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "fake/provider_fixture.h"
#include "provider/entries.h"

#if !defined(_WIN32)
#include <FAudioFX.h>
#endif

namespace quendra::fake {
namespace {

// Worked out from the published preset values, apart from the code under test.
struct NativeExpectation {
    const char* name;
    uint32_t reflectionsDelay;
    uint8_t reverbDelay;
    uint8_t diffusion;
    uint8_t lowEQGain;
    uint8_t highEQGain;
    float roomFilterMain;
    float roomFilterHF;
    float reflectionsGain;
    float reverbGain;
    float decayTime;
    float density;
};

const NativeExpectation kConverted[kRoomPresetCount] = {
    {"GENERIC", 7, 11, 15, 8, 8, -10.0f, -1.0f, -26.02f, 2.0f, 1.49f, 100.0f},
    {"PADDEDCELL", 1, 2, 15, 8, 4, -10.0f, -60.0f, -12.04f, 2.07f, 0.17f, 100.0f},
    {"ROOM", 2, 3, 15, 8, 8, -10.0f, -4.54f, -16.46f, 0.53f, 0.4f, 100.0f},
    {"BATHROOM", 7, 11, 15, 8, 7, -10.0f, -12.0f, -3.7f, 10.3f, 1.49f, 60.0f},
    {"LIVINGROOM", 3, 4, 15, 8, 4, -10.0f, -60.0f, -13.76f, -11.04f, 0.5f, 100.0f},
    {"STONEROOM", 12, 17, 15, 8, 8, -10.0f, -3.0f, -7.11f, 0.83f, 2.31f, 100.0f},
    {"AUDITORIUM", 20, 30, 15, 8, 8, -10.0f, -4.76f, -7.89f, -2.89f, 4.32f, 100.0f},
    {"CONCERTHALL", 20, 29, 15, 8, 8, -10.0f, -5.0f, -12.3f, -0.02f, 3.92f, 100.0f},
    {"CAVE", 15, 22, 15, 8, 8, -10.0f, 0.0f, -6.02f, -3.02f, 3.783f, 100.0f},
    {"ARENA", 20, 30, 15, 8, 7, -10.0f, -6.98f, -11.66f, 0.16f, 7.24f, 100.0f},
    {"HANGAR", 20, 30, 15, 8, 6, -10.0f, -10.0f, -6.02f, 1.98f, 10.05f, 100.0f},
    {"CARPETEDHALLWAY", 2, 30, 15, 8, 4, -10.0f, -40.0f, -18.31f, -16.3f, 0.3f, 100.0f},
    {"HALLWAY", 7, 11, 15, 8, 8, -10.0f, -3.0f, -12.19f, 4.41f, 1.49f, 100.0f},
    {"STONECORRIDOR", 13, 20, 15, 8, 8, -10.0f, -2.37f, -12.14f, 3.95f, 2.7f, 100.0f},
    {"ALLEY", 7, 11, 15, 8, 8, -10.0f, -2.7f, -12.04f, -0.04f, 1.49f, 100.0f},
    {"FOREST", 162, 84, 11, 8, 7, -10.0f, -33.0f, -25.6f, -6.13f, 1.49f, 100.0f},
    {"CITY", 7, 11, 7, 8, 8, -10.0f, -8.0f, -22.73f, -22.17f, 1.49f, 100.0f},
    {"MOUNTAINS", 299, 84, 4, 8, 6, -10.0f, -25.0f, -27.8f, -20.14f, 1.49f, 100.0f},
    {"QUARRY", 61, 25, 15, 8, 8, -10.0f, -10.0f, -100.0f, 5.0f, 1.49f, 100.0f},
    {"PLAIN", 179, 84, 3, 8, 7, -10.0f, -20.0f, -24.66f, -25.14f, 1.49f, 100.0f},
    {"PARKINGLOT", 8, 12, 15, 8, 8, -10.0f, 0.0f, -13.63f, -11.53f, 2.475f, 100.0f},
    {"SEWERPIPE", 14, 21, 12, 8, 5, -10.0f, -10.0f, 4.29f, 6.48f, 2.81f, 60.0f},
    {"UNDERWATER", 7, 11, 15, 8, 4, -10.0f, -40.0f, -4.49f, 17.0f, 1.49f, 100.0f},
};

void expectNative(const XAUDIO2FX_REVERB_PARAMETERS& n, const NativeExpectation& e) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(n.WetDryMix, 100.0f);
    EXPECT_EQ(n.ReflectionsDelay, e.reflectionsDelay);
    EXPECT_EQ(n.ReverbDelay, e.reverbDelay);
    EXPECT_EQ(n.RearDelay, 5);
    EXPECT_EQ(n.PositionLeft, 6);
    EXPECT_EQ(n.PositionRight, 6);
    EXPECT_EQ(n.PositionMatrixLeft, 27);
    EXPECT_EQ(n.PositionMatrixRight, 27);
    EXPECT_EQ(n.EarlyDiffusion, e.diffusion);
    EXPECT_EQ(n.LateDiffusion, e.diffusion);
    EXPECT_EQ(n.LowEQGain, e.lowEQGain);
    EXPECT_EQ(n.LowEQCutoff, 4);
    EXPECT_EQ(n.HighEQGain, e.highEQGain);
    EXPECT_EQ(n.HighEQCutoff, 6);
    EXPECT_EQ(n.RoomFilterFreq, 5000.0f);
    EXPECT_EQ(n.RoomFilterMain, e.roomFilterMain);
    EXPECT_EQ(n.RoomFilterHF, e.roomFilterHF);
    EXPECT_EQ(n.ReflectionsGain, e.reflectionsGain);
    EXPECT_EQ(n.ReverbGain, e.reverbGain);
    EXPECT_EQ(n.DecayTime, e.decayTime);
    EXPECT_EQ(n.Density, e.density);
    EXPECT_EQ(n.RoomSize, 100.0f);
}

XAUDIO2FX_REVERB_PARAMETERS appliedTo(FakePlatform& fake, const SampleSlot& slot) {
    XAUDIO2FX_REVERB_PARAMETERS native = {};
    const VoiceState* state = fake.voice(slot.submixVoice);
    EXPECT_NE(state, nullptr);
    if (!state) return native;
    EXPECT_EQ(state->effectParameters.size(), sizeof native);
    std::memcpy(&native, state->effectParameters.data(), std::min(sizeof native, state->effectParameters.size()));
    return native;
}

TEST(RoomPresets, EveryPresetConvertsToItsNativeRecord) {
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
    static_assert(sizeof(FAudioFXReverbI3DL2Parameters) == sizeof(XAUDIO2FX_REVERB_I3DL2_PARAMETERS));
    for (int type = 0; type < kRoomPresetCount; ++type) {
        SCOPED_TRACE(kConverted[type].name);
        EXPECT_EQ(std::memcmp(&published[type], &RoomPresetTable[type], sizeof published[type]), 0);
    }
}
#endif

TEST(EffectsLevel, MapsToARoomLevelInMillibels) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float level;
        int32_t room;
    } cases[] = {
        {0.0f, -10000}, {0.0001f, -10000}, {0.00011f, -7917}, {0.001f, -5999}, {0.01f, -4000},
        {0.1f, -1999},  {0.25f, -1204},    {0.5f, -602},      {0.9f, -91},     {0.99f, -8},
        {0.9999f, 0},   {0.99989f, 0},     {1.0f, 0},         {1.5f, 0},       {-0.5f, -10000},
        {-1.0f, -10000}, {nan, -10000},    {inf, 0},          {-inf, -10000},
    };
    for (const auto& c : cases) EXPECT_EQ(effectsLevelToRoom(c.level), c.room) << "level " << c.level;
}

// Levels on either side of the two cut-offs, compared as the float widened to
// double: where the cut-off and the logarithm part ways, a misplaced cut-off shows.
TEST(EffectsLevel, CutOffsSitWhereTheLogarithmWouldGiveOtherValues) {
    const struct {
        float level;
        int32_t room;
    } cases[] = {
        // Just below full level the logarithm still gives -1 millibel.
        {0.99884f, -1},
        {0.9988f, -1},
        {0.99885f, 0},
        // 0.9999 as a float lies just below 0.9999; the next float lies above.
        {0.9999f, 0},
        {std::nextafter(0.9999f, 1.0f), 0},
        // 0.0001 as a float lies just below 0.0001 and is silent; the
        // logarithm would give -8000 there. Just above, it gives -7999.
        {0.0001f, -10000},
        {std::nextafter(0.0001f, 1.0f), -7999},
        {0.00010001f, -7999},
    };
    EXPECT_LT(static_cast<double>(0.0001f), 0.0001);
    EXPECT_GT(static_cast<double>(std::nextafter(0.0001f, 1.0f)), 0.0001);
    EXPECT_LT(static_cast<double>(0.9999f), 0.9999);
    EXPECT_GT(static_cast<double>(std::nextafter(0.9999f, 1.0f)), 0.9999);
    for (const auto& c : cases) EXPECT_EQ(effectsLevelToRoom(c.level), c.room) << "level " << c.level;
}

using RoomEntries = ProviderTest;

TEST_F(RoomEntries, RoomTypeOutOfRangeBecomesGeneric) {
    const struct {
        int32_t requested;
        int32_t stored;
    } cases[] = {{0, 0}, {7, 7}, {22, 22}, {23, 0}, {100, 0}, {-1, 0}, {INT_MIN, 0}, {INT_MAX, 0}};
    for (const auto& c : cases) {
        M3D_set_3D_room_type(5);
        M3D_set_3D_room_type(c.requested);
        EXPECT_EQ(M3D_3D_room_type(), c.stored) << "requested " << c.requested;
    }
}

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
    EXPECT_EQ(seen, expected);

    NativeExpectation cave = kConverted[8];
    cave.roomFilterMain = -100.0f;  // effects level 0
    expectNative(appliedTo(fake, done), cave);
    cave.roomFilterMain = -6.02f;  // effects level 0.5
    expectNative(appliedTo(fake, stopped), cave);
    for (int i = 0; i < kSlotCount; ++i)
        if (gEngine.slots[i].status == Free) {
            EXPECT_EQ(fake.voice(gEngine.slots[i].submixVoice)->effectParameterCalls, 0);
        }
}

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
    int32_t foreign[64] = {1};
    for (ObjectHandle handle : {handleOf(&gEngine.listener), ObjectHandle{0}, handleOf(foreign)}) {
        M3D_set_3D_sample_effects_level(handle, 0.5f);
        EXPECT_EQ(M3D_3D_sample_effects_level(handle), 0.0f);
    }
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_EQ(foreign[0], 1);
}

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
