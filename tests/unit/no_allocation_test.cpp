// The per-call paths that the other allocation tests leave out: the listener
// through the entries, the reverb's setters, status and callback entries,
// ending a sample from a host thread and from inside its end notification.
#include <gtest/gtest.h>

#include "fake/alloc_counter.h"
#include "fake/provider_fixture.h"
#include "provider/entries.h"
#include "samples/playback.h"
#include "spatial/positioning.h"

namespace quendra {
namespace {

const int16_t kData[64] = {};

// Every method of a voice, doing nothing but being counted.
class QuietVoice final : public IXAudio2SourceVoice {
public:
    int calls = 0;
    int effectParameters = 0;
    int stops = 0;
    void QAPI GetVoiceDetails(XAUDIO2_VOICE_DETAILS*) override { ++calls; }
    HRESULT QAPI SetOutputVoices(const XAUDIO2_VOICE_SENDS*) override { return ++calls, hr::ok; }
    HRESULT QAPI SetEffectChain(const XAUDIO2_EFFECT_CHAIN*) override { return ++calls, hr::ok; }
    HRESULT QAPI EnableEffect(uint32_t, uint32_t) override { return ++calls, hr::ok; }
    HRESULT QAPI DisableEffect(uint32_t, uint32_t) override { return ++calls, hr::ok; }
    void QAPI GetEffectState(uint32_t, BOOL*) override { ++calls; }
    HRESULT QAPI SetEffectParameters(uint32_t, const void*, uint32_t, uint32_t) override {
        ++effectParameters;
        return ++calls, hr::ok;
    }
    HRESULT QAPI GetEffectParameters(uint32_t, void*, uint32_t) override { return ++calls, hr::ok; }
    HRESULT QAPI SetFilterParameters(const XAUDIO2_FILTER_PARAMETERS*, uint32_t) override { return ++calls, hr::ok; }
    void QAPI GetFilterParameters(XAUDIO2_FILTER_PARAMETERS*) override { ++calls; }
    HRESULT QAPI SetOutputFilterParameters(IXAudio2Voice*, const XAUDIO2_FILTER_PARAMETERS*, uint32_t) override {
        return ++calls, hr::ok;
    }
    void QAPI GetOutputFilterParameters(IXAudio2Voice*, XAUDIO2_FILTER_PARAMETERS*) override { ++calls; }
    HRESULT QAPI SetVolume(float, uint32_t) override { return ++calls, hr::ok; }
    void QAPI GetVolume(float*) override { ++calls; }
    HRESULT QAPI SetChannelVolumes(uint32_t, const float*, uint32_t) override { return ++calls, hr::ok; }
    void QAPI GetChannelVolumes(uint32_t, float*) override { ++calls; }
    HRESULT QAPI SetOutputMatrix(IXAudio2Voice*, uint32_t, uint32_t, const float*, uint32_t) override {
        return ++calls, hr::ok;
    }
    void QAPI GetOutputMatrix(IXAudio2Voice*, uint32_t, uint32_t, float*) override { ++calls; }
    void QAPI DestroyVoice() override { ++calls; }
    HRESULT QAPI Start(uint32_t, uint32_t) override { return ++calls, hr::ok; }
    HRESULT QAPI Stop(uint32_t, uint32_t) override {
        ++stops;
        return ++calls, hr::ok;
    }
    HRESULT QAPI SubmitSourceBuffer(const XAUDIO2_BUFFER*, const XAUDIO2_BUFFER_WMA*) override {
        return ++calls, hr::ok;
    }
    HRESULT QAPI FlushSourceBuffers() override { return ++calls, hr::ok; }
    HRESULT QAPI Discontinuity() override { return ++calls, hr::ok; }
    HRESULT QAPI ExitLoop(uint32_t) override { return ++calls, hr::ok; }
    void QAPI GetState(XAUDIO2_VOICE_STATE*) override { ++calls; }
    HRESULT QAPI SetFrequencyRatio(float, uint32_t) override { return ++calls, hr::ok; }
    void QAPI GetFrequencyRatio(float*) override { ++calls; }
    HRESULT QAPI SetSourceSampleRate(uint32_t) override { return ++calls, hr::ok; }
};

class QuietServices final : public platform::Services {
public:
    int calculations = 0;
    HRESULT coInitialize() noexcept override { return hr::ok; }
    void coUninitialize() noexcept override {}
    HRESULT createInstance(const GUID&, const GUID&, void** out) noexcept override {
        *out = nullptr;
        return hr::fail;
    }
    void x3dInitialize(uint32_t, float, X3DAUDIO_HANDLE&) noexcept override {}
    void x3dCalculate(const X3DAUDIO_HANDLE&, const X3DAUDIO_LISTENER*, const X3DAUDIO_EMITTER*, uint32_t,
                      X3DAUDIO_DSP_SETTINGS* dsp) noexcept override {
        ++calculations;
        for (uint32_t i = 0; i < dsp->DstChannelCount; ++i) dsp->pMatrixCoefficients[i] = 0.5f;
        dsp->LPFDirectCoefficient = dsp->LPFReverbCoefficient = dsp->ReverbLevel = dsp->DopplerFactor = 1.0f;
    }
    platform::ModuleHandle loadModule(const char16_t*) noexcept override { return nullptr; }
    platform::ModuleHandle findLoadedModule(const char16_t*) noexcept override { return nullptr; }
    void* findSymbol(platform::ModuleHandle, const char*) noexcept override { return nullptr; }
    void releaseModule(platform::ModuleHandle) noexcept override {}
    uint32_t currentDirectory(uint32_t, char16_t*) noexcept override { return 0; }
    bool fileExists(const char*) noexcept override { return false; }
    bool deleteFile(const char*) noexcept override { return false; }
    bool moveFile(const char*, const char*) noexcept override { return false; }
    platform::TextFile* openTextFile(const char*, bool) noexcept override { return nullptr; }
    int readLine(platform::TextFile*, char*, int) noexcept override { return 0; }
    bool writeBytes(platform::TextFile*, const char*, size_t) noexcept override { return false; }
    void closeTextFile(platform::TextFile*) noexcept override {}
};

IXAudio2SubmixVoice* asSubmix(QuietVoice& voice) {
    // A submix voice adds no method to the voice's: the first slots are the same.
    return reinterpret_cast<IXAudio2SubmixVoice*>(static_cast<IXAudio2Voice*>(&voice));
}

int eosCalls = 0;
void QAPI countEos(HostValue) { ++eosCalls; }

// Playing slots on quiet voices, each with a quiet submix voice; the fake's
// own voices are put back before the fake goes.
class NoAllocation : public fake::ProviderTest {
protected:
    static constexpr int kPlaying = 8;
    void SetUp() override {
        ProviderTest::SetUp();
        fake::buildEngineDirectly(fake);
        eosCalls = 0;
        for (int i = 0; i < kPlaying; ++i) {
            SampleSlot& slot = fake::takeSlot();
            fake::bindDirectly(fake, slot, kData, sizeof kData);
            fakeSources[i] = slot.sourceVoice;
            fakeSubmixes[i] = slot.submixVoice;
            slot.sourceVoice = &sources[i];
            slot.submixVoice = asSubmix(submixes[i]);
            slot.status = Playing;
            slots[i] = &slot;
        }
        fake.recording = false;
        previous = platform::setServices(&quiet);
    }
    void TearDown() override {
        platform::setServices(previous);
        fake.recording = true;
        destroyRetiredVoices();
        for (int i = 0; i < kPlaying; ++i) {
            slots[i]->sourceVoice = fakeSources[i];
            slots[i]->submixVoice = fakeSubmixes[i];
        }
        ProviderTest::TearDown();
    }
    // Runs `calls` once for whatever is made on first use, then counts a second run.
    template <typename Calls>
    size_t allocationsOf(Calls calls) {
        calls();
        fake::AllocationCounter counter;
        calls();
        return counter.count();
    }

