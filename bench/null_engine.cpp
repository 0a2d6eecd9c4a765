/*
 * Answers XAudio2 calls with fixed results and does no audio work. While a NullEngineServices
 * object is installed as the platform's services, its createInstance hands out one static engine
 * or one static reverb, and that engine hands out voices from a static ring. Calculations, files
 * and modules are passed on to the default services. Nothing is allocated for a voice or an
 * engine, so releasing or destroying one frees nothing. The ring's position is shared and changed
 * without a lock, so voices must be created by one thread at a time.
 */
#include "null_engine.h"

#include <cstring>

namespace quendra::bench {

namespace {

// Voices have no state; a ring of them keeps each slot's pointers distinct.
constexpr int kVoiceRing = 512;
NullVoice gVoices[kVoiceRing];
int gNextVoice = 0;

// Hands out the ring's voices in turn without tracking which are in use: the 513th call returns
// the same address as the first. Pointers are distinct only among the latest 512 voices, counting
// source, submix and mastering voices together.
IXAudio2SourceVoice* nextVoice() noexcept {
    NullVoice* voice = &gVoices[gNextVoice];
    // Keeps the index within 0 to 511: after 511 comes 512 % 512 = 0.
    gNextVoice = (gNextVoice + 1) % kVoiceRing;
    return voice;
}

// Comparing bytes equals comparing fields only while GUID has no padding between its members.
bool sameGuid(const GUID& a, const GUID& b) noexcept { return std::memcmp(&a, &b, sizeof a) == 0; }

// Answers a request for whichever interface with itself, so a caller can use the result only
// through the IUnknown methods. The count stays at 1 because the object is static: Release never
// reports zero, however many references were taken.
class NullReverb final : public IUnknown {
public:
    HRESULT QAPI QueryInterface(const GUID&, void** out) override {
        *out = this;
        return hr::ok;
    }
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
    uint32_t QAPI AddRef() override { return 1; }
    uint32_t QAPI Release() override { return 1; }
    HRESULT QAPI GetDeviceCount(uint32_t* count) override {
        *count = 1;
        return hr::ok;
    }
    // The index is ignored, which fits the single device reported above. Clearing the whole
    // structure first leaves the names and the fields not set below at zero.
    HRESULT QAPI GetDeviceDetails(uint32_t, XAUDIO2_DEVICE_DETAILS* details) override {
        *details = {};
        details->Role = GlobalDefaultDevice;
        WAVEFORMATEX& format = details->OutputFormat.Format;
        format.wFormatTag = 0xFFFE;
        format.nChannels = 2;
        format.nSamplesPerSec = 48000;
        format.wBitsPerSample = 32;
        // The sizes follow from the fields above: 2 channels of 32 bits make 8 bytes a frame, and
        // 48000 frames make 384000 bytes a second. A change to channels, rate or bits must be
        // carried through to both, and the channel mask must keep one bit for each channel.
        format.nBlockAlign = 8;
        format.nAvgBytesPerSec = 48000 * 8;
        format.cbSize = 22;
        details->OutputFormat.wValidBitsPerSample = 32;
        details->OutputFormat.dwChannelMask = 3;
        return hr::ok;
    }
    HRESULT QAPI Initialize(uint32_t, uint32_t) override { return hr::ok; }
    HRESULT QAPI RegisterForCallbacks(IXAudio2EngineCallback*) override { return hr::ok; }
    void QAPI UnregisterForCallbacks(IXAudio2EngineCallback*) override {}
    // The format, sends and effects are not looked at, so a bad one is accepted too. The callback
    // is dropped: no end of a buffer or stream is ever announced, and code that waits for one
    // would not wake.
    HRESULT QAPI CreateSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX*, uint32_t, float,
                                   IXAudio2VoiceCallback*, const XAUDIO2_VOICE_SENDS*,
                                   const XAUDIO2_EFFECT_CHAIN*) override {
        *voice = nextVoice();
        return hr::ok;
    }
    HRESULT QAPI CreateSubmixVoice(IXAudio2SubmixVoice** voice, uint32_t, uint32_t, uint32_t, uint32_t,
                                   const XAUDIO2_VOICE_SENDS*, const XAUDIO2_EFFECT_CHAIN*) override {
        *voice = reinterpret_cast<IXAudio2SubmixVoice*>(static_cast<IXAudio2Voice*>(nextVoice()));
        return hr::ok;
    }
    HRESULT QAPI CreateMasteringVoice(IXAudio2MasteringVoice** voice, uint32_t, uint32_t, uint32_t, uint32_t,
                                      const XAUDIO2_EFFECT_CHAIN*) override {
        *voice = reinterpret_cast<IXAudio2MasteringVoice*>(static_cast<IXAudio2Voice*>(nextVoice()));
        return hr::ok;
    }
    HRESULT QAPI StartEngine() override { return hr::ok; }
    void QAPI StopEngine() override {}
    HRESULT QAPI CommitChanges(uint32_t) override { return hr::ok; }
    void QAPI GetPerformanceData(XAUDIO2_PERFORMANCE_DATA* data) override { *data = {}; }
    void QAPI SetDebugConfiguration(const XAUDIO2_DEBUG_CONFIGURATION*, void*) override {}
};
NullEngine gEngineObject;

}  // namespace

