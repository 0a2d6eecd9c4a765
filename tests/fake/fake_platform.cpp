/*
 * Stands in for the platform services, XAudio2 and X3DAudio without playing sound. While a
 * FakePlatform lives it is the installed services object: createInstance hands out a fake engine,
 * which makes fake voices, and each of these reports back to the same platform. A typical call is
 * first written to the call record, then checked against the failures a test has planned, and only
 * then changes the state that tests read. Objects are kept by the platform until it goes, so
 * reference counts and voice states can still be read after release. File calls go through to the
 * default services unless a failure is planned.
 */
#include "fake/fake_platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace quendra::fake {

// Gives recorded calls a stable text for a float: 0.1f becomes "0.1", where nine digits would give
// "0.100000001". Expected strings in tests rely on this form.
std::string formatFloat(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    // Prefer the shortest form that reads back as the same float.
    for (int precision = 1; precision <= 9; ++precision) {
        // Tries precisions from one digit up and takes the first that strtof turns back into the
        // same value, so the loop returns the shortest one.
        char shorter[32];
        std::snprintf(shorter, sizeof shorter, "%.*g", precision, static_cast<double>(value));
        if (std::strtof(shorter, nullptr) == value) return shorter;
    }
    // Reached by NaN, which compares unequal even to itself; nine significant digits are enough
    // for every other float to have returned from the loop.
    return text;
}

// Reads like "source#1.Start(0,0)", or "coInitialize()" for a service call, which is recorded with
// an empty object name and so gets no dot.
std::string Call::text() const { return name() + "(" + args + ")"; }
std::string Call::name() const { return object.empty() ? method : object + "." + method; }

namespace {

std::string hex(uint32_t v) {
    // Room enough for the longest result: "0x", eight digits and the terminator are 11 characters.
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

// Streams the parts in order with commas between them and no spaces, so joinArgs(1, 0) gives
// "1,0". Floats go through formatFloat first, since the stream's own default precision would lose
// digits.
template <typename... T>
std::string joinArgs(const T&... parts) {
    std::ostringstream out;
    bool first = true;
    ((out << (first ? "" : ",") << parts, first = false), ...);
    return out.str();
}

// For the call record only: characters outside ASCII become '?', so two different names can read
// the same there. Lookups use the full UTF-16 name.
std::string narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

// Folds only the letters A to Z, independent of the locale; other characters must match exactly.
bool sameNameIgnoringCase(const std::u16string& a, const char16_t* b) {
    size_t i = 0;
    for (; b[i]; ++i) {
        // The second name goes on after the first has ended, so "ab" against "abc" is no match.
        // The opposite case is caught by the length test at the end.
        if (i >= a.size()) return false;
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
        if (x != y) return false;
    }
    return i == a.size();
}

}  // namespace

// ---- the fake objects ----

// An entry of an effect chain: the engine's reverb or an effect of our own.
struct FakeEffect : IUnknown {
    // Not owned. The platform owns the effect, so this pointer holds for the effect's whole life.
    FakePlatform* platform;
    std::string id;
    // Starts at one for the reference that creation hands to the caller. It is a plain counter:
    // reaching zero deletes nothing, which lets effectRefs and reverbRefs report it afterwards.
    int refs = 1;
    HRESULT QAPI QueryInterface(const GUID& iid, void** out) override {
        if (iid == IID_IUnknown) {
            *out = this;
            // Counted directly, so a successful query raises the count without leaving an AddRef
            // in the record.
            ++refs;
            return hr::ok;
        }
        *out = nullptr;
        return hr::noInterface;
    }
    uint32_t QAPI AddRef() override {
        if (platform->recording) platform->record(id, "AddRef", "");
        return static_cast<uint32_t>(++refs);
    }
    uint32_t QAPI Release() override {
        if (platform->recording) platform->record(id, "Release", "");
        // Would return a huge unsigned number if released more often than referenced, as the count
        // goes below zero; liveObjects then counts the object as gone.
        return static_cast<uint32_t>(--refs);
    }
};

struct FakeReverb final : FakeEffect {};

// Holds its core for the test to drive; the core goes with the platform.
struct FakeCoreEffect final : FakeEffect {
    // Given up by the caller of createEffect and destroyed only with the platform, not when the
    // reference count falls to zero, so a pointer from effectCore outlives the effect's last
    // Release.
    std::unique_ptr<dsp::EffectCore> core;
};

// What the three kinds of voice share, written once over the interface each implements. Setters
// that keep a value store it in VoiceState only when the call succeeds, unless noted, and tests
// read it through FakePlatform::voice.
template <class Interface>
class FakeVoiceBase : public Interface {
public:
    FakePlatform* platform = nullptr;
    VoiceState state;

    // Takes a callable instead of a finished string, so the argument text is built only while
    // recording is on. The callable runs before this returns, which is why callers may capture
    // their locals by reference.
    template <class Args>
    void rec(const char* method, Args&& args) {
        if (platform->recording) platform->record(state.id, method, args());
    }
    // Asks the platform whether this call is to fail. Callers test the sign of the result and not
    // equality with ok, so a planned success code is returned and the state still changes.
    HRESULT maybeFail(const char* method) {
        HRESULT result = hr::ok;
        return platform->shouldFail(method, result) ? result : hr::ok;
    }
    std::string idOf(const void* v) { return platform->idOf(v); }

