// A recording fake of everything behind the platform boundary: the XAudio2
// engine and its voices, the reverb effect, X3DAudio, COM, modules and files.
// Every call is logged in order with its arguments; any kind of call can be
// made to fail on its Nth occurrence. Effects of our own (createEffect) are
// recorded objects that keep their core for the test. Installing a FakePlatform replaces the
// build's services until it is destroyed.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services.h"
#include "platform/xaudio2.h"

namespace quendra::fake {

struct Call {
    std::string object;  // "engine#1", "source#2", "submix#5", "mastering#1", "reverb#3", "" for services
    std::string method;  // the platform's method name, e.g. "SetOutputMatrix", "createInstance"
    std::string args;    // arguments in a readable form
    [[nodiscard]] std::string text() const;  // "source#2.SetVolume(0.75,0)"
    [[nodiscard]] std::string name() const;  // "source#2.SetVolume"
};

enum class VoiceKind { Source, Submix, Mastering };

struct SendRecord {
    IXAudio2Voice* voice;
    uint32_t flags;
};

struct EffectRecord {
    IUnknown* effect;
    BOOL initialState;
    uint32_t outputChannels;
};

// Everything a test may want to know of one voice.
struct VoiceState {
    VoiceKind kind = VoiceKind::Source;
    std::string id;
    bool destroyed = false;
    // creation
    WAVEFORMATEX format = {};
    uint32_t inputChannels = 0;
    uint32_t sampleRate = 0;
    uint32_t flags = 0;
    uint32_t processingStage = 0;
    uint32_t deviceIndex = 0;
    float maxFrequencyRatio = 0.0f;
    IXAudio2VoiceCallback* callback = nullptr;
    bool hadSendList = false;
    std::vector<SendRecord> sends;
    std::vector<EffectRecord> effects;
    // settings last applied
    float volume = 1.0f;
    float frequencyRatio = 1.0f;
    std::map<IXAudio2Voice*, std::vector<float>> outputMatrix;
    std::map<IXAudio2Voice*, XAUDIO2_FILTER_PARAMETERS> outputFilter;
    std::vector<uint8_t> effectParameters;  // bytes of the last SetEffectParameters
    int effectParameterCalls = 0;
    // playback
    bool running = false;
    std::vector<XAUDIO2_BUFFER> queued;
    int submissions = 0;
};

struct ModuleRecord {
    std::u16string name;
    std::map<std::string, void*> symbols;
    int references = 0;        // ours: loadModule minus releaseModule
    bool presentInProcess = false;  // loaded by someone else, findLoadedModule sees it
};

struct X3dOutput {
    std::vector<float> matrix = {0.5f, 0.5f};  // one value per destination channel
    float lpfDirect = 1.0f;
    float lpfReverb = 1.0f;
    float reverbLevel = 1.0f;
    float doppler = 1.0f;
};

struct X3dCall {
    X3DAUDIO_LISTENER listener;
    X3DAUDIO_EMITTER emitter;
    X3DAUDIO_CONE cone;  // copy of *emitter.pCone when set
    std::vector<X3DAUDIO_DISTANCE_CURVE_POINT> reverbCurve;
    uint32_t flags;
    // The record as the caller handed it in and as the calculation left it;
    // its pointers name the caller's storage, which may be gone by now.
    X3DAUDIO_DSP_SETTINGS handed;
    X3DAUDIO_DSP_SETTINGS result;
};

class FakePlatform final : public platform::Services {
public:
    FakePlatform();
    ~FakePlatform();
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    // ---- the log ----
    [[nodiscard]] const std::vector<Call>& calls() const { return calls_; }
    // "object.method" of every call, optionally only those whose method is in `methods`.
    [[nodiscard]] std::vector<std::string> callNames(const std::vector<std::string>& methods = {}) const;
    [[nodiscard]] int count(const std::string& method) const;
    void clearCalls() { calls_.clear(); }
    // Stops recording (and allocating) in the fake: for allocation-counting tests.
    bool recording = true;
    // Called with each call as it is recorded, before the fake acts on it:
    // what another thread would do at that moment, made at a chosen point.
    // Kept until it answers true; the calls made inside it do not call it.
    std::function<bool(const Call&)> onCall;

    // ---- failure injection ----
    // The nth call (1-based, counted from now) of `method` fails with `result`.
    // For createInstance the method is "createInstance:XAudio2" or
    // "createInstance:AudioReverb"; "createEffect"; for files "openTextFile:read",
    // "openTextFile:write", "createTextFile", "moveFile", "replaceFile",
    // "deleteFile", "currentDirectory", "readLine" (answers -1, a read
    // error), "writeBytes", "syncTextFile"; the questions answer as the
    // cautious reply: "isReadOnly" says read-only, "linkTarget" a link that
    // leads nowhere, "fileFacts" a link to something that is no file.
    void failNth(const std::string& method, int nth, HRESULT result = hr::fail);
    void failAlways(const std::string& method, HRESULT result = hr::fail);
    void clearFailures();

