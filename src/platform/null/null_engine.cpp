/*
 * Stands in for XAudio2 with static objects that answer at once and play nothing.
 * createNullInstance picks the engine or the reverb by class id, and the engine's create calls
 * take their voices from a shared ring. Each voice adds to its own counters, which a caller reads
 * after driving it. NullServices hands X3DAudio, module and file calls to the services it wraps,
 * or gives a fixed answer when it wraps none. The ring index and the counters are unguarded, so
 * calls must come from one thread at a time.
 */
#include "platform/null/null_engine.h"

#include "platform/effect_adapter.h"

namespace quendra::platform {

namespace {

// Voices have no state worth keeping; a ring of them keeps the pointers of
// the voices alive at one time distinct.
constexpr int kVoiceRing = 512;
NullVoice gVoices[kVoiceRing];
int gNextVoice = 0;

// Slots are handed out in order and wrap from 511 to 0, whether or not the earlier holder was
// destroyed. The 513th voice is therefore the first one again, with its counters still running:
// compare counts before and after rather than expecting zero.
NullVoice& nextVoice() noexcept {
    NullVoice& voice = gVoices[gNextVoice];
    gNextVoice = (gNextVoice + 1) % kVoiceRing;
    return voice;
}

class NullReverb final : public IUnknown {
public:
    // Every interface id is accepted and gets this same object, so a query cannot fail.
    HRESULT QAPI QueryInterface(const GUID&, void** out) override {
        *out = this;
        return hr::ok;
    }
    // The object is static, so references are not counted: Release destroys nothing, and its
    // result does not tell whether the calls were balanced.
    uint32_t QAPI AddRef() override { return 1; }
    uint32_t QAPI Release() override { return 1; }
};
NullReverb gReverb;

class NullEngine final : public IXAudio2 {
public:
    HRESULT QAPI QueryInterface(const GUID&, void** out) override {
        *out = this;
        return hr::ok;
    }
    // Fixed for the same reason as the reverb's: the one engine object lives as long as the
    // program, and releasing it leaves its voices usable.
    uint32_t QAPI AddRef() override { return 1; }
    uint32_t QAPI Release() override { return 1; }
    HRESULT QAPI GetDeviceCount(uint32_t* count) override {
        *count = 1;
        return hr::ok;
    }
    HRESULT QAPI GetDeviceDetails(uint32_t, XAUDIO2_DEVICE_DETAILS* details) override {
        *details = {};
        details->Role = GlobalDefaultDevice;
        WAVEFORMATEX& format = details->OutputFormat.Format;
        format.wFormatTag = 0xFFFE;
        format.nChannels = 2;
        format.nSamplesPerSec = 48000;
        format.wBitsPerSample = 32;
        // Two channels of 4 bytes make a frame of 8, and 48000 such frames make 384000 bytes a
        // second. Both fields must follow a change of the channel count, sample width or rate
        // above.
        format.nBlockAlign = 8;
        format.nAvgBytesPerSec = 48000 * 8;
        // The bytes that follow the basic format: 2 for the valid bits, 4 for the channel mask and
        // 16 for the sub-format GUID.
        format.cbSize = 22;
        details->OutputFormat.wValidBitsPerSample = 32;
        details->OutputFormat.dwChannelMask = 3;
        return hr::ok;
    }
    HRESULT QAPI Initialize(uint32_t, uint32_t) override { return hr::ok; }
    // The callback is not kept, so no engine event is ever reported through it.
    HRESULT QAPI RegisterForCallbacks(IXAudio2EngineCallback*) override { return hr::ok; }
    void QAPI UnregisterForCallbacks(IXAudio2EngineCallback*) override {}
    // The format, callback, sends and effects are ignored. No voice callback is ever made, so code
    // that waits for the end of a buffer gets no signal from this engine.
    HRESULT QAPI CreateSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX*, uint32_t, float,
                                   IXAudio2VoiceCallback*, const XAUDIO2_VOICE_SENDS*,
                                   const XAUDIO2_EFFECT_CHAIN*) override {
        *voice = &nextVoice();
        return hr::ok;
    }
    HRESULT QAPI CreateSubmixVoice(IXAudio2SubmixVoice** voice, uint32_t, uint32_t, uint32_t, uint32_t,
                                   const XAUDIO2_VOICE_SENDS*, const XAUDIO2_EFFECT_CHAIN*) override {
        *voice = asSubmix(nextVoice());
        return hr::ok;
    }
    // The static_cast finds the voice's common base, and the reinterpret_cast then presents that
    // address as the mastering interface, which NullVoice does not derive from.
    HRESULT QAPI CreateMasteringVoice(IXAudio2MasteringVoice** voice, uint32_t, uint32_t, uint32_t, uint32_t,
                                      const XAUDIO2_EFFECT_CHAIN*) override {
        *voice = reinterpret_cast<IXAudio2MasteringVoice*>(static_cast<IXAudio2Voice*>(&nextVoice()));
        return hr::ok;
    }
    HRESULT QAPI StartEngine() override { return hr::ok; }
    void QAPI StopEngine() override {}
    // Nothing is deferred by the voices, so there is nothing to commit for any operation set.
    HRESULT QAPI CommitChanges(uint32_t) override { return hr::ok; }
    void QAPI GetPerformanceData(XAUDIO2_PERFORMANCE_DATA* data) override { *data = {}; }
    void QAPI SetDebugConfiguration(const XAUDIO2_DEBUG_CONFIGURATION*, void*) override {}
};
NullEngine gEngineObject;

}  // namespace