    void QAPI GetVoiceDetails(XAUDIO2_VOICE_DETAILS* d) override {
        rec("GetVoiceDetails", [] { return std::string(); });
        // A source voice answers from its wave format; submix and mastering voices answer with the
        // channel count and rate exactly as they were passed at creation.
        d->CreationFlags = state.flags;
        d->InputChannels = state.kind == VoiceKind::Source ? state.format.nChannels : state.inputChannels;
        d->InputSampleRate = state.kind == VoiceKind::Source ? state.format.nSamplesPerSec : state.sampleRate;
    }
    HRESULT QAPI SetOutputVoices(const XAUDIO2_VOICE_SENDS* sends) override {
        rec("SetOutputVoices", [&] { return std::string(sends ? std::to_string(sends->SendCount) : "null"); });
        state.sends.clear();
        if (sends)
            for (uint32_t i = 0; i < sends->SendCount; ++i)
                state.sends.push_back({sends->pSends[i].pOutputVoice, sends->pSends[i].Flags});
        return maybeFail("SetOutputVoices");
    }
    HRESULT QAPI SetEffectChain(const XAUDIO2_EFFECT_CHAIN* chain) override {
        rec("SetEffectChain", [&] { return std::string(chain ? std::to_string(chain->EffectCount) : "null"); });
        // Decided before any state is touched: on failure the old chain stays in place and no
        // reference count moves.
        const HRESULT result = maybeFail("SetEffectChain");
        if (result < 0) return result;
        // The voice lets go of the old chain and holds the new one, as XAudio2 does.
        std::vector<EffectRecord> next;
        if (chain)
            for (uint32_t i = 0; i < chain->EffectCount; ++i) {
                const auto& d = chain->pEffectDescriptors[i];
                next.push_back({d.pEffect, d.InitialState, d.OutputChannels});
                // The cast requires that each effect came from this platform, as a foreign
                // IUnknown has no such counter. The count is raised directly, so the voice's own
                // references do not show up as AddRef calls in the record.
                if (d.pEffect) static_cast<FakeEffect*>(d.pEffect)->refs++;
            }
        // Old references are dropped only after the new ones are taken. An effect present in both
        // chains goes from 2 to 3 and back to 2, and never passes through zero.
        for (auto& e : state.effects)
            if (e.effect) static_cast<FakeEffect*>(e.effect)->refs--;
        // A null or empty chain leaves the new list empty, so this also serves to remove all
        // effects.
        state.effects.swap(next);
        return hr::ok;
    }
    HRESULT QAPI EnableEffect(uint32_t index, uint32_t op) override {
        rec("EnableEffect", [&] { return std::string(joinArgs(index, op)); });
        return maybeFail("EnableEffect");
    }
    HRESULT QAPI DisableEffect(uint32_t index, uint32_t op) override {
        rec("DisableEffect", [&] { return std::string(joinArgs(index, op)); });
        return maybeFail("DisableEffect");
    }
    void QAPI GetEffectState(uint32_t index, BOOL* enabled) override {
        rec("GetEffectState", [&] { return std::string(std::to_string(index)); });
        // Answers enabled whatever was done before: EnableEffect and DisableEffect are recorded
        // but change no state, so tests check them through the record.
        if (enabled) *enabled = 1;
    }
    HRESULT QAPI SetEffectParameters(uint32_t index, const void* params, uint32_t size,
                                     uint32_t op) override {
        rec("SetEffectParameters", [&] { return std::string(joinArgs(index, size, op)); });
        const HRESULT result = maybeFail("SetEffectParameters");
        if (result < 0) return result;
        const auto* bytes = static_cast<const uint8_t*>(params);
        // One block is kept per voice, not one per effect: the index is only recorded, and a later
        // call for another effect replaces the bytes.
        state.effectParameters.assign(bytes, bytes + size);
        ++state.effectParameterCalls;
        return hr::ok;
    }
    HRESULT QAPI GetEffectParameters(uint32_t index, void* params, uint32_t size) override {
        rec("GetEffectParameters", [&] { return std::string(joinArgs(index, size)); });
        // Copies the smaller of the two sizes. With 8 bytes stored and 12 asked for, the last 4
        // bytes of the caller's buffer stay as they were.
        std::memcpy(params, state.effectParameters.data(),
                    std::min<size_t>(size, state.effectParameters.size()));
        return hr::ok;
    }
    HRESULT QAPI SetFilterParameters(const XAUDIO2_FILTER_PARAMETERS* p, uint32_t op) override {
        rec("SetFilterParameters", [&] { return std::string(joinArgs(p->Type, formatFloat(p->Frequency), formatFloat(p->OneOverQ), op)); });
        return maybeFail("SetFilterParameters");
    }
    void QAPI GetFilterParameters(XAUDIO2_FILTER_PARAMETERS* p) override {
        rec("GetFilterParameters", [] { return std::string(); });
        *p = {LowPassFilter, 1.0f, 1.0f};
    }
    HRESULT QAPI SetOutputFilterParameters(IXAudio2Voice* destination, const XAUDIO2_FILTER_PARAMETERS* p,
                                           uint32_t op) override {
        rec("SetOutputFilterParameters", [&] { return std::string(joinArgs(idOf(destination), p->Type, formatFloat(p->Frequency), formatFloat(p->OneOverQ), op)); });
        const HRESULT result = maybeFail("SetOutputFilterParameters");
        // Kept per destination, so a voice with several sends can have a different filter on each.
        // The destination is not checked against the send list.
        if (result >= 0) state.outputFilter[destination] = *p;
        return result;
    }
    void QAPI GetOutputFilterParameters(IXAudio2Voice* destination, XAUDIO2_FILTER_PARAMETERS* p) override {
        rec("GetOutputFilterParameters", [&] { return std::string(idOf(destination)); });
        // A destination whose filter was never set successfully answers with a low-pass at
        // frequency 1 and OneOverQ 1.
        auto it = state.outputFilter.find(destination);
        *p = it != state.outputFilter.end() ? it->second : XAUDIO2_FILTER_PARAMETERS{LowPassFilter, 1.0f, 1.0f};
    }
    HRESULT QAPI SetVolume(float volume, uint32_t op) override {
        rec("SetVolume", [&] { return std::string(joinArgs(formatFloat(volume), op)); });
        const HRESULT result = maybeFail("SetVolume");
        if (result >= 0) state.volume = volume;
        return result;
    }
    void QAPI GetVolume(float* volume) override {
        rec("GetVolume", [] { return std::string(); });
        *volume = state.volume;
    }
    HRESULT QAPI SetChannelVolumes(uint32_t channels, const float*, uint32_t op) override {
        rec("SetChannelVolumes", [&] { return std::string(joinArgs(channels, op)); });
        return maybeFail("SetChannelVolumes");
    }
    void QAPI GetChannelVolumes(uint32_t channels, float* volumes) override {
        rec("GetChannelVolumes", [&] { return std::string(std::to_string(channels)); });
        // Always unity, since SetChannelVolumes records only the channel count and operation set,
        // not the volumes.
        for (uint32_t i = 0; i < channels; ++i) volumes[i] = 1.0f;
    }
    HRESULT QAPI SetOutputMatrix(IXAudio2Voice* destination, uint32_t src, uint32_t dst, const float* m,
                                 uint32_t op) override {
        std::string values;
        // Reads src * dst coefficients, so the caller's array must hold that many. One source
        // channel to two destinations with 1 and 0.5 is recorded as "[1 0.5]".
        for (uint32_t i = 0; i < src * dst; ++i) values += (i ? " " : "") + formatFloat(m[i]);
        rec("SetOutputMatrix", [&] { return std::string(joinArgs(idOf(destination), src, dst, "[" + values + "]", op)); });
        const HRESULT result = maybeFail("SetOutputMatrix");
        // Replaces the whole matrix for this destination. A null destination is a key of its own
        // and appears as "null" in the record.
        if (result >= 0) state.outputMatrix[destination].assign(m, m + src * dst);
        return result;
    }
    void QAPI GetOutputMatrix(IXAudio2Voice* destination, uint32_t src, uint32_t dst, float* m) override {
        rec("GetOutputMatrix", [&] { return std::string(joinArgs(idOf(destination), src, dst)); });
        auto it = state.outputMatrix.find(destination);
        // Fills all src * dst entries, with zero where nothing was stored. Asking for a larger
        // shape than was set therefore gives the stored values first and zeros after them.
        for (uint32_t i = 0; i < src * dst; ++i)
            m[i] = it != state.outputMatrix.end() && i < it->second.size() ? it->second[i] : 0.0f;
    }
    void QAPI DestroyVoice() override {
        rec("DestroyVoice", [] { return std::string(); });
        // Marks the voice dead for liveObjects but frees nothing, so its state stays readable
        // until the platform goes.
        state.destroyed = true;
        state.running = false;
        // Buffers still queued are dropped without an OnBufferEnd; only finishBuffer sends that
        // callback.
        state.queued.clear();
        // Gives back the references taken at creation or in SetEffectChain. The list of effects
        // itself is kept for tests to read, so this counts on being called once per voice.
        for (auto& e : state.effects)
            if (e.effect) static_cast<FakeEffect*>(e.effect)->refs--;
    }
};

// Adds the source voice's queue and playback controls. No time passes in the fake: a running voice
// consumes nothing, and buffers leave the queue only through finishBuffer, a flush or
// DestroyVoice.
class FakeSourceVoice final : public FakeVoiceBase<IXAudio2SourceVoice> {
public:
    HRESULT QAPI Start(uint32_t flags, uint32_t op) override {
        rec("Start", [&] { return std::string(joinArgs(flags, op)); });
        const HRESULT result = maybeFail("Start");
        if (result >= 0) state.running = true;
        return result;
    }
    HRESULT QAPI Stop(uint32_t flags, uint32_t op) override {
        rec("Stop", [&] { return std::string(joinArgs(flags, op)); });
        const HRESULT result = maybeFail("Stop");
        if (result >= 0) state.running = false;
        return result;
    }
    HRESULT QAPI SubmitSourceBuffer(const XAUDIO2_BUFFER* b, const XAUDIO2_BUFFER_WMA* wma) override {
        rec("SubmitSourceBuffer", [&] { return std::string(joinArgs(b->Flags, b->AudioBytes, b->PlayBegin, b->PlayLength, b->LoopBegin, b->LoopLength,
                     b->LoopCount, wma ? "wma" : "null")); });
        const HRESULT result = maybeFail("SubmitSourceBuffer");
        if (result >= 0) {
            // Keeps the descriptor, not the samples it points to. A failed submission is neither
            // queued nor counted in submissions.
            state.queued.push_back(*b);
            ++state.submissions;
        }
        return result;
    }
    HRESULT QAPI FlushSourceBuffers() override {
        rec("FlushSourceBuffers", [] { return std::string(); });
        // Empties the queue without telling the callback, so a test that expects OnBufferEnd must
        // send it through finishBuffer before the flush.
        state.queued.clear();
        return maybeFail("FlushSourceBuffers");
    }
    HRESULT QAPI Discontinuity() override {
        rec("Discontinuity", [] { return std::string(); });
        return hr::ok;
    }
    HRESULT QAPI ExitLoop(uint32_t op) override {
        rec("ExitLoop", [&] { return std::string(std::to_string(op)); });
        return hr::ok;
    }
    void QAPI GetState(XAUDIO2_VOICE_STATE* s) override {
        rec("GetState", [] { return std::string(); });
        // The front of the queue counts as the current buffer even when the voice was never
        // started, so an empty queue is the only case that gives a null context.
        s->pCurrentBufferContext = state.queued.empty() ? nullptr : state.queued.front().pContext;
        s->BuffersQueued = static_cast<uint32_t>(state.queued.size());
        // Nothing is played, so the position stays at zero however many buffers have been
        // finished.
        s->SamplesPlayed = 0;
    }
    HRESULT QAPI SetFrequencyRatio(float ratio, uint32_t op) override {
        rec("SetFrequencyRatio", [&] { return std::string(joinArgs(formatFloat(ratio), op)); });
        const HRESULT result = maybeFail("SetFrequencyRatio");
        if (result >= 0) state.frequencyRatio = ratio;
        return result;
    }
    void QAPI GetFrequencyRatio(float* ratio) override {
        rec("GetFrequencyRatio", [] { return std::string(); });
        *ratio = state.frequencyRatio;
    }
    HRESULT QAPI SetSourceSampleRate(uint32_t rate) override {
        rec("SetSourceSampleRate", [&] { return std::string(std::to_string(rate)); });
        return hr::ok;
    }
};

class FakeSubmixVoice final : public FakeVoiceBase<IXAudio2SubmixVoice> {};
class FakeMasteringVoice final : public FakeVoiceBase<IXAudio2MasteringVoice> {};

// Makes voices and hands out device facts set on the platform. Releasing it to zero does not
// destroy its voices, which liveObjects counts separately.
class FakeEngine final : public IXAudio2 {
public:
    FakePlatform* platform = nullptr;
    std::string id;
    // The creator's reference. As with effects, the count only informs liveObjects and deletes
    // nothing.
    int refs = 1;
    bool initialized = false;