void QAPI NullVoice::GetVoiceDetails(XAUDIO2_VOICE_DETAILS* details) { *details = {}; }
HRESULT QAPI NullVoice::SetOutputVoices(const XAUDIO2_VOICE_SENDS*) { return hr::ok; }
HRESULT QAPI NullVoice::SetEffectChain(const XAUDIO2_EFFECT_CHAIN*) { return hr::ok; }
HRESULT QAPI NullVoice::EnableEffect(uint32_t, uint32_t) { return hr::ok; }
HRESULT QAPI NullVoice::DisableEffect(uint32_t, uint32_t) { return hr::ok; }
// Reports the effect as on even after DisableEffect, because no call is remembered.
void QAPI NullVoice::GetEffectState(uint32_t, BOOL* enabled) { *enabled = 1; }
HRESULT QAPI NullVoice::SetEffectParameters(uint32_t, const void*, uint32_t, uint32_t) { return hr::ok; }
// Reports success but leaves the caller's buffer as it was, so its earlier contents are what the
// caller reads back.
HRESULT QAPI NullVoice::GetEffectParameters(uint32_t, void*, uint32_t) { return hr::ok; }
HRESULT QAPI NullVoice::SetFilterParameters(const XAUDIO2_FILTER_PARAMETERS*, uint32_t) { return hr::ok; }
void QAPI NullVoice::GetFilterParameters(XAUDIO2_FILTER_PARAMETERS*) {}
HRESULT QAPI NullVoice::SetOutputFilterParameters(IXAudio2Voice*, const XAUDIO2_FILTER_PARAMETERS*, uint32_t) {
    return hr::ok;
}
void QAPI NullVoice::GetOutputFilterParameters(IXAudio2Voice*, XAUDIO2_FILTER_PARAMETERS*) {}
HRESULT QAPI NullVoice::SetVolume(float, uint32_t) { return hr::ok; }
void QAPI NullVoice::GetVolume(float* volume) { *volume = 1.0f; }
HRESULT QAPI NullVoice::SetChannelVolumes(uint32_t, const float*, uint32_t) { return hr::ok; }
void QAPI NullVoice::GetChannelVolumes(uint32_t, float*) {}
HRESULT QAPI NullVoice::SetOutputMatrix(IXAudio2Voice*, uint32_t, uint32_t, const float*, uint32_t) {
    return hr::ok;
}
void QAPI NullVoice::GetOutputMatrix(IXAudio2Voice*, uint32_t, uint32_t, float*) {}
void QAPI NullVoice::DestroyVoice() {}
HRESULT QAPI NullVoice::Start(uint32_t, uint32_t) { return hr::ok; }
HRESULT QAPI NullVoice::Stop(uint32_t, uint32_t) { return hr::ok; }
// The buffer is neither read nor queued, so the cost measured does not depend on its length.
HRESULT QAPI NullVoice::SubmitSourceBuffer(const XAUDIO2_BUFFER*, const XAUDIO2_BUFFER_WMA*) { return hr::ok; }
HRESULT QAPI NullVoice::FlushSourceBuffers() { return hr::ok; }
HRESULT QAPI NullVoice::Discontinuity() { return hr::ok; }
HRESULT QAPI NullVoice::ExitLoop(uint32_t) { return hr::ok; }
// Zero buffers queued and zero samples played, even straight after a submit: code that polls for
// the end of a sound sees it at once.
void QAPI NullVoice::GetState(XAUDIO2_VOICE_STATE* state) { *state = {}; }
HRESULT QAPI NullVoice::SetFrequencyRatio(float, uint32_t) { return hr::ok; }
void QAPI NullVoice::GetFrequencyRatio(float* ratio) { *ratio = 1.0f; }
HRESULT QAPI NullVoice::SetSourceSampleRate(uint32_t) { return hr::ok; }