    QuietVoice sources[kPlaying];
    QuietVoice submixes[kPlaying];
    IXAudio2SourceVoice* fakeSources[kPlaying] = {};
    IXAudio2SubmixVoice* fakeSubmixes[kPlaying] = {};
    SampleSlot* slots[kPlaying] = {};
    QuietServices quiet;
    platform::Services* previous = nullptr;
};

TEST_F(NoAllocation, ListenerThroughTheEntries) {
    const ObjectHandle listener = M3D_3D_open_listener();
    gEngine.listener.autoUpdateTimer = 5;
    gEngine.listener.velocity = {0.001f, 0.0f, 0.0f};
    const size_t allocations = allocationsOf([&] {
        M3D_set_3D_position(listener, 1.0f, 2.0f, 3.0f);
        M3D_set_3D_velocity(listener, 1.0f, 0.0f, 0.0f, 0.001f);
        M3D_set_3D_velocity_vector(listener, 0.0f, 0.0f, 0.001f);
        M3D_set_3D_orientation(listener, 0, 1, 0, 0, 0, 1);
        float a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
        M3D_3D_position(listener, &a, &b, &c);
        M3D_3D_velocity(listener, &a, &b, &c);
        M3D_3D_orientation(listener, &a, &b, &c, &d, &e, &f);
        M3D_3D_update_position(listener, 10.0f);
        autoUpdateTick(listener);
    });
    gEngine.listener.autoUpdateTimer = 0;
    EXPECT_EQ(allocations, 0u);
    // Four listener changes, twice, each mixing every slot that holds a voice.
    EXPECT_EQ(quiet.calculations, 2 * 4 * kPlaying);
    for (const QuietVoice& voice : sources) EXPECT_EQ(voice.calls, 2 * 4 * 6);
}

TEST_F(NoAllocation, ReverbSetters) {
    const ObjectHandle sample = handleOf(slots[2]);
    float level = 0.0f;
    int32_t room = -1;
    const size_t allocations = allocationsOf([&] {
        M3D_set_3D_sample_effects_level(sample, 0.5f);
        level = M3D_3D_sample_effects_level(sample);
        M3D_set_3D_room_type(8);
        room = M3D_3D_room_type();
    });
    EXPECT_EQ(allocations, 0u);
    EXPECT_FLOAT_EQ(level, 0.5f);
    EXPECT_EQ(room, 8);
    // Each run: the effects level once, the room once for every slot in use.
    EXPECT_EQ(submixes[2].effectParameters, 2 * 2);
    EXPECT_EQ(submixes[5].effectParameters, 2 * 1);
}

TEST_F(NoAllocation, StatusCallbackAndSpeakerEntries) {
    const ObjectHandle sample = handleOf(slots[1]);
    uint32_t status = 0;
    int32_t active = 0;
    int32_t speakers = 0;
    EosCallback previousCallback = nullptr;
    const size_t allocations = allocationsOf([&] {
        status = M3D_3D_sample_status(sample);
        active = M3D_active_3D_sample_count();
        previousCallback = M3D_set_3D_EOS(7, sample, countEos);
        M3D_set_3D_speaker_type(2);
        speakers = M3D_3D_speaker_type();
    });
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(status, uint32_t(Playing));
    EXPECT_EQ(active, kPlaying);
    EXPECT_EQ(previousCallback, countEos);
    EXPECT_EQ(speakers, 2);
}

TEST_F(NoAllocation, EndingOnAHostThreadAndInsideTheEndNotification) {
    SampleSlot& hostEnded = *slots[3];
    SampleSlot& selfEnded = *slots[4];
    // The host ends the sample from its end-of-sample callback: the voice is put aside.
    static SampleSlot* ending = nullptr;
    ending = &selfEnded;
    selfEnded.eosCallback = [](HostValue) {
        ++eosCalls;
        M3D_end_3D_sample(handleOf(ending));
    };
    size_t allocations = 0;
    {
        fake::AllocationCounter counter;
        M3D_end_3D_sample(handleOf(&hostEnded));
        gEngine.voiceCallback.OnBufferEnd(&selfEnded);
        // The voice put aside is destroyed by the next host-thread call.
        M3D_stop_3D_sample(handleOf(slots[0]));
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(eosCalls, 1);
    EXPECT_EQ(hostEnded.sourceVoice, nullptr);
    EXPECT_EQ(selfEnded.sourceVoice, nullptr);
    EXPECT_EQ(sources[3].stops, 1);
    EXPECT_EQ(sources[4].stops, 1);
    // Stop and DestroyVoice each, the second destroyed after the notification.
    EXPECT_EQ(sources[3].calls, 2);
    EXPECT_EQ(sources[4].calls, 2);
    // Their fake voices are no longer the slots' to give back.
    fakeSources[3] = nullptr;
    fakeSources[4] = nullptr;
}

}  // namespace
}  // namespace quendra