    template <class Args>
    void rec(const char* method, Args&& args) {
        if (platform->recording) platform->record(id, method, args());
    }
    bool fails(const char* method, HRESULT& result) { return platform->shouldFail(method, result); }

    HRESULT QAPI QueryInterface(const GUID& iid, void** out) override {
        rec("QueryInterface", [] { return std::string(); });
        if (iid == IID_IXAudio2 || iid == IID_IUnknown) {
            *out = this;
            ++refs;
            return hr::ok;
        }
        *out = nullptr;
        return hr::noInterface;
    }
    uint32_t QAPI AddRef() override {
        rec("AddRef", [] { return std::string(); });
        return static_cast<uint32_t>(++refs);
    }
    uint32_t QAPI Release() override {
        rec("Release", [] { return std::string(); });
        return static_cast<uint32_t>(--refs);
    }
    HRESULT QAPI GetDeviceCount(uint32_t* count) override {
        rec("GetDeviceCount", [] { return std::string(); });
        HRESULT result = hr::ok;
        // A planned failure leaves the caller's count untouched, so code that reads it without
        // checking the result sees its own earlier value.
        if (fails("GetDeviceCount", result)) return result;
        *count = platform->deviceCount;
        return hr::ok;
    }
    HRESULT QAPI GetDeviceDetails(uint32_t index, XAUDIO2_DEVICE_DETAILS* details) override {
        rec("GetDeviceDetails", [&] { return std::string(std::to_string(index)); });
        HRESULT result = hr::ok;
        if (fails("GetDeviceDetails", result)) return result;
        // Valid indices are 0 to deviceCount - 1, and each of them gets the same details. With a
        // count of zero every index is refused, which is how a machine without a device is
        // imitated.
        if (index >= platform->deviceCount) return hr::invalidArg;
        *details = platform->deviceDetails;
        return hr::ok;
    }
    HRESULT QAPI Initialize(uint32_t flags, uint32_t processor) override {
        rec("Initialize", [&] { return std::string(joinArgs(flags, hex(processor))); });
        HRESULT result = hr::ok;
        if (fails("Initialize", result)) return result;
        // Only a note for tests: voices can be created without it, so the order of calls has to be
        // checked through the record.
        initialized = true;
        return hr::ok;
    }
    HRESULT QAPI RegisterForCallbacks(IXAudio2EngineCallback* callback) override {
        rec("RegisterForCallbacks", [] { return std::string(); });
        HRESULT result = hr::ok;
        if (fails("RegisterForCallbacks", result)) return result;
        // Kept on the platform and not on the engine, so a test can call the callbacks itself. The
        // pointers are not owned, and the same callback may be entered twice.
        platform->engineCallbacks.push_back(callback);
        return hr::ok;
    }
    void QAPI UnregisterForCallbacks(IXAudio2EngineCallback* callback) override {
        rec("UnregisterForCallbacks", [] { return std::string(); });
        auto& all = platform->engineCallbacks;
        for (auto it = all.begin(); it != all.end(); ++it)
            if (*it == callback) {
                // Removes one registration only, so a callback registered twice needs two calls.
                // The loop must stop here because erasing invalidates the iterator; an unknown
                // callback is ignored.
                all.erase(it);
                break;
            }
    }