// real_ is bound before setServices publishes this object, so a call that arrives from then on
// already has somewhere to be forwarded.
NullEngineServices::NullEngineServices() noexcept
    : real_(platform::defaultServices()), previous_(platform::setServices(this)) {}
// Instances must end in the reverse of the order they were made. If the first of two ended before
// the second, the second would reinstall a pointer to a destroyed object.
NullEngineServices::~NullEngineServices() { platform::setServices(previous_); }

HRESULT NullEngineServices::coInitialize() noexcept { return hr::ok; }
void NullEngineServices::coUninitialize() noexcept {}
// The interface asked for is ignored and no reference is counted. A class other than these two
// gets a null pointer and a failure, so a caller sees the refusal in both.
HRESULT NullEngineServices::createInstance(const GUID& clsid, const GUID&, void** out) noexcept {
    if (sameGuid(clsid, CLSID_XAudio2)) {
        *out = static_cast<IXAudio2*>(&gEngineObject);
        return hr::ok;
    }
    if (sameGuid(clsid, CLSID_AudioReverb)) {
        *out = static_cast<IUnknown*>(&gReverb);
        return hr::ok;
    }
    *out = nullptr;
    return hr::fail;
}
void NullEngineServices::x3dInitialize(uint32_t mask, float speed, X3DAUDIO_HANDLE& instance) noexcept {
    real_.x3dInitialize(mask, speed, instance);
}
// The true calculation runs here, so its cost stays in the measured time, along with one more
// virtual call for the forwarding.
void NullEngineServices::x3dCalculate(const X3DAUDIO_HANDLE& instance, const X3DAUDIO_LISTENER* listener,
                                      const X3DAUDIO_EMITTER* emitter, uint32_t flags,
                                      X3DAUDIO_DSP_SETTINGS* dsp) noexcept {
    real_.x3dCalculate(instance, listener, emitter, flags, dsp);
}
// Handles come from real_ and go back to it, so the whole group of module calls must be forwarded
// together. The text file calls below follow the same rule.
platform::ModuleHandle NullEngineServices::loadModule(const char16_t* name) noexcept {
    return real_.loadModule(name);
}
platform::ModuleHandle NullEngineServices::findLoadedModule(const char16_t* name) noexcept {
    return real_.findLoadedModule(name);
}
void* NullEngineServices::findSymbol(platform::ModuleHandle module, const char* name) noexcept {
    return real_.findSymbol(module, name);
}
void NullEngineServices::releaseModule(platform::ModuleHandle module) noexcept { real_.releaseModule(module); }
uint32_t NullEngineServices::currentDirectory(uint32_t size, char16_t* buffer) noexcept {
    return real_.currentDirectory(size, buffer);
}
bool NullEngineServices::fileExists(const char* path) noexcept { return real_.fileExists(path); }
bool NullEngineServices::deleteFile(const char* path) noexcept { return real_.deleteFile(path); }
bool NullEngineServices::moveFile(const char* from, const char* to) noexcept { return real_.moveFile(from, to); }
bool NullEngineServices::replaceFile(const char* from, const char* to) noexcept {
    return real_.replaceFile(from, to);
}
bool NullEngineServices::isReadOnly(const char* path) noexcept { return real_.isReadOnly(path); }
bool NullEngineServices::linkTarget(const char* path, char* target, uint32_t size) noexcept {
    return real_.linkTarget(path, target, size);
}
platform::TextFile* NullEngineServices::openTextFile(const char* path, bool forWriting) noexcept {
    return real_.openTextFile(path, forWriting);
}
platform::TextFile* NullEngineServices::createTextFile(const char* path) noexcept {
    return real_.createTextFile(path);
}
bool NullEngineServices::syncTextFile(platform::TextFile* file) noexcept { return real_.syncTextFile(file); }
int NullEngineServices::readLine(platform::TextFile* file, char* buffer, int size) noexcept {
    return real_.readLine(file, buffer, size);
}
bool NullEngineServices::writeBytes(platform::TextFile* file, const char* data, size_t length) noexcept {
    return real_.writeBytes(file, data, length);
}
void NullEngineServices::closeTextFile(platform::TextFile* file) noexcept { real_.closeTextFile(file); }

}  // namespace quendra::bench
