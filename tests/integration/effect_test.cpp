// An effect of our own on the real engine natively (FAudio, rendered
// offline), where every allocation of every thread is counted: its passes
// and parameter records allocate nothing, and no memory for its parameter
// slots is reported as such.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "common/effect_cores.h"
#include "fake/alloc_counter.h"
#include "platform/posix/offline_render.h"
#include "platform/services.h"
#include "render_support.h"

namespace quendra::test {
namespace {

using effect_cores::DelayGain;
using effect_cores::DelayGainCore;
using effect_cores::Probe;

IXAudio2SubmixVoice* effectSubmix(OfflineEngine& e, IUnknown* effect) {
    XAUDIO2_EFFECT_DESCRIPTOR d = {effect, 1, 2};
    XAUDIO2_EFFECT_CHAIN chain = {1, &d};
    XAUDIO2_SEND_DESCRIPTOR send = {0, e.mastering};
    XAUDIO2_VOICE_SENDS sends = {1, &send};
    IXAudio2SubmixVoice* submix = nullptr;
    return succeeded(e.engine->CreateSubmixVoice(&submix, 1, kRate, 0, 0, &sends, &chain)) ? submix : nullptr;
}

TEST(EffectOnFAudio, PassesAndParameterRecordsAllocateNothing) {
    OfflineEngine e;
    ASSERT_TRUE(e.ok());
    Probe probe;
    IUnknown* effect = nullptr;
    ASSERT_EQ(platform::services().createEffect(std::make_unique<DelayGainCore>(probe), &effect), hr::ok);
    IXAudio2SubmixVoice* submix = effectSubmix(e, effect);
    effect->Release();
    ASSERT_NE(submix, nullptr);
    IXAudio2SourceVoice* source = e.source(0, nullptr, kRate, submix);
    const std::vector<int16_t> pcm = sine(440.0, kRate / 10);
    OfflineEngine::play(source, pcm, XAUDIO2_LOOP_INFINITE);
    std::vector<float> quantum(size_t(kQuantum) * 2);
    DelayGain p = effect_cores::generationRecord(1);
    // The engine sizes its copy of a record on the first one.
    ASSERT_EQ(submix->SetEffectParameters(0, &p, sizeof p, XAUDIO2_COMMIT_NOW), hr::ok);
    for (int q = 0; q < 10; ++q) ASSERT_GE(platform::renderQuantum(quantum.data(), kQuantum), 0);
    float loudest = 0.0f;
    size_t allocations = 0;
    {
        fake::AllocationCounter counter;
        for (uint32_t q = 0; q < 100; ++q) {
            p = effect_cores::generationRecord(q + 2);
            submix->SetEffectParameters(0, &p, sizeof p, XAUDIO2_COMMIT_NOW);
            platform::renderQuantum(quantum.data(), kQuantum);
            for (float v : quantum) loudest = std::fmax(loudest, std::fabs(v));
        }
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u) << fake::AllocationCounter::sizeOf(0);
    EXPECT_GT(loudest, 0.01f) << "the effect was heard";
    EXPECT_EQ(probe.lastGeneration, 101u);
    EXPECT_EQ(probe.torn, 0u);
    source->DestroyVoice();
    submix->DestroyVoice();
}

TEST(EffectOnFAudio, NoMemoryForTheParameterSlotsIsReported) {
    Probe probe;
    DelayGainCore::Refusals odd;
    odd.parameterSize = 1000;  // four slots: an allocation of 4000 bytes no one else makes here
    IUnknown* effect = reinterpret_cast<IUnknown*>(1);
    HRESULT r = hr::ok;
    {
        fake::ArrayAllocationFailure failure(4000);
        r = platform::services().createEffect(std::make_unique<DelayGainCore>(probe, odd), &effect);
    }
    EXPECT_EQ(r, hr::outOfMemory);
    EXPECT_EQ(effect, nullptr);
    EXPECT_EQ(probe.destroyed, 1) << "the core goes with the failure";
}

}  // namespace
}  // namespace quendra::test