    template <class V>
    V* makeVoice(VoiceKind kind, const char* prefix);

    // The three creating methods are defined further down, after FakePlatform::Impl, because they
    // need its members.
    HRESULT QAPI CreateSourceVoice(IXAudio2SourceVoice** out, const WAVEFORMATEX* format, uint32_t flags,
                                   float maxRatio, IXAudio2VoiceCallback* callback,
                                   const XAUDIO2_VOICE_SENDS* sends,
                                   const XAUDIO2_EFFECT_CHAIN* chain) override;
    HRESULT QAPI CreateSubmixVoice(IXAudio2SubmixVoice** out, uint32_t channels, uint32_t rate, uint32_t flags,
                                   uint32_t stage, const XAUDIO2_VOICE_SENDS* sends,
                                   const XAUDIO2_EFFECT_CHAIN* chain) override;
    HRESULT QAPI CreateMasteringVoice(IXAudio2MasteringVoice** out, uint32_t channels, uint32_t rate,
                                      uint32_t flags, uint32_t device,
                                      const XAUDIO2_EFFECT_CHAIN* chain) override;
    HRESULT QAPI StartEngine() override {
        rec("StartEngine", [] { return std::string(); });
        return hr::ok;
    }
    void QAPI StopEngine() override { rec("StopEngine", [] { return std::string(); }); }
    HRESULT QAPI CommitChanges(uint32_t op) override {
        rec("CommitChanges", [&] { return std::string(std::to_string(op)); });
        return hr::ok;
    }
    void QAPI GetPerformanceData(XAUDIO2_PERFORMANCE_DATA* data) override {
        rec("GetPerformanceData", [] { return std::string(); });
        *data = {};
    }
    void QAPI SetDebugConfiguration(const XAUDIO2_DEBUG_CONFIGURATION*, void*) override {
        rec("SetDebugConfiguration", [] { return std::string(); });
    }
};

// Owns every object handed out. Nothing is removed before the platform goes, which keeps released
// objects readable.
struct FakePlatform::Impl {
    std::vector<std::unique_ptr<FakeEngine>> engines;
    std::vector<std::unique_ptr<FakeReverb>> reverbs;
    std::vector<std::unique_ptr<FakeCoreEffect>> effects;
    // Held through unique_ptr so that a growing vector moves only the pointers: the raw addresses
    // given to callers and kept in the two maps stay valid.
    std::vector<std::unique_ptr<FakeSourceVoice>> sources;
    std::vector<std::unique_ptr<FakeSubmixVoice>> submixes;
    std::vector<std::unique_ptr<FakeMasteringVoice>> masterings;
    // Both maps are keyed by bare address, so an object must be entered under the same interface
    // pointer that will later be looked up: IXAudio2Voice for voices, IXAudio2 for engines,
    // IUnknown for effects.
    std::map<const void*, VoiceState*> voiceStates;
    std::map<const void*, std::string> ids;
    // One counter per kind, raised only when creation succeeds. If the first CreateSourceVoice
    // fails, the next one still makes "source#1".
    int sourceCount = 0, submixCount = 0, masteringCount = 0, reverbCount = 0, effectCount = 0;
};

namespace {
// Writes each effect as id:initial state:output channels, for example "[reverb#1:1:2]". A missing
// chain reads "null" and an empty one "[]", so tests can tell them apart.
std::string effectChainText(FakePlatform& p, const XAUDIO2_EFFECT_CHAIN* chain) {
    if (!chain) return "null";
    std::string text = "[";
    for (uint32_t i = 0; i < chain->EffectCount; ++i) {
        const auto& d = chain->pEffectDescriptors[i];
        text += (i ? " " : "") + p.idOf(d.pEffect) + ":" + std::to_string(d.InitialState) + ":" +
                std::to_string(d.OutputChannels);
    }
    return text + "]";
}
// Writes each send as id:flags, for example "[submix#1:0x0 mastering#1:0x0]". A destination this
// platform did not make reads "?".
std::string sendsText(FakePlatform& p, const XAUDIO2_VOICE_SENDS* sends) {
    if (!sends) return "null";
    std::string text = "[";
    for (uint32_t i = 0; i < sends->SendCount; ++i)
        text += (i ? " " : "") + p.idOf(sends->pSends[i].pOutputVoice) + ":" + hex(sends->pSends[i].Flags);
    return text + "]";
}
void fillCommon(VoiceState& s, const XAUDIO2_VOICE_SENDS* sends, const XAUDIO2_EFFECT_CHAIN* chain) {
    // Kept apart from the list because XAudio2 treats the two cases differently: no list means the
    // default send to the mastering voice, while an empty list means no output. Both leave sends
    // empty here.
    s.hadSendList = sends != nullptr;
    if (sends)
        for (uint32_t i = 0; i < sends->SendCount; ++i)
            s.sends.push_back({sends->pSends[i].pOutputVoice, sends->pSends[i].Flags});
    if (chain)
        for (uint32_t i = 0; i < chain->EffectCount; ++i) {
            const auto& d = chain->pEffectDescriptors[i];
            s.effects.push_back({d.pEffect, d.InitialState, d.OutputChannels});
            // The voice holds its own reference to each effect, as XAudio2 does.
            if (d.pEffect) static_cast<FakeEffect*>(d.pEffect)->refs++;
        }
}
}  // namespace

HRESULT QAPI FakeEngine::CreateSourceVoice(IXAudio2SourceVoice** out, const WAVEFORMATEX* format,
                                           uint32_t flags, float maxRatio, IXAudio2VoiceCallback* callback,
                                           const XAUDIO2_VOICE_SENDS* sends, const XAUDIO2_EFFECT_CHAIN* chain) {
    // Recorded before the failure check, so a refused attempt still shows up and is counted. The
    // format must not be null, as its fields are read here.
    rec("CreateSourceVoice", [&] { return std::string(joinArgs(format->wFormatTag, format->nChannels, format->nSamplesPerSec, format->nAvgBytesPerSec,
                 format->nBlockAlign, format->wBitsPerSample, format->cbSize, flags, formatFloat(maxRatio),
                 callback ? "callback" : "null", sendsText(*platform, sends), effectChainText(*platform, chain))); });
    HRESULT result = hr::ok;
    // Leaves the out pointer unwritten and the counters unchanged; a caller must go by the result.
    if (fails("CreateSourceVoice", result)) return result;
    auto& impl = *platform->impl_;
    auto voice = std::make_unique<FakeSourceVoice>();
    voice->platform = platform;
    voice->state.kind = VoiceKind::Source;
    voice->state.id = "source#" + std::to_string(++impl.sourceCount);
    // Copies the WAVEFORMATEX alone. Any cbSize extra bytes that follow it in the caller's memory
    // are not kept.
    voice->state.format = *format;
    voice->state.flags = flags;
    voice->state.maxFrequencyRatio = maxRatio;
    voice->state.callback = callback;
    fillCommon(voice->state, sends, chain);
    *out = voice.get();
    // Converted to IXAudio2Voice first because sends and destinations arrive as that type, and a
    // lookup by address has to see the same pointer.
    impl.voiceStates[static_cast<IXAudio2Voice*>(voice.get())] = &voice->state;
    impl.ids[static_cast<IXAudio2Voice*>(voice.get())] = voice->state.id;
    // Ownership moves last, once everything that needs the local pointer is done. The voice itself
    // does not move, so the addresses stored above stay good.
    impl.sources.push_back(std::move(voice));
    return hr::ok;
}

HRESULT QAPI FakeEngine::CreateSubmixVoice(IXAudio2SubmixVoice** out, uint32_t channels, uint32_t rate,
                                           uint32_t flags, uint32_t stage, const XAUDIO2_VOICE_SENDS* sends,
                                           const XAUDIO2_EFFECT_CHAIN* chain) {
    rec("CreateSubmixVoice", [&] { return std::string(joinArgs(channels, rate, flags, stage, sendsText(*platform, sends),
                                      effectChainText(*platform, chain))); });
    HRESULT result = hr::ok;
    if (fails("CreateSubmixVoice", result)) return result;
    auto& impl = *platform->impl_;
    auto voice = std::make_unique<FakeSubmixVoice>();
    voice->platform = platform;
    voice->state.kind = VoiceKind::Submix;
    voice->state.id = "submix#" + std::to_string(++impl.submixCount);
    // Stored as passed and not checked against the destination's rate or channels, which makes a
    // wrong value visible to the test instead of failing the call.
    voice->state.inputChannels = channels;
    voice->state.sampleRate = rate;
    voice->state.flags = flags;
    voice->state.processingStage = stage;
    fillCommon(voice->state, sends, chain);
    *out = voice.get();
    impl.voiceStates[static_cast<IXAudio2Voice*>(voice.get())] = &voice->state;
    impl.ids[static_cast<IXAudio2Voice*>(voice.get())] = voice->state.id;
    impl.submixes.push_back(std::move(voice));
    return hr::ok;
}

HRESULT QAPI FakeEngine::CreateMasteringVoice(IXAudio2MasteringVoice** out, uint32_t channels, uint32_t rate,
                                              uint32_t flags, uint32_t device,
                                              const XAUDIO2_EFFECT_CHAIN* chain) {
    rec("CreateMasteringVoice", [&] { return std::string(joinArgs(channels, rate, flags, device, effectChainText(*platform, chain))); });
    HRESULT result = hr::ok;
    if (fails("CreateMasteringVoice", result)) return result;
    auto& impl = *platform->impl_;
    auto voice = std::make_unique<FakeMasteringVoice>();
    voice->platform = platform;
    voice->state.kind = VoiceKind::Mastering;
    voice->state.id = "mastering#" + std::to_string(++impl.masteringCount);
    voice->state.inputChannels = channels;
    voice->state.sampleRate = rate;
    voice->state.flags = flags;
    voice->state.deviceIndex = device;
    // A mastering voice has no send list, so hadSendList stays false for it.
    fillCommon(voice->state, nullptr, chain);
    *out = voice.get();
    impl.voiceStates[static_cast<IXAudio2Voice*>(voice.get())] = &voice->state;
    impl.ids[static_cast<IXAudio2Voice*>(voice.get())] = voice->state.id;
    impl.masterings.push_back(std::move(voice));
    return hr::ok;
}

// ---- FakePlatform ----

FakePlatform::FakePlatform() : impl_(std::make_unique<Impl>()) {
    // The default device is 48 kHz stereo with 32-bit samples. The sizes follow from that: 2
    // channels of 4 bytes make a block of 8, and 8 * 48000 makes 384000 bytes a second. A test
    // that changes one field has to keep the others in step.
    deviceDetails.Role = GlobalDefaultDevice;
    deviceDetails.OutputFormat.Format.wFormatTag = 0xFFFE;
    deviceDetails.OutputFormat.Format.nChannels = 2;
    deviceDetails.OutputFormat.Format.nSamplesPerSec = 48000;
    deviceDetails.OutputFormat.Format.wBitsPerSample = 32;
    deviceDetails.OutputFormat.Format.nBlockAlign = 8;
    deviceDetails.OutputFormat.Format.nAvgBytesPerSec = 8 * 48000;
    deviceDetails.OutputFormat.Format.cbSize = 22;
    deviceDetails.OutputFormat.dwChannelMask = 3;
    // A run forcing the log on (provider_fixture.h) forces it through every activation too.
    for (const char* name : {"QUENDRA_LOG_LEVEL", "QUENDRA_LOG_FILE"})
        if (const char* value = std::getenv(name)) environment[name] = value;
    // From here on the code under test reaches this object. The services replaced are remembered
    // so that fakes can be nested.
    previous_ = platform::setServices(this);
}

// Puts back whatever was installed before, with null standing for the default services. Nested
// fakes must therefore end in the reverse order of their creation.
FakePlatform::~FakePlatform() {
    platform::Services* restore = previous_ == &platform::defaultServices() ? nullptr : previous_;
    platform::setServices(restore);
}

// Appends a call and then gives the test's hook a chance to act at exactly that point, before the
// recorded method does its work. Nothing is recorded and no hook runs while recording is off.
void FakePlatform::record(const std::string& object, const std::string& method, const std::string& args) {
    if (!recording) return;
    calls_.push_back({object, method, args});
    if (!onCall) return;
    // A copy, because the hook may cause further calls to be recorded, and the list may then move
    // its elements.
    const Call call = calls_.back();
    // The hook is taken out before it runs, so calls it makes itself do not enter it again.
    auto hook = std::move(onCall);
    onCall = nullptr;
    // Returning true means the hook is finished. On false it is put back for the next call, unless
    // it installed another in the meantime, which then wins.
    if (!hook(call) && !onCall) onCall = std::move(hook);
}

// An empty filter means all calls. The filter compares bare method names while the result carries
// the object too, so asking for "Start" can give "source#1.Start".
std::vector<std::string> FakePlatform::callNames(const std::vector<std::string>& methods) const {
    std::vector<std::string> names;
    for (const auto& call : calls_) {
        if (!methods.empty()) {
            bool wanted = false;
            for (const auto& m : methods) wanted = wanted || m == call.method;
            if (!wanted) continue;
        }
        names.push_back(call.name());
    }
    return names;
}

// Counts over all objects, and includes calls that were made to fail, as those are recorded too.
int FakePlatform::count(const std::string& method) const {
    int n = 0;
    for (const auto& call : calls_) n += call.method == method;
    return n;
}

void FakePlatform::failNth(const std::string& method, int nth, HRESULT result) {
    // Stores how many matching calls pass first: nth 3 gives 2, so two calls succeed and the third
    // fails. Counting starts at 1, since 0 would give -1, the mark of a failure that never wears
    // off.
    failures_.push_back({method, nth - 1, result});
}
void FakePlatform::failAlways(const std::string& method, HRESULT result) {
    failures_.push_back({method, -1, result});
}
void FakePlatform::clearFailures() { failures_.clear(); }

// Consumes planned failures, so it must be asked once per call and not merely to look. The result
// is written only when true is returned.
bool FakePlatform::shouldFail(std::string_view method, HRESULT& result) {
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (it->method != method) continue;
        // A negative count marks a lasting failure, which stays in the list until clearFailures.
        if (it->remaining < 0) {
            result = it->result;
            return true;
        }
        if (it->remaining == 0) {
            result = it->result;
            // A counted failure fires once and is removed; the return that follows keeps the
            // invalid iterator from being used.
            failures_.erase(it);
            return true;
        }
        // Goes on to later entries after counting down, so several plans for one method run side
        // by side: the 1st and 3rd are planned together as 1 and 3. The call that fires the first
        // returns early, however, and does not count towards entries behind it.
        --it->remaining;
    }
    return false;
}