    // ---- engine ----
    uint32_t deviceCount = 1;
    XAUDIO2_DEVICE_DETAILS deviceDetails = {};  // 2 channels, 48000 Hz, mask 3 by default
    [[nodiscard]] int liveObjects() const;  // engines, voices and effects not yet gone
    [[nodiscard]] int enginesCreated() const { return enginesCreated_; }
    [[nodiscard]] VoiceState* voice(const IXAudio2Voice* v);  // null for a voice not made here
    [[nodiscard]] std::vector<VoiceState*> voices(VoiceKind kind);  // in creation order
    [[nodiscard]] std::string idOf(const void* object) const;   // "source#2", or "?"
    // Plays the first queued buffer of a source voice to its end, as the
    // engine thread would: calls OnBufferEnd(pContext) on the voice callback.
    void finishBuffer(IXAudio2SourceVoice* voice);
    // Engine callbacks registered and not unregistered, in order: a test runs
    // a pass by calling their OnProcessingPassStart and OnProcessingPassEnd.
    std::vector<IXAudio2EngineCallback*> engineCallbacks;
    int reverbRefs(IUnknown* reverb) const;
    // Of an effect made by createEffect ("effect#N"): its references (-1 for
    // another object) and its core (null for another object).
    [[nodiscard]] int effectRefs(IUnknown* effect) const;
    [[nodiscard]] dsp::EffectCore* effectCore(IUnknown* effect) const;

    // ---- X3DAudio ----
    X3dOutput x3dOutput;
    bool useRealX3DAudio = false;  // pass the calculation to the build's backend
    std::vector<X3dCall> x3dCalls;
    uint32_t x3dInitMask = 0;
    float x3dInitSpeed = 0.0f;

    // ---- COM ----
    int comInitializations = 0;  // coInitialize minus coUninitialize

    // ---- modules ----
    ModuleRecord& addModule(const std::u16string& name, bool presentInProcess = true);
    ModuleRecord* module(const std::u16string& name);

    // ---- files: the real file system, with failures and a current directory ----
    // When set, currentDirectory() reports this text instead of the process's.
    std::u16string currentDirectoryOverride;
    bool overrideCurrentDirectory = false;

    // ---- environment: what environmentVariable() reports; nothing else is
    // set but the log's two variables, when the real environment has them ----
    std::map<std::string, std::string> environment;

    // ---- what identifyEngine() reports of every engine: by default a correct
    // one, so the provider drives it exactly as it would without the
    // filtered-send layer. Not recorded. ----
    platform::EngineIdentity engineIdentity;

    // ---- Services ----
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
    platform::FileFacts fileFacts(const char* path) noexcept override;
    bool deleteFile(const char* path) noexcept override;
    bool moveFile(const char* from, const char* to) noexcept override;
    bool replaceFile(const char* from, const char* to) noexcept override;
    bool isReadOnly(const char* path) noexcept override;
    bool linkTarget(const char* path, char* target, uint32_t size) noexcept override;
    platform::TextFile* openTextFile(const char* path, bool forWriting) noexcept override;
    platform::TextFile* createTextFile(const char* path) noexcept override;
    int readLine(platform::TextFile* file, char* buffer, int size) noexcept override;
    bool writeBytes(platform::TextFile* file, const char* data, size_t length) noexcept override;
    bool syncTextFile(platform::TextFile* file) noexcept override;
    void closeTextFile(platform::TextFile* file) noexcept override;
    uint32_t environmentVariable(const char* name, char* buffer, uint32_t size) noexcept override;
    void identifyEngine(IXAudio2* engine, platform::EngineIdentity& identity) noexcept override;
    HRESULT createEffect(std::unique_ptr<dsp::EffectCore> core, IUnknown** out) noexcept override;
    // What effectRunning() answers of the effects made here (recorded).
    bool effectsRun = true;
    bool effectRunning(IUnknown* effect) noexcept override;

    // Internal: used by the fake objects.
    void record(const std::string& object, const std::string& method, const std::string& args);
    // True when this call of `method` is to fail; `result` receives the code.
    bool shouldFail(std::string_view method, HRESULT& result);
    struct Impl;
    std::unique_ptr<Impl> impl_;

private:
    std::vector<Call> calls_;
    struct Failure {
        std::string method;
        int remaining;  // calls to let through before failing; -1 always
        HRESULT result;
    };
    std::vector<Failure> failures_;
    std::map<std::string, int> seen_;
    std::vector<std::unique_ptr<ModuleRecord>> modules_;
    int enginesCreated_ = 0;
    platform::Services* previous_ = nullptr;
};

// Formats a float the way the log does (shortest round-trip form).
std::string formatFloat(float value);

}  // namespace quendra::fake
