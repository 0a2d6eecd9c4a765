// Voices and services that do nothing but count their calls: for the tests
// that count heap allocations, where nothing but the provider may allocate.
#pragma once

#include "platform/services.h"
#include "platform/xaudio2.h"

namespace quendra::fake {

// Every method of a voice, doing nothing but being counted.
class QuietVoice final : public IXAudio2SourceVoice {
public:
    // The total over all methods; the three counters below count their own method in addition. One
    // Start followed by one Stop gives calls 2 and stops 1.
    int calls = 0;
    int effectParameters = 0;
    int stops = 0;
    int submissions = 0;
    // This and the other getters leave the caller's output untouched, so code under test sees
    // whatever it put there beforehand.
    void QAPI GetVoiceDetails(XAUDIO2_VOICE_DETAILS*) override { ++calls; }
    // The comma expression counts the call first and then yields hr::ok, so no setter here ever
    // reports a failure.
    HRESULT QAPI SetOutputVoices(const XAUDIO2_VOICE_SENDS*) override { return ++calls, hr::ok; }
    HRESULT QAPI SetEffectChain(const XAUDIO2_EFFECT_CHAIN*) override { return ++calls, hr::ok; }
    HRESULT QAPI EnableEffect(uint32_t, uint32_t) override { return ++calls, hr::ok; }
    HRESULT QAPI DisableEffect(uint32_t, uint32_t) override { return ++calls, hr::ok; }
    void QAPI GetEffectState(uint32_t, BOOL*) override { ++calls; }
    // Counted in both effectParameters and calls; the parameter bytes are neither read nor kept.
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
    // Does not delete the object: the test owns it, may place it on the stack and can still read
    // the counters afterwards.
    void QAPI DestroyVoice() override { ++calls; }
    HRESULT QAPI Start(uint32_t, uint32_t) override { return ++calls, hr::ok; }
    HRESULT QAPI Stop(uint32_t, uint32_t) override {
        ++stops;
        return ++calls, hr::ok;
    }
    // Nothing is queued and no voice callback is invoked, so a submitted buffer never reaches its
    // end by itself.
    HRESULT QAPI SubmitSourceBuffer(const XAUDIO2_BUFFER*, const XAUDIO2_BUFFER_WMA*) override {
        ++submissions;
        return ++calls, hr::ok;
    }
    HRESULT QAPI FlushSourceBuffers() override { return ++calls, hr::ok; }
    HRESULT QAPI Discontinuity() override { return ++calls, hr::ok; }
    HRESULT QAPI ExitLoop(uint32_t) override { return ++calls, hr::ok; }
    // The state structure is not filled in, so a caller cannot learn from it how many buffers are
    // queued.
    void QAPI GetState(XAUDIO2_VOICE_STATE*) override { ++calls; }
    HRESULT QAPI SetFrequencyRatio(float, uint32_t) override { return ++calls, hr::ok; }
    void QAPI GetFrequencyRatio(float*) override { ++calls; }
    HRESULT QAPI SetSourceSampleRate(uint32_t) override { return ++calls, hr::ok; }
};

// Answers platform calls with fixed replies and no heap use, so allocations counted during a test
// come from elsewhere. Only x3dCalculate produces usable data; creation, module and file calls
// report failure or nothing found. Unlike ForwardingServices it does not install itself, so the
// test has to do that and undo it.
class QuietServices final : public platform::Services {
public:
    int calculations = 0;
    HRESULT coInitialize() noexcept override { return hr::ok; }
    void coUninitialize() noexcept override {}
    // No engine or effect can be created through these services; the out pointer is nulled so that
    // a caller never sees a stale value. Voices come from QuietVoice objects the test supplies.
    HRESULT createInstance(const GUID&, const GUID&, void** out) noexcept override {
        *out = nullptr;
        return hr::fail;
    }
    void x3dInitialize(uint32_t, float, X3DAUDIO_HANDLE&) noexcept override {}
    void x3dCalculate(const X3DAUDIO_HANDLE&, const X3DAUDIO_LISTENER*, const X3DAUDIO_EMITTER*, uint32_t,
                      X3DAUDIO_DSP_SETTINGS* dsp) noexcept override {
        ++calculations;
        // Writes one value per destination channel, so the caller's matrix needs room for
        // DstChannelCount floats: a count of 2 gives {0.5, 0.5}. This covers a single source
        // channel.
        for (uint32_t i = 0; i < dsp->DstChannelCount; ++i) dsp->pMatrixCoefficients[i] = 0.5f;
        // Neutral results: a Doppler factor of 1 leaves the pitch alone. They equal the defaults
        // of X3dOutput in the recording fake.
        dsp->LPFDirectCoefficient = dsp->LPFReverbCoefficient = dsp->ReverbLevel = dsp->DopplerFactor = 1.0f;
    }
    platform::ModuleHandle loadModule(const char16_t*) noexcept override { return nullptr; }
    platform::ModuleHandle findLoadedModule(const char16_t*) noexcept override { return nullptr; }
    void* findSymbol(platform::ModuleHandle, const char*) noexcept override { return nullptr; }
    void releaseModule(platform::ModuleHandle) noexcept override {}
    // A length of 0 means no directory was written, and the buffer is left as it was.
    uint32_t currentDirectory(uint32_t, char16_t*) noexcept override { return 0; }
    bool fileExists(const char*) noexcept override { return false; }
    bool deleteFile(const char*) noexcept override { return false; }
    bool moveFile(const char*, const char*) noexcept override { return false; }
    bool replaceFile(const char*, const char*) noexcept override { return false; }
    bool isReadOnly(const char*) noexcept override { return false; }
    bool linkTarget(const char*, char* target, uint32_t size) noexcept override {
        // Leaves an empty string for a caller that reads the target despite the false result; a
        // null or zero-sized buffer is not touched.
        if (target && size) target[0] = 0;
        return false;
    }
    // No file is ever opened, so the read, write, sync and close methods below need no state and
    // ignore the pointer they get.
    platform::TextFile* openTextFile(const char*, bool) noexcept override { return nullptr; }
    platform::TextFile* createTextFile(const char*) noexcept override { return nullptr; }
    int readLine(platform::TextFile*, char*, int) noexcept override { return 0; }
    bool writeBytes(platform::TextFile*, const char*, size_t) noexcept override { return false; }
    bool syncTextFile(platform::TextFile*) noexcept override { return false; }
    void closeTextFile(platform::TextFile*) noexcept override {}
};

// The result is the same object under another type: calls through it raise the counters of
// `voice`, and it is valid only as long as `voice` lives. The upcast to the shared base comes
// first because the source and submix interfaces are siblings, with no direct conversion between
// them.
inline IXAudio2SubmixVoice* asSubmix(QuietVoice& voice) {
    // A submix voice adds no method to the voice's: the first slots are the same.
    return reinterpret_cast<IXAudio2SubmixVoice*>(static_cast<IXAudio2Voice*>(&voice));
}

}  // namespace quendra::fake