// Zero means everything was given back. Engines and effects count by references, voices by whether
// DestroyVoice was called, since a voice has no reference count.
int FakePlatform::liveObjects() const {
    int live = 0;
    for (const auto& e : impl_->engines) live += e->refs > 0;
    for (const auto& r : impl_->reverbs) live += r->refs > 0;
    for (const auto& e : impl_->effects) live += e->refs > 0;
    for (const auto& v : impl_->sources) live += !v->state.destroyed;
    for (const auto& v : impl_->submixes) live += !v->state.destroyed;
    for (const auto& v : impl_->masterings) live += !v->state.destroyed;
    return live;
}

VoiceState* FakePlatform::voice(const IXAudio2Voice* v) {
    // Null for a voice this platform did not make. A destroyed voice is still found, with its
    // destroyed flag set.
    auto it = impl_->voiceStates.find(v);
    return it == impl_->voiceStates.end() ? nullptr : it->second;
}

// In order of creation, destroyed voices included. The pointers stay valid until the platform
// goes.
std::vector<VoiceState*> FakePlatform::voices(VoiceKind kind) {
    std::vector<VoiceState*> out;
    if (kind == VoiceKind::Source)
        for (auto& v : impl_->sources) out.push_back(&v->state);
    if (kind == VoiceKind::Submix)
        for (auto& v : impl_->submixes) out.push_back(&v->state);
    if (kind == VoiceKind::Mastering)
        for (auto& v : impl_->masterings) out.push_back(&v->state);
    return out;
}

