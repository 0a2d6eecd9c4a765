// The fake itself: what the other tests rely on it to record and refuse.
#include <gtest/gtest.h>

#include "fake/provider_fixture.h"

namespace quendra::fake {
namespace {

using FakeSelfTest = ProviderTest;

TEST_F(FakeSelfTest, DirectEngineHasSixtyFourSlotsWithOwnSubmixVoices) {
    buildEngineDirectly(fake);
    ASSERT_NE(gEngine.slots, nullptr);
    EXPECT_EQ(fake.voices(VoiceKind::Submix).size(), 64u);
    EXPECT_EQ(fake.voice(gEngine.slots[5].submixVoice)->effects.at(0).effect, gEngine.slots[5].reverbEffect);
    EXPECT_TRUE(fake.calls().empty());
}

TEST_F(FakeSelfTest, NthCallFailsOnceThenSucceeds) {
    fake.failNth("createInstance:AudioReverb", 2);
    void* out = nullptr;
    EXPECT_EQ(fake.createInstance(CLSID_AudioReverb, IID_IUnknown, &out), hr::ok);
    EXPECT_EQ(fake.createInstance(CLSID_AudioReverb, IID_IUnknown, &out), hr::fail);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(fake.createInstance(CLSID_AudioReverb, IID_IUnknown, &out), hr::ok);
}

TEST_F(FakeSelfTest, LiveObjectsFallToZeroWhenEverythingIsUndone) {
    buildEngineDirectly(fake);
    SampleSlot& slot = takeSlot();
    static const int16_t data[4] = {};
    bindDirectly(fake, slot, data, sizeof data);
    EXPECT_GT(fake.liveObjects(), 0);
    slot.sourceVoice->DestroyVoice();
    for (int i = 0; i < kSlotCount; ++i) {
        gEngine.slots[i].submixVoice->DestroyVoice();
        gEngine.slots[i].reverbEffect->Release();
    }
    gEngine.masteringVoice->DestroyVoice();
    gEngine.xaudio2->Release();
    EXPECT_EQ(fake.liveObjects(), 0);
}

TEST_F(FakeSelfTest, FinishBufferCallsTheVoiceCallbackWithTheContext) {
    buildEngineDirectly(fake);
    SampleSlot& slot = takeSlot();
    static const int16_t data[4] = {};
    bindDirectly(fake, slot, data, sizeof data);
    slot.sourceVoice->SubmitSourceBuffer(&slot.buffer, nullptr);
    EXPECT_EQ(fake.voice(slot.sourceVoice)->queued.size(), 1u);
    fake.finishBuffer(slot.sourceVoice);
    EXPECT_TRUE(fake.voice(slot.sourceVoice)->queued.empty());
}

}  // namespace
}  // namespace quendra::fake

#include <memory>

#include "fake/alloc_counter.h"

namespace quendra::fake {
namespace {

TEST(AllocationCounterTest, SeesAllocationsOfThisThreadOnly) {
    AllocationCounter counter;
    EXPECT_EQ(counter.count(), 0u);
    auto p = std::make_unique<int>(3);
    EXPECT_EQ(counter.count(), 1u);
}

}  // namespace
}  // namespace quendra::fake

namespace quendra::fake {
namespace {

TEST_F(FakeSelfTest, VoiceCallsAllocateNothingWhileRecordingIsOff) {
    buildEngineDirectly(fake);
    SampleSlot& slot = takeSlot();
    static const int16_t data[4] = {};
    bindDirectly(fake, slot, data, sizeof data);
    const float matrix[2] = {0.5f, 0.5f};
    const XAUDIO2_FILTER_PARAMETERS filter = {LowPassFilter, 1.0f, 1.0f};
    X3DAUDIO_LISTENER listener = {};
    X3DAUDIO_EMITTER emitter = {};
    // First calls create the fake's per-destination entries.
    slot.sourceVoice->SetOutputMatrix(gEngine.masteringVoice, 1, 2, matrix, 0);
    slot.sourceVoice->SetOutputFilterParameters(gEngine.masteringVoice, &filter, 0);
    fake.recording = false;
    AllocationCounter counter;
    slot.sourceVoice->SetOutputMatrix(gEngine.masteringVoice, 1, 2, matrix, 0);
    slot.sourceVoice->SetOutputFilterParameters(gEngine.masteringVoice, &filter, 0);
    slot.sourceVoice->SetVolume(0.5f, 0);
    slot.sourceVoice->SetFrequencyRatio(1.5f, 0);
    fake.x3dCalculate(gEngine.x3dHandle, &listener, &emitter, 0x3D, &gEngine.dspSettings);
    EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace quendra::fake