// Zeroed details mean that the voice reports no channels and a sample rate of 0, whatever it was
// created with.
void QAPI NullVoice::GetVoiceDetails(XAUDIO2_VOICE_DETAILS* details) {
    ++calls;
    *details = {};
}
// The comma operator counts the call and then yields the result; the one-line methods below work
// the same way.
HRESULT QAPI NullVoice::SetOutputVoices(const XAUDIO2_VOICE_SENDS*) { return ++calls, hr::ok; }
HRESULT QAPI NullVoice::SetEffectChain(const XAUDIO2_EFFECT_CHAIN*) { return ++calls, hr::ok; }
HRESULT QAPI NullVoice::EnableEffect(uint32_t, uint32_t) { return ++calls, hr::ok; }
HRESULT QAPI NullVoice::DisableEffect(uint32_t, uint32_t) { return ++calls, hr::ok; }
// Reports the effect as enabled even after DisableEffect, since no effect state is kept.
void QAPI NullVoice::GetEffectState(uint32_t, BOOL* enabled) {
    ++calls;
    *enabled = 1;
}
// Counted twice over: one call adds 1 to effectParameters and 1 to calls, so calls remains the
// total.
HRESULT QAPI NullVoice::SetEffectParameters(uint32_t, const void*, uint32_t, uint32_t) {
    ++effectParameters;
    return ++calls, hr::ok;
}
// The caller's buffer is left as it was, here and in the getters for filters, channel volumes and
// the output matrix; a caller that reads it must have filled it first.
HRESULT QAPI NullVoice::GetEffectParameters(uint32_t, void*, uint32_t) { return ++calls, hr::ok; }
HRESULT QAPI NullVoice::SetFilterParameters(const XAUDIO2_FILTER_PARAMETERS*, uint32_t) { return ++calls, hr::ok; }
void QAPI NullVoice::GetFilterParameters(XAUDIO2_FILTER_PARAMETERS*) { ++calls; }
HRESULT QAPI NullVoice::SetOutputFilterParameters(IXAudio2Voice*, const XAUDIO2_FILTER_PARAMETERS*, uint32_t) {
    return ++calls, hr::ok;
}
void QAPI NullVoice::GetOutputFilterParameters(IXAudio2Voice*, XAUDIO2_FILTER_PARAMETERS*) { ++calls; }
HRESULT QAPI NullVoice::SetVolume(float, uint32_t) { return ++calls, hr::ok; }
// Full volume is the answer whatever SetVolume was given.
void QAPI NullVoice::GetVolume(float* volume) {
    ++calls;
    *volume = 1.0f;
}
HRESULT QAPI NullVoice::SetChannelVolumes(uint32_t, const float*, uint32_t) { return ++calls, hr::ok; }
void QAPI NullVoice::GetChannelVolumes(uint32_t, float*) { ++calls; }
HRESULT QAPI NullVoice::SetOutputMatrix(IXAudio2Voice*, uint32_t, uint32_t, const float*, uint32_t) {
    return ++calls, hr::ok;
}
void QAPI NullVoice::GetOutputMatrix(IXAudio2Voice*, uint32_t, uint32_t, float*) { ++calls; }
// The slot is not freed or cleared, so the counters can still be read after the voice is
// destroyed.
void QAPI NullVoice::DestroyVoice() { ++calls; }
HRESULT QAPI NullVoice::Start(uint32_t, uint32_t) { return ++calls, hr::ok; }
HRESULT QAPI NullVoice::Stop(uint32_t, uint32_t) {
    ++stops;
    return ++calls, hr::ok;
}
// The buffer is neither read nor kept, so its memory may be reused as soon as this returns.
HRESULT QAPI NullVoice::SubmitSourceBuffer(const XAUDIO2_BUFFER*, const XAUDIO2_BUFFER_WMA*) {
    ++submissions;
    return ++calls, hr::ok;
}
HRESULT QAPI NullVoice::FlushSourceBuffers() { return ++calls, hr::ok; }
HRESULT QAPI NullVoice::Discontinuity() { return ++calls, hr::ok; }
HRESULT QAPI NullVoice::ExitLoop(uint32_t) { return ++calls, hr::ok; }
// A zeroed state shows no queued buffers and no samples played, so a buffer just submitted already
// looks finished to a caller that polls.
void QAPI NullVoice::GetState(XAUDIO2_VOICE_STATE* state) {
    ++calls;
    *state = {};
}
HRESULT QAPI NullVoice::SetFrequencyRatio(float, uint32_t) { return ++calls, hr::ok; }
void QAPI NullVoice::GetFrequencyRatio(float* ratio) {
    ++calls;
    *ratio = 1.0f;
}
HRESULT QAPI NullVoice::SetSourceSampleRate(uint32_t) { return ++calls, hr::ok; }