// Keeps a null pointer ("null") apart from one that is not known here ("?"), so a wrong
// destination is visible in the record.
std::string FakePlatform::idOf(const void* object) const {
    if (!object) return "null";
    auto it = impl_->ids.find(object);
    return it == impl_->ids.end() ? "?" : it->second;
}

// Plays the part of the audio thread reaching the end of the oldest buffer, but on the test's own
// thread. It takes no account of loops or of whether the voice is running, and does nothing on an
// empty queue.
void FakePlatform::finishBuffer(IXAudio2SourceVoice* v) {
    VoiceState* s = voice(v);
    if (!s || s->queued.empty()) return;
    // Saved first, because the entry holding it is erased on the next line.
    void* context = s->queued.front().pContext;
    s->queued.erase(s->queued.begin());
    // Called after the removal, so a callback that asks GetState or submits another buffer finds
    // the finished one already gone.
    if (s->callback) s->callback->OnBufferEnd(context);
}

int FakePlatform::reverbRefs(IUnknown* reverb) const {
    for (const auto& r : impl_->reverbs)
        if (r.get() == reverb) return r->refs;
    // Not a reverb of this platform; a reverb that has been fully released gives 0 instead.
    return -1;
}

int FakePlatform::effectRefs(IUnknown* effect) const {
    for (const auto& e : impl_->effects)
        if (e.get() == effect) return e->refs;
    return -1;
}

bool FakePlatform::effectRunning(IUnknown* effect) noexcept {
    if (recording) record("", "effectRunning", idOf(effect));
    // Needs both the test's switch and a held reference. An unknown effect counts -1 and a
    // released one 0, so both are reported as not running.
    return effectsRun && effectRefs(effect) > 0;
}

dsp::EffectCore* FakePlatform::effectCore(IUnknown* effect) const {
    for (const auto& e : impl_->effects)
        if (e.get() == effect) return e->core.get();
    return nullptr;
}

// The core is taken by value, so it belongs to this call from the start: on each failing path it
// is destroyed on return and the caller has nothing to clean up.
HRESULT FakePlatform::createEffect(std::unique_ptr<dsp::EffectCore> core, IUnknown** out) noexcept {
    if (recording) record("", "createEffect", core ? std::to_string(core->parameterSize()) : "null");
    if (!out) return hr::invalidArg;
    *out = nullptr;
    HRESULT result = hr::ok;
    // Checked after the out pointer is cleared, so a planned failure leaves null behind.
    if (shouldFail("createEffect", result)) return result;
    if (!core) return hr::invalidArg;
    auto e = std::make_unique<FakeCoreEffect>();
    e->platform = this;
    e->id = "effect#" + std::to_string(++impl_->effectCount);
    e->core = std::move(core);
    impl_->ids[static_cast<IUnknown*>(e.get())] = e->id;
    *out = static_cast<IUnknown*>(e.get());
    impl_->effects.push_back(std::move(e));
    return hr::ok;
}

