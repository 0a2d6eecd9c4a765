// The spatial mix of a sample and the listener refresh.
#include "spatial/mix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "common/mix_cases.h"
#include "common/volumes.h"
#include "fake/alloc_counter.h"
#include "fake/provider_fixture.h"
#include "platform/null/null_engine.h"

namespace quendra::fake {
namespace {

// NaN compares unequal to everything, itself included, so a NaN that slips into a checked setting
// makes EXPECT_EQ fail even if the expected value were NaN too.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// 64 zero samples, 128 bytes by sizeof. The tests look at the calls made and the settings applied,
// so the content of the data plays no part.
const int16_t kData[64] = {};

using volumes::kUnity;

// Adds to the base fixture, which supplies the fake platform, a slot that is ready to mix. Tests
// set the inputs on the slot, on gEngine or in the fake's x3dOutput, run the mix, and then read
// either the call log or the state the fake keeps for each voice.
class SpatialMix : public ProviderTest {
protected:
    // Builds the engine before it takes and binds a slot, so it is called once per test; a second
    // slot comes from takeSlot and bindDirectly on the same engine. The default rate of 22050 is
    // the divisor of the frequency ratio: a playback rate of 11025 gives 0.5, and 44100 gives 2.
    SampleSlot& boundSlot(bool withSubmixVoices = true, uint32_t rate = 22050) {
        buildEngineDirectly(fake, withSubmixVoices);
        SampleSlot& slot = takeSlot();
        bindDirectly(fake, slot, kData, sizeof kData, rate);
        slot.volume = kUnity;
        return slot;
    }
    // The name under which the fake logs an object. Expected call texts are built from it, so they
    // don't depend on addresses.
    std::string id(const void* object) const { return fake.idOf(object); }
};

// The voice calls that the log holds for the slot's source voice, in order,
// with the destination of the matrix and filter calls.
std::vector<std::string> voiceCalls(const FakePlatform& fake, const SampleSlot& slot) {
    std::vector<std::string> labels;
    const std::string source = fake.idOf(slot.sourceVoice);
    const std::string mastering = fake.idOf(gEngine.masteringVoice);
    for (const auto& call : fake.calls()) {
        // The calculation isn't logged against the voice, so it has to be picked by method before
        // the filter on the object drops it. It is therefore counted for whichever slot caused it,
        // and the list reads cleanly only while a single slot is bound.
        if (call.method == "X3DAudioCalculate") labels.push_back("calculate");
        if (call.object != source) continue;
        std::string label = call.method;
        // The destination is the first argument of both calls, and rfind with position 0 is a
        // prefix test. The comma is part of the prefix so that an id can't match a longer id that
        // begins with it. Any destination other than the mastering voice is labelled as the
        // submix.
        if (call.method == "SetOutputMatrix" || call.method == "SetOutputFilterParameters")
            label += call.args.rfind(mastering + ",", 0) == 0 ? ">mastering" : ">submix";
        labels.push_back(label);
    }
    return labels;
}

// The sequence for a slot that has a submix voice. Tests compare the whole vector, so a call that
// moves, repeats or goes missing fails them.
const std::vector<std::string> kFullMix = {
    "calculate", "SetOutputMatrix>mastering", "SetOutputMatrix>submix", "SetFrequencyRatio", "SetVolume",
    "SetOutputFilterParameters>mastering", "SetOutputFilterParameters>submix"};

// Gives kFullMix in its order without the named labels. A label that isn't in kFullMix drops
// nothing and raises no error, so a misspelt one shows up only as a failed comparison in the
// calling test.
std::vector<std::string> fullMixWithout(std::initializer_list<const char*> left) {
    std::vector<std::string> labels;
    for (const auto& label : kFullMix) {
        bool drop = false;
        for (const char* l : left) drop = drop || label == l;
        if (!drop) labels.push_back(label);
    }
    return labels;
}

// The slot is taken but not bound. It gets a position, a volume and a rate, so that a mix which
// failed to stop at the missing voice would have something to hand on. Not even the calculation
// may run.
TEST_F(SpatialMix, SlotWithoutSourceVoiceMakesNoCall) {
    buildEngineDirectly(fake);
    SampleSlot& slot = takeSlot();
    slot.position = {3, 4, 5};
    slot.volume = kUnity;
    slot.playbackRate = 44100;
    spatializeSample(slot);
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_TRUE(fake.x3dCalls.empty());
}

TEST_F(SpatialMix, CallSequenceWithSubmixVoice) {
    SampleSlot& slot = boundSlot();
    // The fields are the matrix, the direct and reverb filter coefficients, the reverb level and
    // the Doppler factor, in that order.
    fake.x3dOutput = {{0.25f, 0.75f}, 0.5f, 0.75f, 0.8f, 1.0f};
    gEngine.reverbVolume = 0.5f;
    slot.playbackRate = 11025;
    slot.obstruction = 0.25f;
    slot.occlusion = 0.5f;
    spatializeSample(slot);

    const std::string source = id(slot.sourceVoice), mastering = id(gEngine.masteringVoice),
                      submix = id(slot.submixVoice);
    std::vector<std::string> seen;
    for (const auto& call : fake.calls()) seen.push_back(call.text());
    // Traced from the inputs: the reverb send is 0.8 * 0.5 = 0.4, the ratio 11025 / 22050 = 0.5
    // and the volume 1 * (1 - 0.25) = 0.75. A filter frequency is 2 * sin(pi / 6 * coefficient)
    // times 1 - occlusion, so the direct one is 2 * sin(15 degrees) * 0.5 = 0.2588 and the reverb
    // one 2 * sin(22.5 degrees) * 0.5 = 0.3827.
    const std::vector<std::string> expected = {
        "X3DAudioCalculate(0x3D)",
        source + ".SetOutputMatrix(" + mastering + ",1,2,[0.25 0.75],0)",
        source + ".SetOutputMatrix(" + submix + ",1,1,[0.4],0)",
        source + ".SetFrequencyRatio(0.5,0)",
        source + ".SetVolume(0.75,0)",
        source + ".SetOutputFilterParameters(" + mastering + ",0,0.25881904,1,0)",
        source + ".SetOutputFilterParameters(" + submix + ",0,0.38268346,1,0)",
    };
    EXPECT_EQ(seen, expected);
}

// With no submix voice, both calls aimed at it drop out and the rest keep their order. Nothing is
// occluded here, so the direct filter gets the plain 2 * sin(15 degrees) = 0.5176.
TEST_F(SpatialMix, CallSequenceWithoutSubmixVoice) {
    SampleSlot& slot = boundSlot(false);
    fake.x3dOutput = {{0.25f, 0.75f}, 0.5f, 0.75f, 0.8f, 1.0f};
    gEngine.reverbVolume = 0.5f;
    spatializeSample(slot);

    const std::string source = id(slot.sourceVoice), mastering = id(gEngine.masteringVoice);
    std::vector<std::string> seen;
    for (const auto& call : fake.calls()) seen.push_back(call.text());
    const std::vector<std::string> expected = {
        "X3DAudioCalculate(0x3D)",
        source + ".SetOutputMatrix(" + mastering + ",1,2,[0.25 0.75],0)",
        source + ".SetFrequencyRatio(1,0)",
        source + ".SetVolume(1,0)",
        source + ".SetOutputFilterParameters(" + mastering + ",0,0.5176381,1,0)",
    };
    EXPECT_EQ(seen, expected);  // the reverb level neither scaled nor applied
}

TEST_F(SpatialMix, EmitterAndListenerHandedToX3DAudio) {
    SampleSlot& slot = boundSlot();
    // Every component differs from every other, so any swapped axis or vector shows.
    gEngine.listener.position = {7, 8, 9};
    gEngine.listener.face = {0.5f, -0.25f, 0.75f};
    gEngine.listener.up = {-2, 3, -4};
    // Velocities are held per millisecond and handed on per second, a factor of 1000: 0.25 becomes
    // 250 here, and the sample's 0.5 further down becomes 500.
    gEngine.listener.velocity = {0.25f, -0.5f, 0.125f};
    refreshListener();
    slot.position = {1, 2, 3};
    slot.face = {-0.5f, 0.625f, -1};
    slot.up = {1.5f, -1.25f, 2.5f};
    slot.velocity = {0.001f, -0.002f, 0.5f};
    slot.minDistance = 2.5f;
    slot.maxDistance = 40.0f;
    // refreshListener above has already remixed the bound slot, with its old fields. Without this
    // clear, entry 0 would be that earlier calculation and the size check below would fail.
    fake.x3dCalls.clear();
    spatializeSample(slot);

    ASSERT_EQ(fake.x3dCalls.size(), 1u);
    const X3dCall& call = fake.x3dCalls[0];
    // Among X3DAudio's calculation flags, 0x3D asks for the matrix, both low-pass coefficients,
    // the reverb level and the Doppler factor, but not for delay times. That is why the delay
    // pointer can be null below.
    EXPECT_EQ(call.flags, 0x3Du);
    // A record of its own: one source channel, the device's channels, a
    // matrix for them and no delay times (packed: read by value).
    const uint32_t sourceChannels = call.handed.SrcChannelCount;
    // The gtest macros bind their arguments by reference, and a reference to a field of a packed
    // struct may be misaligned, so the fields are copied to locals first.
    const uint32_t destinationChannels = call.handed.DstChannelCount;
    const float* const matrix = call.handed.pMatrixCoefficients;
    const float* const delays = call.handed.pDelayTimes;
    EXPECT_EQ(sourceChannels, 1u);
    EXPECT_EQ(destinationChannels, 2u);
    EXPECT_NE(matrix, nullptr);
    EXPECT_EQ(delays, nullptr);
    const X3DAUDIO_LISTENER& l = call.listener;
    EXPECT_EQ(l.Position.x, 7.0f);
    EXPECT_EQ(l.Position.y, 8.0f);
    EXPECT_EQ(l.Position.z, 9.0f);
    EXPECT_EQ(l.OrientFront.x, 0.5f);
    EXPECT_EQ(l.OrientFront.y, -0.25f);
    EXPECT_EQ(l.OrientFront.z, 0.75f);
    EXPECT_EQ(l.OrientTop.x, -2.0f);
    EXPECT_EQ(l.OrientTop.y, 3.0f);
    EXPECT_EQ(l.OrientTop.z, -4.0f);
    EXPECT_EQ(l.Velocity.x, 250.0f);
    EXPECT_EQ(l.Velocity.y, -500.0f);
    EXPECT_EQ(l.Velocity.z, 125.0f);
    EXPECT_EQ(l.pCone, nullptr);

    const X3DAUDIO_EMITTER& e = call.emitter;
    EXPECT_NE(e.pCone, nullptr);
    EXPECT_EQ(e.Position.x, 1.0f);
    EXPECT_EQ(e.Position.y, 2.0f);
    EXPECT_EQ(e.Position.z, 3.0f);
    EXPECT_EQ(e.OrientFront.x, -0.5f);
    EXPECT_EQ(e.OrientFront.y, 0.625f);
    EXPECT_EQ(e.OrientFront.z, -1.0f);
    EXPECT_EQ(e.OrientTop.x, 1.5f);
    EXPECT_EQ(e.OrientTop.y, -1.25f);
    EXPECT_EQ(e.OrientTop.z, 2.5f);
    EXPECT_EQ(e.Velocity.x, 1.0f);
    EXPECT_EQ(e.Velocity.y, -2.0f);
    EXPECT_EQ(e.Velocity.z, 500.0f);
    EXPECT_EQ(e.InnerRadius, 0.0f);
    EXPECT_EQ(e.InnerRadiusAngle, 0.0f);
    EXPECT_EQ(e.ChannelCount, 1u);
    EXPECT_EQ(e.ChannelRadius, 0.0f);
    EXPECT_EQ(e.pChannelAzimuths, nullptr);
    EXPECT_EQ(e.pVolumeCurve, nullptr);
    EXPECT_EQ(e.pLFECurve, nullptr);
    EXPECT_EQ(e.pLPFDirectCurve, nullptr);
    EXPECT_EQ(e.pLPFReverbCurve, nullptr);
    EXPECT_NE(e.pReverbCurve, nullptr);
    // The scaler is the slot's minimum distance, and curve distances are expressed in multiples of
    // it. The maximum distance of 40 turns up in none of the fields checked here.
    EXPECT_EQ(e.CurveDistanceScaler, 2.5f);
    // A scaler of 0 takes relative speed out of the Doppler factor, so velocities are handed over
    // but don't bend the pitch. The test with the real X3DAudio further down relies on this.
    EXPECT_EQ(e.DopplerScaler, 0.0f);
    // Two points, both at level 1, make the reverb send flat: distance alone doesn't weaken it.
    ASSERT_EQ(call.reverbCurve.size(), 2u);
    EXPECT_EQ(call.reverbCurve[0].Distance, 0.0f);
    EXPECT_EQ(call.reverbCurve[0].DSPSetting, 1.0f);
    EXPECT_EQ(call.reverbCurve[1].Distance, 1.0f);
    EXPECT_EQ(call.reverbCurve[1].DSPSetting, 1.0f);
}

// Degrees become radians and the outer angle is the larger of the two. For 90/60 the outer 60 is
// raised to 90, so both come out as 1.5707964; 360/0 gives a full circle for both. X3DAudio needs
// the outer angle to be no smaller than the inner one.
TEST_F(SpatialMix, ConeAnglesInRadiansWithOuterRaisedToInner) {
    const struct {
        float inner, outer, innerRadians, outerRadians;
    } cases[] = {
        {90, 60, 1.5707964f, 1.5707964f}, {60, 90, 1.0471976f, 1.5707964f}, {360, 0, 6.2831855f, 6.2831855f},
        {45, 45, 0.7853982f, 0.7853982f}, {0, 0, 0.0f, 0.0f},
    };
    SampleSlot& slot = boundSlot();
    for (const auto& c : cases) {
        slot.coneInnerAngle = c.inner;
        slot.coneOuterAngle = c.outer;
        // The slot is reused from case to case, so the record is emptied for entry 0 to belong to
        // this case.
        fake.x3dCalls.clear();
        spatializeSample(slot);
        ASSERT_EQ(fake.x3dCalls.size(), 1u);
        EXPECT_EQ(fake.x3dCalls[0].cone.InnerAngle, c.innerRadians) << c.inner << "/" << c.outer;
        EXPECT_EQ(fake.x3dCalls[0].cone.OuterAngle, c.outerRadians) << c.inner << "/" << c.outer;
    }
}

// The older host's outer volume runs from 0 to 127 and is divided by 127, so 64 gives 0.503937. In
// the other build the integer is handed on as the level itself, so 1 is full level and 127 stays
// 127. The same level goes to volume, low-pass and reverb outside the cone, while inside it stays
// at 1.
TEST_F(SpatialMix, ConeOutsideLevelOfTheBuild) {
    const struct {
        int32_t outerVolume;
        float level;
    } cases[] = {
#if QUENDRA_OLDER_HOST
        {127, 1.0f}, {0, 0.0f}, {64, 0.503937f},
#else
        {0, 0.0f}, {1, 1.0f}, {127, 127.0f},
#endif
    };
    SampleSlot& slot = boundSlot();
    for (const auto& c : cases) {
        slot.coneOuterVolume = c.outerVolume;
        fake.x3dCalls.clear();
        spatializeSample(slot);
        ASSERT_EQ(fake.x3dCalls.size(), 1u);
        const X3DAUDIO_CONE& cone = fake.x3dCalls[0].cone;
        SCOPED_TRACE(c.outerVolume);
        EXPECT_EQ(cone.InnerVolume, 1.0f);
        EXPECT_EQ(cone.InnerLPF, 1.0f);
        EXPECT_EQ(cone.InnerReverb, 1.0f);
        EXPECT_EQ(cone.OuterVolume, c.level);
        EXPECT_EQ(cone.OuterLPF, c.level);
        EXPECT_EQ(cone.OuterReverb, c.level);
    }
}

// The ratio is playback rate over sample rate, times the Doppler factor: 8000 / 22050 * 1.5 =
// 0.5442177. If either rate is 0, the rate part counts as 1. This covers a slot with no rate set
// and keeps a format without a rate from causing a division by zero; Doppler still applies, as the
// last case shows.
TEST_F(SpatialMix, FrequencyRatioFromPlaybackRateAndDoppler) {
    const struct {
        int32_t playbackRate;
        uint32_t sampleRate;
        float doppler;
        float ratio;
    } cases[] = {
        {0, 22050, 1.0f, 1.0f},      {44100, 22050, 1.0f, 2.0f}, {11025, 22050, 1.0f, 0.5f},
        {8000, 22050, 1.5f, 0.5442177f}, {48000, 0, 1.0f, 1.0f}, {0, 0, 1.0f, 1.0f},
        {0, 22050, 0.5f, 0.5f},
    };
    SampleSlot& slot = boundSlot();
    for (const auto& c : cases) {
        slot.playbackRate = c.playbackRate;
        slot.format.nSamplesPerSec = c.sampleRate;
        fake.x3dOutput.doppler = c.doppler;
        spatializeSample(slot);
        EXPECT_EQ(fake.voice(slot.sourceVoice)->frequencyRatio, c.ratio)
            << c.playbackRate << " Hz over " << c.sampleRate << " Hz, Doppler " << c.doppler;
    }
}

// The factor is 1 - obstruction, so 0.25 leaves three quarters of the volume and 1 silences it. An
// obstruction above 1, or NaN, counts as none, and the volume passes unchanged. NaN needs care
// when this is edited: it fails every ordered comparison, so a check that only rejects values
// above 1 would let it through. Outside the older host the volume is not scaled, and 127 stays
// 127.
TEST_F(SpatialMix, VolumeOfTheBuildTimesObstructionFactor) {
    const struct {
        SampleVolume volume;
        float obstruction;
        float applied;
    } cases[] = {
#if QUENDRA_OLDER_HOST
        {127, 0.0f, 1.0f}, {127, 0.25f, 0.75f}, {127, 1.0f, 0.0f}, {127, 1.5f, 1.0f}, {64, 0.0f, 0.503937f},
        {64, 0.25f, 0.37795275f}, {0, 0.0f, 0.0f}, {127, kNaN, 1.0f},
#else
        {0.8f, 0.0f, 0.8f}, {0.8f, 0.25f, 0.6f}, {0.8f, 1.0f, 0.0f}, {0.8f, 1.5f, 0.8f}, {0.8f, 0.5f, 0.4f},
        {127.0f, 0.0f, 127.0f}, {0.0f, 0.0f, 0.0f}, {0.8f, kNaN, 0.8f},
#endif
    };
    SampleSlot& slot = boundSlot();
    for (const auto& c : cases) {
        slot.volume = c.volume;
        slot.obstruction = c.obstruction;
        spatializeSample(slot);
        EXPECT_EQ(fake.voice(slot.sourceVoice)->volume, c.applied) << c.volume << " obstructed " << c.obstruction;
    }
}

// The direct coefficient of 1 gives 2 * sin(30 degrees) = 1 and the reverb one of 0.5 gives
// 0.5176381. Each is then multiplied by 1 - occlusion, so 0.5 halves both and 1 closes both. As
// with obstruction, values above 1 and NaN count as no occlusion.
TEST_F(SpatialMix, OcclusionScalesBothFilters) {
    const struct {
        float occlusion;
        float direct;
        float reverb;
    } cases[] = {
        {0.0f, 1.0f, 0.5176381f}, {0.5f, 0.5f, 0.25881904f}, {1.0f, 0.0f, 0.0f},
        {2.0f, 1.0f, 0.5176381f}, {kNaN, 1.0f, 0.5176381f},
    };
    SampleSlot& slot = boundSlot();
    fake.x3dOutput.lpfDirect = 1.0f;
    fake.x3dOutput.lpfReverb = 0.5f;
    for (const auto& c : cases) {
        slot.occlusion = c.occlusion;
        spatializeSample(slot);
        VoiceState& state = *fake.voice(slot.sourceVoice);
        const XAUDIO2_FILTER_PARAMETERS direct = state.outputFilter.at(gEngine.masteringVoice);
        const XAUDIO2_FILTER_PARAMETERS reverb = state.outputFilter.at(slot.submixVoice);
        SCOPED_TRACE(c.occlusion);
        EXPECT_EQ(direct.Type, LowPassFilter);
        EXPECT_EQ(direct.Frequency, c.direct);
        EXPECT_EQ(direct.OneOverQ, 1.0f);
        EXPECT_EQ(reverb.Type, LowPassFilter);
        EXPECT_EQ(reverb.Frequency, c.reverb);
        EXPECT_EQ(reverb.OneOverQ, 1.0f);
    }
}

// The angle is rounded to single precision before its sine is taken, and the
// sine rounded before it is doubled and scaled. Coefficients are searched for
// where that differs from one double precision computation, so a mix that
// skips a rounding hands on a different float.
using mix_cases::doubleFilterFrequency;
using mix_cases::roundedFilterFrequency;

TEST_F(SpatialMix, FilterFrequencyRoundsToSinglePrecisionAtEachStep) {
    SampleSlot& slot = boundSlot();
    // A factor of 1 multiplies exactly and so tests only the angle and the sine. A factor of 0.75
    // can round again in the product, which puts the last step to the test as well.
    const struct {
        float occlusion;
        float factor;
    } occlusions[] = {{0.0f, 1.0f}, {0.25f, 0.75f}};
    for (const auto& o : occlusions) {
        slot.occlusion = o.occlusion;
        int differing = 0;
        for (int i = 0; i <= 4000; ++i) {
            const float coefficient = static_cast<float>(i) / 4000.0f;
            const float expected = roundedFilterFrequency(coefficient, o.factor);
            // Where both computations agree, a mix with a skipped rounding would pass unnoticed,
            // so only the differing coefficients are mixed and counted.
            if (expected == doubleFilterFrequency(coefficient, o.factor)) continue;
            ++differing;
            fake.x3dOutput.lpfDirect = coefficient;
            fake.x3dOutput.lpfReverb = coefficient;
            // Drops the calls of the mix before; the check reads the voice's state, not the log.
            fake.clearCalls();
            spatializeSample(slot);
            VoiceState& state = *fake.voice(slot.sourceVoice);
            EXPECT_EQ(state.outputFilter.at(gEngine.masteringVoice).Frequency, expected)
                << "direct, coefficient " << coefficient << ", occlusion " << o.occlusion;
            EXPECT_EQ(state.outputFilter.at(slot.submixVoice).Frequency, expected)
                << "reverb, coefficient " << coefficient << ", occlusion " << o.occlusion;
        }
        // Without such coefficients the loop above would check nothing.
        EXPECT_GE(differing, 20) << "occlusion " << o.occlusion;
    }
    // Picked offline: single and double precision part ways here.
    EXPECT_NE(roundedFilterFrequency(0.001f, 1.0f), doubleFilterFrequency(0.001f, 1.0f));
    EXPECT_NE(roundedFilterFrequency(0.0015f, 0.75f), doubleFilterFrequency(0.0015f, 0.75f));
}

// The floats the Windows checker holds the x87 build to are this build's.
TEST_F(SpatialMix, RecordedFilterFrequenciesAreWhatTheMixHandsOn) {
    SampleSlot& slot = boundSlot();
    for (const auto& r : mix_cases::kRecordedFilters) {
        // The table holds the factor while the slot takes the occlusion. The mix forms 1 -
        // occlusion again, so a new row needs a factor that survives 1 - (1 - factor) exactly in
        // single precision, as 0.75 does.
        slot.occlusion = 1.0f - r.occlusionFactor;
        fake.x3dOutput.lpfDirect = r.coefficient;
        fake.x3dOutput.lpfReverb = r.coefficient;
        spatializeSample(slot);
        VoiceState& state = *fake.voice(slot.sourceVoice);
        EXPECT_EQ(state.outputFilter.at(gEngine.masteringVoice).Frequency, r.frequency) << r.coefficient;
        EXPECT_EQ(state.outputFilter.at(slot.submixVoice).Frequency, r.frequency) << r.coefficient;
        // Guards the table itself: a row where double precision gave the same float would prove
        // nothing about the rounding.
        EXPECT_NE(doubleFilterFrequency(r.coefficient, r.occlusionFactor), r.frequency) << r.coefficient;
    }
}

// Each send's sine is kept per slot; what came before, on that slot or
// another, never changes what a mix hands on.
TEST_F(SpatialMix, KeptSinesGiveTheFrequenciesComputedAfresh) {
    SampleSlot& first = boundSlot();
    SampleSlot& second = takeSlot();
    bindDirectly(fake, second, kData, sizeof kData, 22050);
    // The order of the rows matters, since each is mixed on what the earlier ones left. The second
    // repeats the first, and the third changes only the occlusion, so a kept sine must still meet
    // the new factor. Later rows change one send's coefficient and not the other's, alternate
    // between the slots, and swap 0 with -0, which compare equal. The last returns to the first
    // row's values after others have replaced them.
    const struct {
        bool secondSlot;
        float direct, reverb, occlusion;
    } mixes[] = {
        {false, 0.75f, 0.75f, 0.0f}, {false, 0.75f, 0.75f, 0.0f},   {false, 0.75f, 0.75f, 0.5f},
        {true, 0.75f, 0.3f, 0.0f},   {false, 0.3f, 0.75f, 0.0f},    {false, 0.3f, 0.75f, 0.25f},
        {true, 0.3f, 0.75f, 0.0f},   {false, 0.0f, -0.0f, 0.0f},    {false, -0.0f, 0.0f, 0.0f},
        {true, 0.0015f, 0.001f, 0.25f}, {true, 0.0015f, 0.001f, 0.25f}, {false, 0.75f, 0.75f, 0.0f},
    };
    for (const auto& m : mixes) {
        SampleSlot& slot = m.secondSlot ? second : first;
        slot.occlusion = m.occlusion;
        fake.x3dOutput.lpfDirect = m.direct;
        fake.x3dOutput.lpfReverb = m.reverb;
        spatializeSample(slot);
        const VoiceState& state = *fake.voice(slot.sourceVoice);
        // Formed as the slot's occlusion implies, so the expected frequency is computed from this
        // row alone and owes nothing to kept values.
        const float factor = 1.0f - m.occlusion;
        EXPECT_EQ(state.outputFilter.at(gEngine.masteringVoice).Frequency, roundedFilterFrequency(m.direct, factor))
            << m.direct << " after the mixes before";
        EXPECT_EQ(state.outputFilter.at(slot.submixVoice).Frequency, roundedFilterFrequency(m.reverb, factor))
            << m.reverb << " after the mixes before";
    }
}

// The second pass catches a level that is scaled in place. With a reverb volume of 0.5, both
// passes must send 0.8 * 0.5 = 0.4; scaling a kept result again would send 0.2 the second time.
TEST_F(SpatialMix, ReverbSendScaledByReverbVolumeWithoutAccumulating) {
    const struct {
        float reverbVolume;
        float sent;
    } cases[] = {{1.0f, 0.8f}, {0.5f, 0.4f}, {0.0f, 0.0f}};
    SampleSlot& slot = boundSlot();
    fake.x3dOutput.reverbLevel = 0.8f;
    for (const auto& c : cases) {
        gEngine.reverbVolume = c.reverbVolume;
        for (int pass = 0; pass < 2; ++pass) {
            spatializeSample(slot);
            const auto& matrix = fake.voice(slot.sourceVoice)->outputMatrix.at(slot.submixVoice);
            ASSERT_EQ(matrix.size(), 1u);
            EXPECT_EQ(matrix[0], c.sent) << "reverb volume " << c.reverbVolume << ", pass " << pass;
        }
    }
}

TEST_F(SpatialMix, DopplerOfOneMakesTheRatioThePlaybackRatioWithRealX3DAudio) {
    SampleSlot& slot = boundSlot();
    fake.useRealX3DAudio = true;
    // The real calculation works from the handle, so the handle has to be filled before
    // refreshListener, which already mixes the bound slot.
    fake.x3dInitialize(3, 343.5f, gEngine.x3dHandle);
    slot.position = {0, 0, 10};
    slot.velocity = {0, 0, -0.2f};  // 200 units a second towards the listener
    // Sample and listener close in on each other at 200 and 100 units a second against a speed of
    // sound of 343.5. With Doppler in effect the factor would be about 443.5 / 143.5 = 3.1.
    gEngine.listener.velocity = {0, 0, 0.1f};
    refreshListener();
    slot.playbackRate = 44100;
    spatializeSample(slot);
    ASSERT_FALSE(fake.x3dCalls.empty());
    // The factor is checked by itself because the ratio can't show it: 44100 / 22050 is already 2,
    // the highest ratio the mix hands on, so a larger factor would be cut back to the same 2.
    const float doppler = fake.x3dCalls.back().result.DopplerFactor;
    EXPECT_EQ(doppler, 1.0f);
    EXPECT_EQ(fake.voice(slot.sourceVoice)->frequencyRatio, 2.0f);
}

// With no slot taken, the copy into x3dListener is the only visible effect. Velocity is converted
// to units per second during that copy (0.5 becomes 500), so the mixes that follow read it ready
// converted.
TEST_F(SpatialMix, RefreshListenerWithoutSlotsOnlyCopiesTheListener) {
    gEngine.listener.position = {1, 2, 3};
    gEngine.listener.face = {0, 0, -1};
    gEngine.listener.up = {0, -1, 0};
    gEngine.listener.velocity = {0.5f, 0, 0};
    refreshListener();
    const X3DAUDIO_LISTENER& l = gEngine.listener.x3dListener;
    EXPECT_EQ(l.Position.y, 2.0f);
    EXPECT_EQ(l.OrientFront.z, -1.0f);
    EXPECT_EQ(l.OrientTop.y, -1.0f);
    EXPECT_EQ(l.Velocity.x, 500.0f);
    EXPECT_EQ(l.pCone, nullptr);
    EXPECT_TRUE(fake.calls().empty());
}

TEST_F(SpatialMix, RefreshListenerRemixesEveryBoundSlotInOrder) {
    buildEngineDirectly(fake);
    for (int i = 0; i < kSlotCount; ++i) takeSlot();
    // Bound out of index order on purpose: the expected calls run 0, 5, 63, so the refresh goes by
    // slot index and not by order of binding. The slots that are taken but unbound must add
    // neither a call nor a calculation.
    SampleSlot* bound[] = {&gEngine.slots[63], &gEngine.slots[0], &gEngine.slots[5]};
    for (SampleSlot* slot : bound) bindDirectly(fake, *slot, kData, sizeof kData);
    gEngine.slots[5].status = Done;  // mixed whatever its status
    refreshListener();
    std::vector<std::string> volumeCalls = fake.callNames({"SetVolume"});
    const std::vector<std::string> expected = {id(gEngine.slots[0].sourceVoice) + ".SetVolume",
                                               id(gEngine.slots[5].sourceVoice) + ".SetVolume",
                                               id(gEngine.slots[63].sourceVoice) + ".SetVolume"};
    EXPECT_EQ(volumeCalls, expected);
    EXPECT_EQ(fake.x3dCalls.size(), 3u);
}

// What a voice was last given; a bad value must never show up here.
struct AppliedSettings {
    float volume;
    float ratio;
    std::map<IXAudio2Voice*, std::vector<float>> matrix;
    // Kept without their destinations, so two snapshots can be compared only if they come from the
    // same voice, whose sends are walked in the same order both times.
    std::vector<float> filterFrequencies;
    // Compares exactly, with no tolerance. A NaN in either snapshot makes them unequal, so a bad
    // value can't pass as unchanged.
    bool operator==(const AppliedSettings& o) const {
        return volume == o.volume && ratio == o.ratio && matrix == o.matrix &&
               filterFrequencies == o.filterFrequencies;
    }
};

// Copies the values out of the voice, so the snapshot stays as it was when later mixes change the
// state. Of each filter only the frequency is kept; type and OneOverQ are left out.
AppliedSettings appliedSettings(VoiceState& state) {
    AppliedSettings s{state.volume, state.frequencyRatio, state.outputMatrix, {}};
    for (const auto& [destination, filter] : state.outputFilter) s.filterFrequencies.push_back(filter.Frequency);
    return s;
}

bool allFinite(const AppliedSettings& s) {
    bool ok = std::isfinite(s.volume) && std::isfinite(s.ratio);
    for (const auto& [destination, values] : s.matrix)
        for (float v : values) ok = ok && std::isfinite(v);
    for (float f : s.filterFrequencies) ok = ok && std::isfinite(f);
    return ok;
}

// Each case first makes a good mix, then spoils one input and mixes again. The test checks both
// which calls were made and that the voice still holds its good settings.
TEST_F(SpatialMix, NonFiniteValuesNeverReachTheVoice) {
    struct Case {
        const char* name;
        std::function<void(SampleSlot&, FakePlatform&)> spoil;
        std::vector<std::string> calls;
    };
    // A bad input to the calculation rules out everything derived from its result: matrices, ratio
    // and filters. The volume depends only on the slot's volume and obstruction, so it is still
    // set.
    const std::vector<std::string> volumeOnly = {"SetVolume"};
    // The rows down to the cone angles spoil what goes into the calculation, which then doesn't
    // run; the later ones lose only the calls that use the bad value. A velocity of 1e36 is
    // finite, but times 1000 it exceeds the largest float, about 3.4e38. An obstruction or
    // occlusion of minus infinity makes its factor infinite, whereas NaN there counts as none.
    const Case cases[] = {
        {"sample position NaN", [](SampleSlot& s, FakePlatform&) { s.position.x = kNaN; }, volumeOnly},
        {"sample velocity NaN", [](SampleSlot& s, FakePlatform&) { s.velocity.z = kNaN; }, volumeOnly},
        {"sample velocity overflows per second", [](SampleSlot& s, FakePlatform&) { s.velocity.y = 1e36f; },
         volumeOnly},
        {"sample orientation NaN", [](SampleSlot& s, FakePlatform&) { s.up.y = kNaN; }, volumeOnly},
        {"listener position infinite", [](SampleSlot&, FakePlatform&) { gEngine.listener.position.y = kInf; },
         volumeOnly},
        {"listener velocity overflows per second",
         [](SampleSlot&, FakePlatform&) { gEngine.listener.velocity.x = -1e36f; }, volumeOnly},
        {"listener orientation NaN", [](SampleSlot&, FakePlatform&) { gEngine.listener.face.x = kNaN; },
         volumeOnly},
        {"minimum distance NaN", [](SampleSlot& s, FakePlatform&) { s.minDistance = kNaN; }, volumeOnly},
        {"minimum distance infinite", [](SampleSlot& s, FakePlatform&) { s.minDistance = kInf; }, volumeOnly},
        {"cone angle infinite", [](SampleSlot& s, FakePlatform&) { s.coneOuterAngle = kInf; }, volumeOnly},
        {"cone angle NaN", [](SampleSlot& s, FakePlatform&) { s.coneInnerAngle = kNaN; }, volumeOnly},
        {"obstruction minus infinity", [](SampleSlot& s, FakePlatform&) { s.obstruction = -kInf; },
         fullMixWithout({"SetVolume"})},
        {"occlusion minus infinity", [](SampleSlot& s, FakePlatform&) { s.occlusion = -kInf; },
         fullMixWithout({"SetOutputFilterParameters>mastering", "SetOutputFilterParameters>submix"})},
        {"matrix coefficient NaN", [](SampleSlot&, FakePlatform& f) { f.x3dOutput.matrix = {0.5f, kNaN}; },
         fullMixWithout({"SetOutputMatrix>mastering"})},
        {"reverb level infinite", [](SampleSlot&, FakePlatform& f) { f.x3dOutput.reverbLevel = kInf; },
         fullMixWithout({"SetOutputMatrix>submix"})},
        {"reverb volume NaN", [](SampleSlot&, FakePlatform&) { gEngine.reverbVolume = kNaN; },
         fullMixWithout({"SetOutputMatrix>submix"})},
        {"Doppler factor NaN", [](SampleSlot&, FakePlatform& f) { f.x3dOutput.doppler = kNaN; },
         fullMixWithout({"SetFrequencyRatio"})},
        {"direct coefficient NaN", [](SampleSlot&, FakePlatform& f) { f.x3dOutput.lpfDirect = kNaN; },
         fullMixWithout({"SetOutputFilterParameters>mastering"})},
        {"reverb coefficient infinite", [](SampleSlot&, FakePlatform& f) { f.x3dOutput.lpfReverb = kInf; },
         fullMixWithout({"SetOutputFilterParameters>submix"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Several cases spoil gEngine itself, such as the listener or the reverb volume. The state
        // is global, so it has to be reset before the next case makes its good mix.
        resetProviderState();
        FakePlatform platform;
        buildEngineDirectly(platform);
        SampleSlot& slot = takeSlot();
        bindDirectly(platform, slot, kData, sizeof kData);
        slot.volume = kUnity;
        slot.playbackRate = 11025;
        platform.x3dOutput = {{0.25f, 0.75f}, 0.5f, 0.75f, 0.8f, 1.0f};
        refreshListener();
        const AppliedSettings good = appliedSettings(*platform.voice(slot.sourceVoice));
        ASSERT_EQ(voiceCalls(platform, slot), kFullMix);
        // Leaves only the calls of the second mix in the log for the comparison below.
        platform.clearCalls();

        c.spoil(slot, platform);
        // The refresh is used instead of a mix of the slot alone because a spoiled listener field
        // reaches the calculation through the copy that refreshListener makes.
        refreshListener();
        EXPECT_EQ(voiceCalls(platform, slot), c.calls);
        // Each call left out kept its last good setting; the others gave the same.
        EXPECT_TRUE(appliedSettings(*platform.voice(slot.sourceVoice)) == good);
    }
}

// A finite value outside the range XAudio2 documents is brought into it; the
// call is made, in its place in the sequence.
TEST_F(SpatialMix, FiniteValuesOutsideTheEnginesRangesAreBroughtIntoThem) {
    constexpr float kMaxLevel = 16777216.0f;  // 2^24
#if QUENDRA_OLDER_HOST
    // The older host divides by 127, and 2147483647 / 127 is about 16909320, just above 2^24. Even
    // the largest integer volume therefore has to be cut back.
    constexpr SampleVolume kHuge = std::numeric_limits<int32_t>::max();
    constexpr SampleVolume kHugeNegative = std::numeric_limits<int32_t>::min();
#else
    constexpr SampleVolume kHuge = std::numeric_limits<float>::max();
    constexpr SampleVolume kHugeNegative = -std::numeric_limits<float>::max();
#endif
    using Applied = std::function<float(VoiceState&)>;
    const Applied volume = [](VoiceState& v) { return v.volume; };
    const Applied ratio = [](VoiceState& v) { return v.frequencyRatio; };
    const Applied directLevel = [](VoiceState& v) { return v.outputMatrix.at(gEngine.masteringVoice).at(0); };
    const Applied secondLevel = [](VoiceState& v) { return v.outputMatrix.at(gEngine.masteringVoice).at(1); };
    // Finds the submix by elimination, as the one destination that isn't the mastering voice. If
    // there is none, the NaN equals no expected value, so the case fails.
    const Applied reverbLevel = [](VoiceState& v) {
        for (const auto& [destination, levels] : v.outputMatrix)
            if (destination != gEngine.masteringVoice) return levels.at(0);
        return kNaN;
    };
    const Applied directFilter = [](VoiceState& v) { return v.outputFilter.at(gEngine.masteringVoice).Frequency; };
    struct Case {
        const char* name;
        std::function<void(SampleSlot&, FakePlatform&)> set;
        Applied applied;
        float expected;
    };
    // All these inputs are finite, and so are their products. An occlusion of -0.7 gives a factor
    // of 1.7, and 1.7 * 1 is cut to 1. A coefficient of 2 gives 2 * sin(60 degrees) = 1.73, also
    // cut to 1, while -1 gives -1 and is raised to 0. A level is limited on both sides and keeps
    // its sign; a ratio is held between 1/1024 and 2, so a negative rate ends at the lower limit.
    const Case cases[] = {
        {"huge volume", [&](SampleSlot& s, FakePlatform&) { s.volume = kHuge; }, volume, kMaxLevel},
        {"huge negative volume", [&](SampleSlot& s, FakePlatform&) { s.volume = kHugeNegative; }, volume, -kMaxLevel},
        {"negative obstruction", [](SampleSlot& s, FakePlatform&) { s.obstruction = -1e30f; }, volume, kMaxLevel},
        {"huge matrix coefficient", [](SampleSlot&, FakePlatform& f) { f.x3dOutput.matrix = {1e30f, -3e38f}; },
         directLevel, kMaxLevel},
        {"huge negative matrix coefficient", [](SampleSlot&, FakePlatform& f) { f.x3dOutput.matrix = {1e30f, -3e38f}; },
         secondLevel, -kMaxLevel},
        {"huge reverb level", [](SampleSlot&, FakePlatform& f) { f.x3dOutput.reverbLevel = 1e30f; }, reverbLevel,
         kMaxLevel},
        {"huge negative reverb volume", [](SampleSlot&, FakePlatform&) { gEngine.reverbVolume = -1e30f; }, reverbLevel,
         -kMaxLevel},
        {"rate far above the data's", [](SampleSlot& s, FakePlatform&) { s.playbackRate = 2147483647; }, ratio, 2.0f},
        {"rate far below the data's", [](SampleSlot& s, FakePlatform&) { s.playbackRate = 1; }, ratio,
         1.0f / 1024.0f},
        {"negative rate", [](SampleSlot& s, FakePlatform&) { s.playbackRate = -22050; }, ratio, 1.0f / 1024.0f},
        {"Doppler factor beyond the voice's maximum", [](SampleSlot&, FakePlatform& f) { f.x3dOutput.doppler = 1e9f; },
         ratio, 2.0f},
        {"negative occlusion, sample in the open",
         [](SampleSlot& s, FakePlatform& f) {
             f.x3dOutput.lpfDirect = 1.0f;
             s.occlusion = -0.7f;
         },
         directFilter, 1.0f},
        {"huge negative occlusion", [](SampleSlot& s, FakePlatform&) { s.occlusion = -3e38f; }, directFilter, 1.0f},
        {"filter coefficient above 1", [](SampleSlot&, FakePlatform& f) { f.x3dOutput.lpfDirect = 2.0f; },
         directFilter, 1.0f},
        {"negative filter coefficient", [](SampleSlot&, FakePlatform& f) { f.x3dOutput.lpfDirect = -1.0f; },
         directFilter, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetProviderState();
        FakePlatform platform;
        buildEngineDirectly(platform);
        SampleSlot& slot = takeSlot();
        bindDirectly(platform, slot, kData, sizeof kData);
        slot.volume = kUnity;
        platform.x3dOutput = {{0.25f, 0.75f}, 0.5f, 0.75f, 0.8f, 1.0f};
        // Runs after the default x3dOutput is in place, since several cases overwrite one of its
        // fields.
        c.set(slot, platform);
        spatializeSample(slot);
        // The opposite of the rule for non-finite values: here no call may be left out, only its
        // value changes.
        EXPECT_EQ(voiceCalls(platform, slot), kFullMix);
        VoiceState& voice = *platform.voice(slot.sourceVoice);
        EXPECT_EQ(c.applied(voice), c.expected);
        EXPECT_TRUE(allFinite(appliedSettings(voice)));
        // Every filter of the voice stays within what the engine can run.
        for (const auto& [destination, filter] : voice.outputFilter) {
            EXPECT_GE(filter.Frequency, 0.0f);
            EXPECT_LE(filter.Frequency, 1.0f);
            EXPECT_GT(filter.OneOverQ, 0.0f);
            EXPECT_LE(filter.OneOverQ, 1.5f);
        }
    }
}

// The minimum distance becomes the scaler that distances are divided by, so 0 is the critical
// value, above all where sample and listener coincide and the quotient would be 0 / 0. The real
// X3DAudio runs here because canned output wouldn't show such a result.
TEST_F(SpatialMix, ZeroOrNegativeMinimumDistanceNeverHandsOnANonFiniteValue) {
    const struct {
        float minDistance;
        Vector3 position;
    } cases[] = {{0.0f, {0, 0, 0}}, {0.0f, {2, 0, 0}}, {-1.0f, {0, 0, 0}}, {-1.0f, {2, 0, 0}}, {-1.0f, {0, 0, 5}}};
    SampleSlot& slot = boundSlot();
    fake.useRealX3DAudio = true;
    fake.x3dInitialize(3, 343.5f, gEngine.x3dHandle);
    for (const auto& c : cases) {
        slot.minDistance = c.minDistance;
        slot.position = c.position;
        spatializeSample(slot);
        EXPECT_TRUE(allFinite(appliedSettings(*fake.voice(slot.sourceVoice))))
            << "minimum distance " << c.minDistance << " at x " << c.position.x << " z " << c.position.z;
    }
    // One calculation per case: a zero or negative minimum distance doesn't skip the calculation
    // as NaN or infinity does.
    EXPECT_EQ(fake.x3dCalls.size(), std::size(cases));
}

// ---- allocation, counted against the null engine and an X3DAudio that does nothing ----

TEST_F(SpatialMix, MixingAllocatesNothing) {
    buildEngineDirectly(fake);
    platform::NullVoice voices[kSlotCount];
    for (int i = 0; i < kSlotCount; ++i) {
        SampleSlot& slot = takeSlot();
        bindDirectly(fake, slot, kData, sizeof kData);
        // Replaces the fake's source voice after binding, so the mix's calls go to a voice that
        // merely counts them. The submix voice stays the one that binding gave the slot and serves
        // only as a destination.
        slot.sourceVoice = &voices[i];
        slot.volume = kUnity;
        slot.playbackRate = 44100;
    }
    platform::NullServices quiet;
    // The previous services are kept and put back before the checks, because quiet is local to
    // this test and must not remain installed after it.
    platform::Services* previous = platform::setServices(&quiet);
    // Stops the fake from logging, as building log entries could allocate and be counted against
    // the mix.
    fake.recording = false;
    size_t allocations = 0;
    {
        // The inner block keeps the counter's lifetime to the two calls under test. The count is
        // read inside it, and the gtest checks, which may allocate, come after.
        AllocationCounter counter;
        spatializeSample(gEngine.slots[7]);
        refreshListener();
        allocations = counter.count();
    }
    platform::setServices(previous);
    EXPECT_EQ(allocations, 0u);
    // One calculation for the single mix of slot 7, plus one per slot for the refresh.
    EXPECT_EQ(quiet.calculations, 1 + kSlotCount);
    // A full mix makes six calls on the voice: two matrices, ratio, volume and two filters. Slot 7
    // was mixed by itself and again in the refresh, hence 12; slot 63 only in the refresh, hence
    // 6.
    EXPECT_EQ(voices[7].calls, 12);
    EXPECT_EQ(voices[63].calls, 6);
}

}  // namespace
}  // namespace quendra::fake
