/*
 * Exercises the property setters and getters of 3D samples through the M3D_ functions, then checks
 * the values both through the getters and in the slot's own fields. The fixture builds an engine
 * on a fake provider and hands out slots bound to a shared 100-byte buffer, while some tests take
 * unbound slots to see what works without data. The fake records audio calls, which separates a
 * setter that just stores a value from one that also recalculates the mix. The setter table runs
 * twice, first on valid handles and later on handles that must be ignored.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <type_traits>

#include "common/volumes.h"
#include "fake/provider_fixture.h"
#include "core/entries.h"

namespace quendra {
namespace {

class PropertiesTest : public fake::ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        // Before ::, name lookup considers only namespaces and types, so the first fake is the
        // namespace and the argument is the object inherited from the base fixture.
        fake::buildEngineDirectly(fake);
    }
    // The handle is made from the slot's address, so pass the slot by reference; a copy would give
    // a different handle.
    static ObjectHandle handle(const SampleSlot& slot) { return handleOf(&slot); }
    SampleSlot& boundSlot() {
        SampleSlot& slot = fake::takeSlot();
        fake::bindDirectly(fake, slot, data, sizeof data);
        return slot;
    }
    int16_t data[50] = {};  // 100 bytes
};

#if QUENDRA_OLDER_HOST
static_assert(std::is_same_v<SampleVolume, int32_t>, "the older host passes integer volumes");
constexpr SampleVolume kLoud = 300;
constexpr SampleVolume kHalfway = 64;
#else
static_assert(std::is_same_v<SampleVolume, float>, "the newer host passes float volumes");
// 2.5 and 0.5 are exact in binary floating point, so the tests can compare them with ==.
constexpr SampleVolume kLoud = 2.5f;
constexpr SampleVolume kHalfway = 0.5f;
#endif
using volumes::kUnity;

TEST_F(PropertiesTest, VolumeIsStoredInTheBuildsOwnType) {
    SampleSlot& slot = fake::takeSlot();
    // The zero comes last, after -1, so reading it back proves a write and not a leftover default.
    // The slot has no data bound, which volume does not need.
    for (SampleVolume v : {kUnity, kHalfway, kLoud, SampleVolume(-1), SampleVolume(0)}) {
        M3D_set_3D_sample_volume(handle(slot), v);
        EXPECT_EQ(M3D_3D_sample_volume(handle(slot)), v);
        EXPECT_EQ(slot.volume, v);
    }
}

TEST_F(PropertiesTest, AFreshSampleReadsBackItsDefaults) {
    const ObjectHandle h = handle(fake::takeSlot());
    EXPECT_EQ(M3D_3D_sample_volume(h), SampleVolume(0));
    EXPECT_EQ(M3D_3D_sample_playback_rate(h), 0);
    EXPECT_EQ(M3D_3D_sample_offset(h), 0u);
    EXPECT_EQ(M3D_3D_sample_length(h), 0u);
    EXPECT_EQ(M3D_3D_sample_loop_count(h), 0u);
    // Starting at -1, which matches none of the expected defaults, makes an output that was never
    // written fail the checks below.
    float maximum = -1, minimum = -1, inner = -1, outer = -1;
    int32_t outerVolume = -1;
    M3D_3D_sample_distances(h, &maximum, &minimum);
    M3D_3D_sample_cone(h, &inner, &outer, &outerVolume);
    EXPECT_EQ(maximum, 0.0f);
    EXPECT_EQ(minimum, 1.0f);
    EXPECT_EQ(inner, 360.0f);
    EXPECT_EQ(outer, 0.0f);
    EXPECT_EQ(outerVolume, 0);
    EXPECT_EQ(M3D_3D_sample_obstruction(h), 0.0f);
    EXPECT_EQ(M3D_3D_sample_occlusion(h), 0.0f);
}

struct SetterCase {
    const char* name;
    std::function<void(ObjectHandle)> set;
    std::function<bool(const SampleSlot&)> stored;
    // True when the setter must trigger exactly one X3DAudioCalculate on a bound slot.
    bool mixes;
};

// Several values are deliberately odd, such as a rate of -5, a loop end of -2 and an obstruction
// of 1.5, to show that they are stored without clamping. For the offset, 10 of the 100 bound bytes
// are skipped, leaving AudioBytes at 90.
const SetterCase kSetters[] = {
    {"volume", [](ObjectHandle h) { M3D_set_3D_sample_volume(h, kLoud); },
     [](const SampleSlot& s) { return s.volume == kLoud; }, true},
    {"playback rate", [](ObjectHandle h) { M3D_set_3D_sample_playback_rate(h, -5); },
     [](const SampleSlot& s) { return s.playbackRate == -5; }, true},
    {"loop count", [](ObjectHandle h) { M3D_set_3D_sample_loop_count(h, 7); },
     [](const SampleSlot& s) { return s.loopCount == 7u; }, false},
    {"loop block", [](ObjectHandle h) { M3D_set_3D_sample_loop_block(h, 6, -2); },
     [](const SampleSlot& s) { return s.loopStart == 6 && s.loopEnd == -2; }, false},
    {"distances", [](ObjectHandle h) { M3D_set_3D_sample_distances(h, 50.0f, 2.0f); },
     [](const SampleSlot& s) { return s.maxDistance == 50.0f && s.minDistance == 2.0f; }, true},
    {"cone", [](ObjectHandle h) { M3D_set_3D_sample_cone(h, 90.0f, 60.0f, 127); },
     [](const SampleSlot& s) {
         // The outer angle of 60 is narrower than the inner 90, and the pair is still kept as
         // given.
         return s.coneInnerAngle == 90.0f && s.coneOuterAngle == 60.0f && s.coneOuterVolume == 127;
     },
     true},
    {"obstruction", [](ObjectHandle h) { M3D_set_3D_sample_obstruction(h, 1.5f); },
     [](const SampleSlot& s) { return s.obstruction == 1.5f; }, true},
    {"occlusion", [](ObjectHandle h) { M3D_set_3D_sample_occlusion(h, -0.25f); },
     [](const SampleSlot& s) { return s.occlusion == -0.25f; }, true},
    {"offset", [](ObjectHandle h) { M3D_set_3D_sample_offset(h, 10); },
     [](const SampleSlot& s) { return s.buffer.AudioBytes == 90u; }, false},
};

TEST_F(PropertiesTest, SettersStoreUncheckedValuesAndRemixWhereTheyAffectTheMix) {
    for (const auto& c : kSetters) {
        SCOPED_TRACE(c.name);
        SampleSlot& slot = boundSlot();
        // Cleared after binding, so that calls made during setup do not count towards the setter.
        fake.clearCalls();
        c.set(handle(slot));
        EXPECT_TRUE(c.stored(slot));
        EXPECT_EQ(fake.count("X3DAudioCalculate"), c.mixes ? 1 : 0);
        EXPECT_EQ(fake.count("SubmitSourceBuffer") + fake.count("Start"), 0);
    }
}

TEST_F(PropertiesTest, PlaybackRateNeedsBoundDataAndSurvivesTheEnd) {
    SampleSlot& slot = fake::takeSlot();
    // With no data bound the rate is refused and stays 0; the same call succeeds after binding.
    M3D_set_3D_sample_playback_rate(handle(slot), 44100);
    EXPECT_EQ(M3D_3D_sample_playback_rate(handle(slot)), 0);
    fake::bindDirectly(fake, slot, data, sizeof data);
    M3D_set_3D_sample_playback_rate(handle(slot), 44100);
    EXPECT_EQ(M3D_3D_sample_playback_rate(handle(slot)), 44100);
    M3D_end_3D_sample(handle(slot));
    // Ending the sample keeps the old rate but blocks new ones, so 8000 is dropped and 44100
    // remains.
    M3D_set_3D_sample_playback_rate(handle(slot), 8000);
    EXPECT_EQ(M3D_3D_sample_playback_rate(handle(slot)), 44100);
}

struct OffsetCase {
    const char* name;
    bool bound;
    uint32_t offset;
    uint32_t readBack;
    // Bytes left to play: 100 minus the accepted offset, so a refused offset leaves 100 - 4 = 96.
    uint32_t audioBytes;
};

// 100 bytes bound; an earlier offset of 4 stands before each case.
const OffsetCase kOffsets[] = {
    {"start of the data", true, 0, 0, 100},
    {"odd byte counts are not rounded", true, 3, 3, 97},
    {"the very end", true, 100, 100, 0},
    {"past the end is refused", true, 101, 4, 96},
    {"far past the end is refused", true, 0xFFFFFFFFu, 4, 96},
    {"no data is refused", false, 10, 0, 0},
};

TEST_F(PropertiesTest, OffsetRules) {
    for (const auto& c : kOffsets) {
        SCOPED_TRACE(c.name);
        SampleSlot& slot = fake::takeSlot();
        if (c.bound) {
            fake::bindDirectly(fake, slot, data, sizeof data);
            // Starting from 4 tells a refusal apart from a reset to 0 or a clamp to 100. It also
            // shows that offsets count from the start of the data: setting 3 next leaves 97 bytes,
            // not 93. The unbound case skips this step, so it reads back 0.
            M3D_set_3D_sample_offset(handle(slot), 4);
        }
        M3D_set_3D_sample_offset(handle(slot), c.offset);
        EXPECT_EQ(M3D_3D_sample_offset(handle(slot)), c.readBack);
        EXPECT_EQ(slot.buffer.AudioBytes, c.audioBytes);
        // Length is the whole bound size and does not shrink as the offset moves.
        EXPECT_EQ(M3D_3D_sample_length(handle(slot)), c.bound ? sizeof data : 0u);
        if (c.bound) {
            // The cast makes the addition count bytes; on an int16_t pointer an offset of 3 would
            // move 6 bytes.
            EXPECT_EQ(slot.buffer.pAudioData, reinterpret_cast<const uint8_t*>(data) + c.readBack);
        } else {
            EXPECT_EQ(slot.buffer.pAudioData, nullptr);
        }
    }
}

TEST_F(PropertiesTest, OffsetReadsZeroOnceTheSampleIsEnded) {
    SampleSlot& slot = boundSlot();
    M3D_set_3D_sample_offset(handle(slot), 20);
    // Unlike the playback rate, offset and length read 0 after the end, although 20 had been
    // accepted.
    M3D_end_3D_sample(handle(slot));
    EXPECT_EQ(M3D_3D_sample_offset(handle(slot)), 0u);
    EXPECT_EQ(M3D_3D_sample_length(handle(slot)), 0u);
}

TEST_F(PropertiesTest, ListenerAndForeignHandlesReadZeroAndLeaveOutputsAlone) {
    SampleSlot& slot = boundSlot();
    // Nonzero values make a getter that wrongly resolves to this slot visible, above all for the
    // handle 8 bytes into it.
    slot.volume = kUnity;
    slot.playbackRate = 9;
    slot.loopCount = 3;
    slot.obstruction = 0.5f;
    slot.occlusion = 0.5f;
    int local = 1;
    // In turn: the listener, an unrelated local variable, zero, and an address inside a real slot
    // but not at its start.
    for (ObjectHandle h : {handleOf(&gEngine.listener), handleOf(&local), ObjectHandle{0}, handle(slot) + 8}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(M3D_3D_sample_volume(h), SampleVolume(0));
        EXPECT_EQ(M3D_3D_sample_playback_rate(h), 0);
        EXPECT_EQ(M3D_3D_sample_offset(h), 0u);
        EXPECT_EQ(M3D_3D_sample_length(h), 0u);
        EXPECT_EQ(M3D_3D_sample_loop_count(h), 0u);
        EXPECT_EQ(M3D_3D_sample_obstruction(h), 0.0f);
        EXPECT_EQ(M3D_3D_sample_occlusion(h), 0.0f);
        float maximum = 7, minimum = 7, inner = 7, outer = 7;
        int32_t outerVolume = 7;
        M3D_3D_sample_distances(h, &maximum, &minimum);
        M3D_3D_sample_cone(h, &inner, &outer, &outerVolume);
        // Four untouched sevens add up to 28.
        EXPECT_EQ(maximum + minimum + inner + outer, 28.0f);
        EXPECT_EQ(outerVolume, 7);

        const ListenerObject listenerBefore = gEngine.listener;
        fake.clearCalls();
        for (const auto& c : kSetters) c.set(h);
        // Stricter than the counts used for valid handles: no recorded call of any kind is
        // accepted.
        EXPECT_TRUE(fake.calls().empty());
        EXPECT_EQ(std::memcmp(&listenerBefore, &gEngine.listener, sizeof listenerBefore), 0);
    }
    EXPECT_EQ(slot.volume, kUnity);
    // A setter that accepted the handle inside the slot would have left -5 here.
    EXPECT_EQ(slot.playbackRate, 9);
}

TEST_F(PropertiesTest, PointerGettersSkipNullOutputs) {
    SampleSlot& slot = fake::takeSlot();
    M3D_set_3D_sample_distances(handle(slot), 5.0f, 2.0f);
    M3D_set_3D_sample_cone(handle(slot), 30.0f, 60.0f, 4);
    float minimum = 0, outer = 0;
    // Each call mixes null and real outputs, so a null must be skipped without stopping the
    // remaining outputs from being filled.
    M3D_3D_sample_distances(handle(slot), nullptr, &minimum);
    M3D_3D_sample_cone(handle(slot), nullptr, &outer, nullptr);
    EXPECT_EQ(minimum, 2.0f);
    EXPECT_EQ(outer, 60.0f);
}

}  // namespace
}  // namespace quendra