// The interface id is ignored. Each object is cast to its interface before it becomes a void
// pointer, because the caller turns that pointer back into the interface.
HRESULT createNullInstance(const GUID& clsid, const GUID&, void** out) noexcept {
    if (clsid == CLSID_XAudio2) {
        *out = static_cast<IXAudio2*>(&gEngineObject);
        return hr::ok;
    }
    if (clsid == CLSID_AudioReverb) {
        *out = static_cast<IUnknown*>(&gReverb);
        return hr::ok;
    }
    *out = nullptr;
    // An unknown class leaves a null pointer in out as well as the error.
    return hr::classNotRegistered;
}

// Without others the handle stays as it was, which does no harm to x3dCalculate: that path does
// not read it.
void NullServices::x3dInitialize(uint32_t mask, float speedOfSound, X3DAUDIO_HANDLE& instance) noexcept {
    if (others_) others_->x3dInitialize(mask, speedOfSound, instance);
}

void NullServices::x3dCalculate(const X3DAUDIO_HANDLE& instance, const X3DAUDIO_LISTENER* listener,
                                const X3DAUDIO_EMITTER* emitter, uint32_t flags,
                                X3DAUDIO_DSP_SETTINGS* dsp) noexcept {
    // Counted before the choice below, so the number covers forwarded and fixed calculations
    // alike.
    ++calculations;
    if (others_) return others_->x3dCalculate(instance, listener, emitter, flags, dsp);
    // A stereo destination gets two coefficients of 0.5. The matrix must have room for
    // DstChannelCount values; the listener and emitter are not looked at.
    for (uint32_t i = 0; i < dsp->DstChannelCount; ++i) dsp->pMatrixCoefficients[i] = 0.5f;
    dsp->LPFDirectCoefficient = dsp->LPFReverbCoefficient = dsp->ReverbLevel = dsp->DopplerFactor = 1.0f;
}

ModuleHandle NullServices::loadModule(const char16_t* name) noexcept {
    return others_ ? others_->loadModule(name) : nullptr;
}
ModuleHandle NullServices::findLoadedModule(const char16_t* name) noexcept {
    return others_ ? others_->findLoadedModule(name) : nullptr;
}
void* NullServices::findSymbol(ModuleHandle module, const char* name) noexcept {
    return others_ ? others_->findSymbol(module, name) : nullptr;
}
void NullServices::releaseModule(ModuleHandle module) noexcept {
    if (others_) others_->releaseModule(module);
}
uint32_t NullServices::currentDirectory(uint32_t size, char16_t* buffer) noexcept {
    return others_ ? others_->currentDirectory(size, buffer) : 0;
}
FileFacts NullServices::fileFacts(const char* path) noexcept { return others_ ? others_->fileFacts(path) : FileFacts{}; }
// Without others the && stops before the call and the answer is false, as in the other yes-or-no
// file calls below.
bool NullServices::deleteFile(const char* path) noexcept { return others_ && others_->deleteFile(path); }
bool NullServices::moveFile(const char* from, const char* to) noexcept {
    return others_ && others_->moveFile(from, to);
}
bool NullServices::replaceFile(const char* from, const char* to) noexcept {
    return others_ && others_->replaceFile(from, to);
}
bool NullServices::isReadOnly(const char* path) noexcept { return others_ && others_->isReadOnly(path); }
bool NullServices::linkTarget(const char* path, char* target, uint32_t size) noexcept {
    if (others_) return others_->linkTarget(path, target, size);
    // Leaves an empty string rather than the caller's old bytes, provided there is room for the
    // terminator.
    if (target && size) target[0] = 0;
    return false;
}
TextFile* NullServices::openTextFile(const char* path, bool forWriting) noexcept {
    return others_ ? others_->openTextFile(path, forWriting) : nullptr;
}
TextFile* NullServices::createTextFile(const char* path) noexcept {
    return others_ ? others_->createTextFile(path) : nullptr;
}
// Without others the buffer is left untouched and the result is 0.
int NullServices::readLine(TextFile* file, char* buffer, int size) noexcept {
    return others_ ? others_->readLine(file, buffer, size) : 0;
}
bool NullServices::writeBytes(TextFile* file, const char* data, size_t length) noexcept {
    return others_ && others_->writeBytes(file, data, length);
}
bool NullServices::syncTextFile(TextFile* file) noexcept { return others_ && others_->syncTextFile(file); }
void NullServices::closeTextFile(TextFile* file) noexcept {
    if (others_) others_->closeTextFile(file);
}

// Does not ask others_, even when there is one. Ownership of the core moves on with the call.
HRESULT NullServices::createEffect(std::unique_ptr<dsp::EffectCore> core, IUnknown** out) noexcept {
    return createBackendEffect(std::move(core), out);
}

}  // namespace quendra::platform
