// The null backend: an engine, voices and a reverb that do nothing but count
// their calls, behind the same class factory as the real engines. With it a
// test counts what the provider asks of an engine, and a benchmark measures
// the provider's own work without a mixer. Built for tests and benchmarks
// only, never into a provider library. One thread at a time: the counts are
// plain integers.
#pragma once

#include "platform/services.h"
#include "platform/xaudio2.h"

namespace quendra::platform {

// Every method returns at once and is counted.
class NullVoice final : public IXAudio2SourceVoice {
public:
    int calls = 0;
    int effectParameters = 0;
    int stops = 0;
    int submissions = 0;

    void QAPI GetVoiceDetails(XAUDIO2_VOICE_DETAILS* details) override;
    HRESULT QAPI SetOutputVoices(const XAUDIO2_VOICE_SENDS*) override;
    HRESULT QAPI SetEffectChain(const XAUDIO2_EFFECT_CHAIN*) override;
    HRESULT QAPI EnableEffect(uint32_t, uint32_t) override;
    HRESULT QAPI DisableEffect(uint32_t, uint32_t) override;
    void QAPI GetEffectState(uint32_t, BOOL* enabled) override;
    HRESULT QAPI SetEffectParameters(uint32_t, const void*, uint32_t, uint32_t) override;
    HRESULT QAPI GetEffectParameters(uint32_t, void*, uint32_t) override;
    HRESULT QAPI SetFilterParameters(const XAUDIO2_FILTER_PARAMETERS*, uint32_t) override;
    void QAPI GetFilterParameters(XAUDIO2_FILTER_PARAMETERS*) override;
    HRESULT QAPI SetOutputFilterParameters(IXAudio2Voice*, const XAUDIO2_FILTER_PARAMETERS*, uint32_t) override;
    void QAPI GetOutputFilterParameters(IXAudio2Voice*, XAUDIO2_FILTER_PARAMETERS*) override;
    HRESULT QAPI SetVolume(float, uint32_t) override;
    void QAPI GetVolume(float* volume) override;
    HRESULT QAPI SetChannelVolumes(uint32_t, const float*, uint32_t) override;
    void QAPI GetChannelVolumes(uint32_t, float*) override;
    HRESULT QAPI SetOutputMatrix(IXAudio2Voice*, uint32_t, uint32_t, const float*, uint32_t) override;
    void QAPI GetOutputMatrix(IXAudio2Voice*, uint32_t, uint32_t, float*) override;
    void QAPI DestroyVoice() override;
    HRESULT QAPI Start(uint32_t, uint32_t) override;
    HRESULT QAPI Stop(uint32_t, uint32_t) override;
    HRESULT QAPI SubmitSourceBuffer(const XAUDIO2_BUFFER*, const XAUDIO2_BUFFER_WMA*) override;
    HRESULT QAPI FlushSourceBuffers() override;
    HRESULT QAPI Discontinuity() override;
    HRESULT QAPI ExitLoop(uint32_t) override;
    void QAPI GetState(XAUDIO2_VOICE_STATE* state) override;
    HRESULT QAPI SetFrequencyRatio(float, uint32_t) override;
    void QAPI GetFrequencyRatio(float* ratio) override;
    HRESULT QAPI SetSourceSampleRate(uint32_t) override;
};

// A submix or mastering voice adds no method to a voice's: the null voice
// serves as either.
[[nodiscard]] inline IXAudio2SubmixVoice* asSubmix(NullVoice& voice) noexcept {
    return reinterpret_cast<IXAudio2SubmixVoice*>(static_cast<IXAudio2Voice*>(&voice));
}

// The null engine's classes: CLSID_XAudio2 (one stereo 48 kHz device; its
// voices come from a ring of null voices) and CLSID_AudioReverb.
HRESULT createNullInstance(const GUID& clsid, const GUID& iid, void** out) noexcept;

// Services whose createInstance serves the null engine. With `others`, the
// rest (X3DAudio, modules, files) is theirs. Without, X3DAudio gives a fixed
// result (every coefficient 0.5, filters, reverb and Doppler 1) and no
// module or file exists. COM always succeeds; no environment variable is
// set; the engine is a correct one.
class NullServices final : public Services {
public:
    explicit NullServices(Services* others = nullptr) noexcept : others_(others) {}
    // X3DAudio calculations made.
    int calculations = 0;

    HRESULT coInitialize() noexcept override { return hr::ok; }
    void coUninitialize() noexcept override {}
    HRESULT createInstance(const GUID& clsid, const GUID& iid, void** out) noexcept override {
        return createNullInstance(clsid, iid, out);
    }
    void x3dInitialize(uint32_t mask, float speedOfSound, X3DAUDIO_HANDLE& instance) noexcept override;
    void x3dCalculate(const X3DAUDIO_HANDLE& instance, const X3DAUDIO_LISTENER* listener,
                      const X3DAUDIO_EMITTER* emitter, uint32_t flags, X3DAUDIO_DSP_SETTINGS* dsp) noexcept override;
    ModuleHandle loadModule(const char16_t* name) noexcept override;
    ModuleHandle findLoadedModule(const char16_t* name) noexcept override;
    void* findSymbol(ModuleHandle module, const char* name) noexcept override;
    void releaseModule(ModuleHandle module) noexcept override;
    uint32_t currentDirectory(uint32_t size, char16_t* buffer) noexcept override;
    FileFacts fileFacts(const char* path) noexcept override;
    bool deleteFile(const char* path) noexcept override;
    bool moveFile(const char* from, const char* to) noexcept override;
    bool replaceFile(const char* from, const char* to) noexcept override;
    bool isReadOnly(const char* path) noexcept override;
    bool linkTarget(const char* path, char* target, uint32_t size) noexcept override;
    TextFile* openTextFile(const char* path, bool forWriting) noexcept override;
    TextFile* createTextFile(const char* path) noexcept override;
    int readLine(TextFile* file, char* buffer, int size) noexcept override;
    bool writeBytes(TextFile* file, const char* data, size_t length) noexcept override;
    bool syncTextFile(TextFile* file) noexcept override;
    void closeTextFile(TextFile* file) noexcept override;
    // The build's own effect: the null engine's voices take any chain and run none.
    HRESULT createEffect(std::unique_ptr<dsp::EffectCore> core, IUnknown** out) noexcept override;

private:
    Services* others_;
};

}  // namespace quendra::platform