HRESULT FakePlatform::coInitialize() noexcept {
    if (recording) record("", "coInitialize", "");
    HRESULT result = hr::ok;
    if (shouldFail("coInitialize", result)) return result;
    // Raised only on success. A balanced user ends at zero, and an uninitialize after a failed
    // initialize shows as -1.
    ++comInitializations;
    return hr::ok;
}

void FakePlatform::coUninitialize() noexcept {
    if (recording) record("", "coUninitialize", "");
    --comInitializations;
}

// Knows two pairs: XAudio2 asked for as IXAudio2 and the reverb asked for as IUnknown. A known
// class with another interface gets the same answer as an unknown class.
HRESULT FakePlatform::createInstance(const GUID& clsid, const GUID& iid, void** out) noexcept {
    const bool engine = clsid == CLSID_XAudio2;
    const bool reverb = clsid == CLSID_AudioReverb;
    const char* what = engine ? "XAudio2" : reverb ? "AudioReverb" : "unknown";
    if (recording) record("", "createInstance", std::string(what) + (iid == IID_IXAudio2 ? ",IXAudio2" : iid == IID_IUnknown ? ",IUnknown" : ",?"));
    *out = nullptr;
    HRESULT result = hr::ok;
    // Failures are planned per class, as "createInstance:XAudio2" or "createInstance:AudioReverb",
    // while the record keeps the plain name "createInstance". A failure planned under the plain
    // name never fires.
    if (shouldFail(std::string("createInstance:") + what, result)) return result;
    if (engine && iid == IID_IXAudio2) {
        auto e = std::make_unique<FakeEngine>();
        e->platform = this;
        e->id = "engine#" + std::to_string(++enginesCreated_);
        impl_->ids[static_cast<IXAudio2*>(e.get())] = e->id;
        *out = static_cast<IXAudio2*>(e.get());
        impl_->engines.push_back(std::move(e));
        return hr::ok;
    }
    if (reverb && iid == IID_IUnknown) {
        auto r = std::make_unique<FakeReverb>();
        r->platform = this;
        r->id = "reverb#" + std::to_string(++impl_->reverbCount);
        impl_->ids[static_cast<IUnknown*>(r.get())] = r->id;
        *out = static_cast<IUnknown*>(r.get());
        impl_->reverbs.push_back(std::move(r));
        return hr::ok;
    }
    return hr::classNotRegistered;
}

void FakePlatform::x3dInitialize(uint32_t mask, float speedOfSound, X3DAUDIO_HANDLE& instance) noexcept {
    if (recording) record("", "X3DAudioInitialize", joinArgs(hex(mask), formatFloat(speedOfSound)));
    x3dInitMask = mask;
    x3dInitSpeed = speedOfSound;
    // Without the real X3DAudio the handle is left as the caller had it, which does no harm
    // because the fake calculation ignores it.
    if (useRealX3DAudio) platform::defaultServices().x3dInitialize(mask, speedOfSound, instance);
}

void FakePlatform::x3dCalculate(const X3DAUDIO_HANDLE& instance, const X3DAUDIO_LISTENER* listener,
                                const X3DAUDIO_EMITTER* emitter, uint32_t flags,
                                X3DAUDIO_DSP_SETTINGS* dsp) noexcept {
    if (recording) record("", "X3DAudioCalculate", hex(flags));
    if (recording) {
        // Listener, emitter and settings are copied as structs, and their pointer members still
        // point at the caller's data. The cone and reverb curve are copied separately so that
        // tests can read them after the caller's own are gone.
        X3dCall call{*listener, *emitter, {}, {}, flags, *dsp, {}};
        if (emitter->pCone) call.cone = *emitter->pCone;
        if (emitter->pReverbCurve)
            call.reverbCurve.assign(emitter->pReverbCurve->pPoints,
                                    emitter->pReverbCurve->pPoints + emitter->pReverbCurve->PointCount);
        x3dCalls.push_back(call);
    }
    if (useRealX3DAudio) {
        platform::defaultServices().x3dCalculate(instance, listener, emitter, flags, dsp);
    } else {
        // Fills every coefficient, with zero for those the test did not give: one source to two
        // destinations with a matrix of {1} gives 1 and 0.
        for (uint32_t i = 0; i < dsp->SrcChannelCount * dsp->DstChannelCount; ++i)
            dsp->pMatrixCoefficients[i] = i < x3dOutput.matrix.size() ? x3dOutput.matrix[i] : 0.0f;
        dsp->LPFDirectCoefficient = x3dOutput.lpfDirect;
        dsp->LPFReverbCoefficient = x3dOutput.lpfReverb;
        dsp->ReverbLevel = x3dOutput.reverbLevel;
        dsp->DopplerFactor = x3dOutput.doppler;
    }
    // Completes the entry pushed above with the settings as they are after the calculation, so a
    // test can compare input and result.
    if (recording) x3dCalls.back().result = *dsp;
}

ModuleRecord& FakePlatform::addModule(const std::u16string& name, bool presentInProcess) {
    // Each record is allocated on its own, so the reference returned, and any handle made from it,
    // survives later additions.
    modules_.push_back(std::make_unique<ModuleRecord>());
    modules_.back()->name = name;
    modules_.back()->presentInProcess = presentInProcess;
    return *modules_.back();
}

ModuleRecord* FakePlatform::module(const std::u16string& name) {
    // The first match wins, so a second module added under the same name, even in another case, is
    // never found.
    for (auto& m : modules_)
        if (sameNameIgnoringCase(m->name, name.c_str())) return m.get();
    return nullptr;
}

platform::ModuleHandle FakePlatform::loadModule(const char16_t* name) noexcept {
    if (recording) record("", "loadModule", narrow(name));
    HRESULT ignored;
    if (shouldFail("loadModule", ignored)) return nullptr;
    ModuleRecord* m = module(name);
    if (!m) return nullptr;
    // Each successful load takes one reference that releaseModule gives back. The handle is the
    // record's own address.
    ++m->references;
    return m;
}

platform::ModuleHandle FakePlatform::findLoadedModule(const char16_t* name) noexcept {
    if (recording) record("", "findLoadedModule", narrow(name));
    ModuleRecord* m = module(name);
    // Takes no reference. A module counts as loaded if the test placed it in the process or if a
    // load is still outstanding.
    return m && (m->presentInProcess || m->references > 0) ? m : nullptr;
}

void* FakePlatform::findSymbol(platform::ModuleHandle handle, const char* name) noexcept {
    if (recording) record("", "findSymbol", name);
    for (auto& m : modules_) {
        // The handle is compared with the known records and never dereferenced, so a stale or
        // foreign one simply finds no symbol.
        if (m.get() != handle) continue;
        auto it = m->symbols.find(name);
        return it == m->symbols.end() ? nullptr : it->second;
    }
    return nullptr;
}

