// An engine that does nothing: voices, a reverb and an engine object whose
// every method returns at once. With it a benchmark measures the provider's
// own work and the X3DAudio calculation, and nothing of a mixer.
#pragma once

#include <cstdint>

#include "platform/services.h"
#include "platform/xaudio2.h"

namespace quendra::bench {

// Has no data members, so a setter leaves nothing for a getter to find and one object can serve
// many owners at once. It implements the source interface, the widest of the three kinds, and the
// engine also hands it out as a submix or mastering voice.
class NullVoice final : public IXAudio2SourceVoice {
public:
    void QAPI GetVoiceDetails(XAUDIO2_VOICE_DETAILS* details) override;
    HRESULT QAPI SetOutputVoices(const XAUDIO2_VOICE_SENDS*) override;
    HRESULT QAPI SetEffectChain(const XAUDIO2_EFFECT_CHAIN*) override;
    HRESULT QAPI EnableEffect(uint32_t, uint32_t) override;
    HRESULT QAPI DisableEffect(uint32_t, uint32_t) override;
    void QAPI GetEffectState(uint32_t, BOOL* enabled) override;
    HRESULT QAPI SetEffectParameters(uint32_t, const void*, uint32_t, uint32_t) override;
    HRESULT QAPI GetEffectParameters(uint32_t, void*, uint32_t) override;
    HRESULT QAPI SetFilterParameters(const XAUDIO2_FILTER_PARAMETERS*, uint32_t) override;
    // Writes nothing, as do the getters for output filters, channel volumes and the output matrix;
    // the caller must set its variables beforehand if it reads them afterwards.
    void QAPI GetFilterParameters(XAUDIO2_FILTER_PARAMETERS*) override;
    HRESULT QAPI SetOutputFilterParameters(IXAudio2Voice*, const XAUDIO2_FILTER_PARAMETERS*, uint32_t) override;
    void QAPI GetOutputFilterParameters(IXAudio2Voice*, XAUDIO2_FILTER_PARAMETERS*) override;
    HRESULT QAPI SetVolume(float, uint32_t) override;
    void QAPI GetVolume(float* volume) override;
    HRESULT QAPI SetChannelVolumes(uint32_t, const float*, uint32_t) override;
    void QAPI GetChannelVolumes(uint32_t, float*) override;
    // The matrix is not read, so neither the channel counts nor the array's length is checked.
    HRESULT QAPI SetOutputMatrix(IXAudio2Voice*, uint32_t, uint32_t, const float*, uint32_t) override;
    void QAPI GetOutputMatrix(IXAudio2Voice*, uint32_t, uint32_t, float*) override;
    // Does not end the object, which lives in static storage; the same address can be handed out
    // again later.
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

// The services of the build with a null engine in place of the real one:
// X3DAudio, files and modules stay real.
class NullEngineServices final : public platform::Services {
public:
    // Installs the object at once. Build it before the code under measurement creates its engine,
    // because an engine already obtained is not replaced.
    NullEngineServices() noexcept;
    // Puts back the services that were in place before. Whatever still calls through this object
    // must have finished by then.
    ~NullEngineServices();
    // A copy would have a destructor of its own and put the old services back while the original
    // was still meant to be in use.
    NullEngineServices(const NullEngineServices&) = delete;
    NullEngineServices& operator=(const NullEngineServices&) = delete;

    // Reports success without starting COM, so the matching coUninitialize has nothing to undo.
    HRESULT coInitialize() noexcept override;
    void coUninitialize() noexcept override;
    HRESULT createInstance(const GUID& clsid, const GUID& iid, void** out) noexcept override;
    void x3dInitialize(uint32_t mask, float speedOfSound, X3DAUDIO_HANDLE& instance) noexcept override;
    void x3dCalculate(const X3DAUDIO_HANDLE& instance, const X3DAUDIO_LISTENER* listener,
                      const X3DAUDIO_EMITTER* emitter, uint32_t flags,
                      X3DAUDIO_DSP_SETTINGS* dsp) noexcept override;
    platform::ModuleHandle loadModule(const char16_t* name) noexcept override;
    platform::ModuleHandle findLoadedModule(const char16_t* name) noexcept override;
    void* findSymbol(platform::ModuleHandle module, const char* name) noexcept override;
    void releaseModule(platform::ModuleHandle module) noexcept override;
    uint32_t currentDirectory(uint32_t size, char16_t* buffer) noexcept override;
    bool fileExists(const char* path) noexcept override;
    // Acts on the real disk, like the other file calls, so a benchmark that writes settings needs
    // a directory of its own.
    bool deleteFile(const char* path) noexcept override;
    bool moveFile(const char* from, const char* to) noexcept override;
    bool replaceFile(const char* from, const char* to) noexcept override;
    bool isReadOnly(const char* path) noexcept override;
    bool linkTarget(const char* path, char* target, uint32_t size) noexcept override;
    // The returned file belongs to the default services and is closed through closeTextFile.
    platform::TextFile* openTextFile(const char* path, bool forWriting) noexcept override;
    platform::TextFile* createTextFile(const char* path) noexcept override;
    int readLine(platform::TextFile* file, char* buffer, int size) noexcept override;
    bool writeBytes(platform::TextFile* file, const char* data, size_t length) noexcept override;
    bool syncTextFile(platform::TextFile* file) noexcept override;
    void closeTextFile(platform::TextFile* file) noexcept override;

private:
    // The default services, not those replaced: with a second instance installed over a first,
    // calls go straight to the default ones. It must stay declared before previous_, since members
    // are initialized in this order and setting previous_ makes the object reachable.
    platform::Services& real_;
    // Not owned; kept only to be handed back by the destructor.
    platform::Services* previous_;
};

}  // namespace quendra::bench