void FakePlatform::releaseModule(platform::ModuleHandle handle) noexcept {
    for (auto& m : modules_)
        if (m.get() == handle) {
            if (recording) record("", "releaseModule", narrow(m->name));
            // Only the count falls; the record stays, so a test can check that it came back to
            // zero.
            --m->references;
            return;
        }
    if (recording) record("", "releaseModule", "?");
}

uint32_t FakePlatform::currentDirectory(uint32_t size, char16_t* buffer) noexcept {
    if (recording) record("", "currentDirectory", std::to_string(size));
    HRESULT ignored;
    if (shouldFail("currentDirectory", ignored)) return 0;
    // Recording and planned failures apply either way; only the answer comes from the real
    // directory when no override is set.
    if (!overrideCurrentDirectory) return platform::defaultServices().currentDirectory(size, buffer);
    const auto length = static_cast<uint32_t>(currentDirectoryOverride.size());
    // Too small a buffer gives the size needed with the terminator, while success gives the length
    // without it. For a 3-character path, size 3 returns 4 and writes nothing, and size 4 copies
    // and returns 3.
    if (!buffer || size < length + 1) return length + 1;
    std::copy(currentDirectoryOverride.begin(), currentDirectoryOverride.end(), buffer);
    buffer[length] = 0;
    return length;
}

platform::FileFacts FakePlatform::fileFacts(const char* path) noexcept {
    if (recording) record("", "fileFacts", path ? path : "null");
    HRESULT ignored;
    // The planned result itself is not used: services without an HRESULT turn any failure into
    // their own answer, here a fixed set of facts.
    if (shouldFail("fileFacts", ignored)) return {platform::FileKind::Other, true};
    return platform::defaultServices().fileFacts(path);
}

bool FakePlatform::deleteFile(const char* path) noexcept {
    if (recording) record("", "deleteFile", path ? path : "null");
    HRESULT ignored;
    if (shouldFail("deleteFile", ignored)) return false;
    return platform::defaultServices().deleteFile(path);
}

bool FakePlatform::moveFile(const char* from, const char* to) noexcept {
    if (recording) record("", "moveFile", joinArgs(from ? from : "null", to ? to : "null"));
    HRESULT ignored;
    if (shouldFail("moveFile", ignored)) return false;
    return platform::defaultServices().moveFile(from, to);
}

bool FakePlatform::replaceFile(const char* from, const char* to) noexcept {
    if (recording) record("", "replaceFile", joinArgs(from ? from : "null", to ? to : "null"));
    HRESULT ignored;
    if (shouldFail("replaceFile", ignored)) return false;
    return platform::defaultServices().replaceFile(from, to);
}

bool FakePlatform::isReadOnly(const char* path) noexcept {
    if (recording) record("", "isReadOnly", path ? path : "null");
    HRESULT ignored;
    // Fails by answering true, so the caller sees a file it may not write.
    if (shouldFail("isReadOnly", ignored)) return true;
    return platform::defaultServices().isReadOnly(path);
}

bool FakePlatform::linkTarget(const char* path, char* target, uint32_t size) noexcept {
    if (recording) record("", "linkTarget", path ? path : "null");
    HRESULT ignored;
    if (shouldFail("linkTarget", ignored)) {
        // A planned failure answers true with an empty target, not false. The size is tested so
        // that nothing is written into an empty buffer.
        if (target && size) target[0] = 0;
        return true;
    }
    return platform::defaultServices().linkTarget(path, target, size);
}

platform::TextFile* FakePlatform::createTextFile(const char* path) noexcept {
    if (recording) record("", "createTextFile", path ? path : "null");
    HRESULT ignored;
    if (shouldFail("createTextFile", ignored)) return nullptr;
    return platform::defaultServices().createTextFile(path);
}

bool FakePlatform::syncTextFile(platform::TextFile* file) noexcept {
    // Recorded without a name, as only the file handle is known here; its place among the other
    // calls is what a test can check.
    if (recording) record("", "syncTextFile", "");
    HRESULT ignored;
    if (shouldFail("syncTextFile", ignored)) return false;
    return platform::defaultServices().syncTextFile(file);
}

platform::TextFile* FakePlatform::openTextFile(const char* path, bool forWriting) noexcept {
    if (recording) record("", "openTextFile", joinArgs(path ? path : "null", forWriting ? "write" : "read"));
    HRESULT ignored;
    // Reading and writing are failed separately, under "openTextFile:read" and
    // "openTextFile:write", while the record has "openTextFile" for both.
    if (shouldFail(forWriting ? "openTextFile:write" : "openTextFile:read", ignored)) return nullptr;
    return platform::defaultServices().openTextFile(path, forWriting);
}

int FakePlatform::readLine(platform::TextFile* file, char* buffer, int size) noexcept {
    HRESULT ignored;
    // Not recorded, so reading a file does not fill the record with one entry per line, but it can
    // still be made to fail. The same goes for writeBytes.
    if (shouldFail("readLine", ignored)) return -1;
    return platform::defaultServices().readLine(file, buffer, size);
}

bool FakePlatform::writeBytes(platform::TextFile* file, const char* data, size_t length) noexcept {
    HRESULT ignored;
    if (shouldFail("writeBytes", ignored)) return false;
    return platform::defaultServices().writeBytes(file, data, length);
}

void FakePlatform::closeTextFile(platform::TextFile* file) noexcept {
    if (recording) record("", "closeTextFile", "");
    // Has no planned failure, so a file opened through the default services is always passed back
    // to them for closing.
    platform::defaultServices().closeTextFile(file);
}

// Answers from the test's own map and not from the process, so the machine's settings do not leak
// in. Lookups are not recorded and cannot be made to fail.
uint32_t FakePlatform::environmentVariable(const char* name, char* buffer, uint32_t size) noexcept {
    if (!buffer || size == 0) return 0;
    buffer[0] = 0;
    const auto it = name ? environment.find(name) : environment.end();
    if (it == environment.end()) return 0;
    const auto length = static_cast<uint32_t>(it->second.size());
    // Copies only if the terminator fits too. "abc" with size 4 is copied and returns 3; "abcd"
    // with size 4 leaves an empty string and returns 4, so a result not below the size means it
    // did not fit. An unset and an empty variable both return 0.
    if (length < size) std::memcpy(buffer, it->second.c_str(), length + 1);
    return length;
}

void FakePlatform::identifyEngine(IXAudio2*, platform::EngineIdentity& identity) noexcept {
    // Whatever the test has set, for any engine, so each branch that depends on the engine can be
    // reached without that engine.
    identity = engineIdentity;
}

}  // namespace quendra::fake
