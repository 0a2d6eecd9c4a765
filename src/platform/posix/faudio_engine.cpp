// XAudio2 2.7 over FAudio. FAudio mirrors the 2.7 API closely; what differs is
// bridged here: C callback tables in another order, the 2.8 forms of voice
// details and GetState, and FAPO effects instead of IUnknown. FAudio's meaning
// of a filtered send is not changed here: policy/filtered_sends.h corrects
// it for every engine that has it.
#include "platform/posix/faudio_engine.h"

#include <FAPO.h>
#include <FAudio.h>
#include <FAudioFX.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/posix/fapo_effect.h"
#include "platform/posix/offline_render.h"
#include "platform/xaudio2.h"

namespace quendra::platform {
namespace {

// Records that are handed through unchanged must match byte for byte.
static_assert(sizeof(FAudioDeviceDetails) == sizeof(XAUDIO2_DEVICE_DETAILS), "device details");
// Equal sizes would not reveal a shifted field. GetDeviceDetails lets FAudio fill the record and
// then edits OutputFormat through the XAudio2 type, so both must see it at the same offset.
static_assert(offsetof(FAudioDeviceDetails, OutputFormat) ==
                  offsetof(XAUDIO2_DEVICE_DETAILS, OutputFormat), "device format");
// CreateSourceVoice hands the caller's format on by a pointer cast.
static_assert(sizeof(FAudioWaveFormatEx) == sizeof(WAVEFORMATEX), "wave format");
static_assert(sizeof(FAudioFilterParameters) == sizeof(XAUDIO2_FILTER_PARAMETERS), "filter");
static_assert(sizeof(FAudioBuffer) == sizeof(XAUDIO2_BUFFER), "buffer");
// The context must sit in the same place, because FAudio reads it from the submitted buffer and
// returns it to the buffer callbacks.
static_assert(offsetof(FAudioBuffer, pContext) == offsetof(XAUDIO2_BUFFER, pContext), "buffer");
static_assert(sizeof(FAudioBufferWMA) == sizeof(XAUDIO2_BUFFER_WMA), "WMA buffer");
static_assert(sizeof(FAudioVoiceState) == sizeof(XAUDIO2_VOICE_STATE), "voice state");
static_assert(sizeof(FAudioPerformanceData) == sizeof(XAUDIO2_PERFORMANCE_DATA), "performance");
static_assert(sizeof(FAudioDebugConfiguration) == sizeof(XAUDIO2_DEBUG_CONFIGURATION), "debug");
// Effect parameters travel as an untyped pointer and a size, so no cast in SetEffectParameters
// would point out a difference in layout; this check is the only guard here.
static_assert(sizeof(FAudioFXReverbParameters) == sizeof(XAUDIO2FX_REVERB_PARAMETERS), "reverb");

// FAudio returns its result codes as unsigned numbers with the bits of an HRESULT. The cast keeps
// those bits, so a code with the top bit set, such as 0x80004005, still reads as a failure.
HRESULT toHr(uint32_t result) noexcept { return static_cast<HRESULT>(result); }

// Gives the usual speaker layout for a channel count, for the offline format in GetDeviceDetails.
// Six channels give SPEAKER_5POINT1; a count without a case, such as 7, gives 0, which assigns no
// speaker positions.
uint32_t speakerMask(uint32_t channels) noexcept {
    switch (channels) {
        case 1: return SPEAKER_MONO;
        case 2: return SPEAKER_STEREO;
        case 3: return SPEAKER_2POINT1;
        case 4: return SPEAKER_QUAD;
        case 5: return SPEAKER_4POINT1;
        case 6: return SPEAKER_5POINT1;
        case 8: return SPEAKER_7POINT1;
        default: return 0;
    }
}

// FAudio's reverb behind the IUnknown that an effect chain carries.
class ReverbEffect final : public FapoCarrier {
public:
    // Takes over the reference that the creator of the FAPO holds. There is no AddRef here,
    // because the destructor gives back exactly that one.
    explicit ReverbEffect(FAPO* fapo) noexcept : fapo_(fapo) {}
    FAPO* fapo() noexcept override { return fapo_; }

private:
    // Private, so that the carrier can only end through FapoCarrier::Release, which deletes it by
    // way of the virtual destructor.
    ~ReverbEffect() override { fapo_->Release(fapo_); }
    FAPO* fapo_;
};

// The engine's graph lock (see FAudioEngine::graph_). Recursive: end-of-buffer
// callbacks run inside a pass and may bind data. A thread that waits for it
// goes before the next pass: released at a pass end, the lock would otherwise
// go straight back to the mix thread, and with passes back to back a voice
// change could wait for many of them.
class GraphLock {
public:
    // The thread counts itself as waiting before it blocks, so that lockForPass can see it, and
    // stops counting once it owns the lock. A thread that already holds the lock passes straight
    // through and must unlock once more.
    void lock() noexcept {
        waiting_.fetch_add(1);
        lock_.lock();
        waiting_.fetch_sub(1);
    }
    void unlock() noexcept { lock_.unlock(); }
    // Used by the mix thread instead of lock(). It yields while voice changes are queued, for up
    // to one millisecond, and then competes for the mutex like any other thread. It does not add
    // itself to waiting_, or it would wait for itself until the deadline.
    void lockForPass() noexcept {
        // Bounded, so that a steady stream of voice changes cannot stop the mix.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
        // With nobody waiting the first test ends the loop, so an undisturbed pass pays for little
        // more than one atomic load.
        while (waiting_.load() > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        // The deadline limits the yielding only. This call still blocks for as long as another
        // thread holds the lock.
        lock_.lock();
    }

private:
    // A mutex belongs to the thread that locked it, so a pass must be unlocked on the thread that
    // started it; tPassHolder keeps track of that.
    std::recursive_mutex lock_;
    std::atomic<int> waiting_{0};
};

// DestroyVoice chooses by this whether the graph lock is taken and whether the offline session is
// told.
enum class Kind { Source, Submix, Mastering };

// One send of a voice, by the pointer the caller named its destination with:
// found again on every mix call without a cast.
struct Send {
    // Compared by address only in nativeOf.
    IXAudio2Voice* destination;
    // Borrowed: the destination voice destroys it in its own DestroyVoice.
    FAudioVoice* native;
};

class FAudioEngine;

// The part of a voice that does not depend on its interface. Being a plain class beside the
// interfaces, it lets voiceOf get from any voice pointer to the native voice without knowing the
// voice's kind.
class VoiceBase {
public:
    VoiceBase(FAudioEngine& engine, Kind kind) noexcept : engine_(engine), kind_(kind) {}
    virtual ~VoiceBase() = default;

    // Not counted as a reference. DestroyVoice still uses the engine's lock and offline session,
    // so the engine must outlive its voices.
    FAudioEngine& engine_;
    Kind kind_;
    // Null until FAudio has made the voice, and null again if making it failed; DestroyVoice
    // relies on that to know whether there is anything to destroy.
    FAudioVoice* native_ = nullptr;
    // The sends last accepted by FAudio. Empty also when the caller passed no list and FAudio
    // chose the default destination.
    std::vector<Send> sends_;
    std::vector<FapoCarrier*> effects_;  // one reference each while in the chain
};

// A cross-cast from the interface to its sibling base. It gives null for a null pointer and for a
// voice of another implementation.
VoiceBase* voiceOf(IXAudio2Voice* voice) noexcept { return dynamic_cast<VoiceBase*>(voice); }

// Gives back one reference per entry. The list is emptied as well, so a second call releases
// nothing twice.
void releaseEffects(std::vector<FapoCarrier*>& effects) noexcept {
    for (FapoCarrier* effect : effects) effect->Release();
    effects.clear();
}

// The sends in FAudio's terms; every destination must be one of ours.
HRESULT translateSends(const XAUDIO2_VOICE_SENDS* sends, std::vector<FAudioSendDescriptor>& descriptors,
                       std::vector<Send>& table) {
    // No list is valid and leaves both tables empty. Callers must then pass null to FAudio and not
    // an empty list: null asks for the default destination, while a list of zero sends means no
    // output at all.
    if (!sends) return hr::ok;
    if (sends->SendCount && !sends->pSends) return hr::invalidArg;
    for (uint32_t i = 0; i < sends->SendCount; ++i) {
        const XAUDIO2_SEND_DESCRIPTOR& send = sends->pSends[i];
        VoiceBase* target = voiceOf(send.pOutputVoice);
        // A foreign voice has no FAudio voice behind it. Entries already added stay in the vectors
        // on this return, so callers must drop both tables when the result is a failure.
        if (!target || !target->native_) return hr::invalidArg;
        descriptors.push_back({send.Flags, target->native_});
        table.push_back({send.pOutputVoice, target->native_});
    }
    return hr::ok;
}

// The chain in FAudio's terms; `held` gets the wrappers, not yet referenced.
// An entry is FAudio's reverb or an effect of our own (platform/effect_adapter.h).
HRESULT translateEffects(const XAUDIO2_EFFECT_CHAIN* chain,
                         std::vector<FAudioEffectDescriptor>& descriptors,
                         std::vector<FapoCarrier*>& held) {
    // No chain is valid too, and callers again pass it on as null.
    if (!chain) return hr::ok;
    if (chain->EffectCount && !chain->pEffectDescriptors) return hr::invalidArg;
    for (uint32_t i = 0; i < chain->EffectCount; ++i) {
        const XAUDIO2_EFFECT_DESCRIPTOR& d = chain->pEffectDescriptors[i];
        // The cast finds out whether the entry really is a carrier. Null and foreign effects are
        // refused here, since FAudio would otherwise be given something that is no FAPO.
        auto* effect = dynamic_cast<FapoCarrier*>(d.pEffect);
        if (!effect) return hr::invalidArg;
        // Both vectors grow in step, so held[i] is the carrier of descriptors[i]. References are
        // left to the caller, which takes them once FAudio has accepted the chain; a failure then
        // has nothing to undo.
        descriptors.push_back({effect->fapo(), d.InitialState, d.OutputChannels});
        held.push_back(effect);
    }
    return hr::ok;
}

// The XAudio2 2.7 engine as a thin layer over one FAudio object. Calls are translated and
// forwarded; making source and submix voices also holds graph_, which the pass guard holds during
// a mix. The object ends in Release, which takes the parts down in a fixed order.
class FAudioEngine final : public IXAudio2 {
public:
    // Takes over the caller's reference to the FAudio object; Release gives it back.
    explicit FAudioEngine(FAudio* audio) noexcept : audio_(audio) {}

    HRESULT QAPI QueryInterface(const GUID& iid, void** out) override {
        if (!out) return hr::invalidArg;
        *out = nullptr;
        // Both identifiers lead to the same pointer, so a caller may compare the results for
        // identity.
        if (iid != IID_IXAudio2 && iid != IID_IUnknown) return hr::noInterface;
        AddRef();
        *out = static_cast<IXAudio2*>(this);
        return hr::ok;
    }
    uint32_t QAPI AddRef() override { return refs_.fetch_add(1) + 1; }
    uint32_t QAPI Release() override;

    HRESULT QAPI GetDeviceCount(uint32_t* count) override {
        return toHr(FAudio_GetDeviceCount(audio_, count));
    }
    HRESULT QAPI GetDeviceDetails(uint32_t index, XAUDIO2_DEVICE_DETAILS* details) override;
    HRESULT QAPI Initialize(uint32_t flags, uint32_t processor) override {
        return toHr(FAudio_Initialize(audio_, flags, processor));
    }
    HRESULT QAPI RegisterForCallbacks(IXAudio2EngineCallback* callback) override;
    void QAPI UnregisterForCallbacks(IXAudio2EngineCallback* callback) override;
    HRESULT QAPI CreateSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX* format,
                                   uint32_t flags, float maxFrequencyRatio,
                                   IXAudio2VoiceCallback* callback,
                                   const XAUDIO2_VOICE_SENDS* sends,
                                   const XAUDIO2_EFFECT_CHAIN* chain) override;
    HRESULT QAPI CreateSubmixVoice(IXAudio2SubmixVoice** voice, uint32_t inputChannels,
                                   uint32_t inputSampleRate, uint32_t flags,
                                   uint32_t processingStage, const XAUDIO2_VOICE_SENDS* sends,
                                   const XAUDIO2_EFFECT_CHAIN* chain) override;
    HRESULT QAPI CreateMasteringVoice(IXAudio2MasteringVoice** voice, uint32_t inputChannels,
                                      uint32_t inputSampleRate, uint32_t flags,
                                      uint32_t deviceIndex,
                                      const XAUDIO2_EFFECT_CHAIN* chain) override;
    HRESULT QAPI StartEngine() override {
        const HRESULT result = toHr(FAudio_StartEngine(audio_));
        // The offline session hears of a start only when FAudio really started; after a failure it
        // is told nothing.
        if (succeeded(result)) offlineEngineRunning(offline_, true);
        return result;
    }
    void QAPI StopEngine() override {
        FAudio_StopEngine(audio_);
        // FAudio stops first, and only then is the session told that the engine no longer runs.
        offlineEngineRunning(offline_, false);
    }
    HRESULT QAPI CommitChanges(uint32_t operationSet) override {
        return toHr(FAudio_CommitOperationSet(audio_, operationSet));
    }
    void QAPI GetPerformanceData(XAUDIO2_PERFORMANCE_DATA* data) override {
        if (data) FAudio_GetPerformanceData(audio_, reinterpret_cast<FAudioPerformanceData*>(data));
    }
    void QAPI SetDebugConfiguration(const XAUDIO2_DEBUG_CONFIGURATION* configuration,
                                    void* reserved) override {
        // FAudio takes this record through a non-const pointer, hence the const_cast.
        FAudio_SetDebugConfiguration(
            audio_,
            reinterpret_cast<FAudioDebugConfiguration*>(
                const_cast<XAUDIO2_DEBUG_CONFIGURATION*>(configuration)),
            reserved);
    }

    // The counterpart of offlineMasteringCreated. DestroyVoice calls it only for a mastering voice
    // that FAudio had made.
    void masteringDestroyed() noexcept { offlineMasteringDestroyed(offline_); }
    // Made is the concrete voice class, Interface the type the caller receives, and Create the
    // call that makes the native voice of that kind.
    template <class Made, class Interface, class Create>
    HRESULT makeVoice(Made* voice, Interface** out, const XAUDIO2_VOICE_SENDS* sends,
                      const XAUDIO2_EFFECT_CHAIN* chain, Create create) noexcept;
    // Taken by the mix for a whole pass, so that FAudio never builds or tears
    // down a voice while another thread does or while it mixes.
    HRESULT guardPasses() noexcept;

    // Owned: one reference, given back in Release.
    FAudio* audio_;
    // FAudio 23.02 makes and unmakes voices without a lock of its own: the
    // engine's reference count and shared decode cache are changed in place,
    // and two threads doing so at once, or one doing so during a mix, corrupt
    // them.
    GraphLock graph_;
    // Null when the engine does not render offline; GetDeviceDetails and CreateMasteringVoice test
    // it before they use the offline format.
    OfflineSession* offline_ = nullptr;
    // Has a meaning only while offline_ is set.
    OfflineFormat offlineFormat_ = {0, 0};

private:
    // Private, because the engine may only end through its last Release.
    ~FAudioEngine() = default;

    // One per registered callback. Each is allocated by itself, because FAudio keeps the address
    // of the table, which must not move when the vector grows.
    struct EngineBridge {
        FAudioEngineCallback table;  // first: FAudio hands back its address
        IXAudio2EngineCallback* target;
    };
    // Starts at one, the reference that createFAudioEngine hands to its caller.
    std::atomic<uint32_t> refs_{1};
    // Owns the bridges until they are unregistered or the engine ends.
    std::vector<EngineBridge*> engineCallbacks_;
    // A member, not an allocation, so it lives until the engine itself is deleted, after FAudio
    // has been released. The zero initialiser leaves OnCriticalError null, as the guard has no use
    // for it.
    struct PassGuard {
        FAudioEngineCallback table;  // first: FAudio hands back its address
        FAudioEngine* engine;
    } passGuard_ = {};
};

// The engine whose graph lock this thread holds for a mix pass.
thread_local FAudioEngine* tPassHolder = nullptr;

// Makes FAudio's own pass callbacks hold the graph lock: the start locks it, the end unlocks it,
// and tPassHolder remembers in between that this thread has it.
HRESULT FAudioEngine::guardPasses() noexcept {
    passGuard_.engine = this;
    passGuard_.table.OnProcessingPassStart = [](FAudioEngineCallback* t) {
        // A captureless lambda is needed for a C function pointer, so the engine is found from the
        // table's address, which is also the address of the PassGuard around it.
        FAudioEngine* engine = reinterpret_cast<PassGuard*>(t)->engine;
        // A second start without an end must not lock again: the recursive mutex would count two
        // locks, but the pass end unlocks once, and voice changes would then wait forever.
        if (tPassHolder == engine) return;
        engine->graph_.lockForPass();
        tPassHolder = engine;
    };
    passGuard_.table.OnProcessingPassEnd = [](FAudioEngineCallback* t) {
        FAudioEngine* engine = reinterpret_cast<PassGuard*>(t)->engine;
        // A thread that did not take the lock for this engine must not unlock it, which is
        // undefined for a mutex.
        if (tPassHolder != engine) return;
        tPassHolder = nullptr;
        engine->graph_.unlock();
    };
    // Registered before any voice exists and never unregistered, so every
    // pass that starts with it also ends with it.
    return toHr(FAudio_RegisterForCallbacks(audio_, &passGuard_.table));
}

// The methods common to all voice kinds, written once over whichever interface the voice has. They
// forward to native_; changes to the sends or the effect chain also hold the graph lock, as they
// change what a running mix walks through.
template <class Interface>
class Voice : public Interface, public VoiceBase {
public:
    using VoiceBase::VoiceBase;

    void QAPI GetVoiceDetails(XAUDIO2_VOICE_DETAILS* details) override {
        if (!details) return;
        // FAudio has the 2.8 record, with ActiveFlags in the middle.
        FAudioVoiceDetails d = {};
        // The record is copied field by field because a cast would go wrong twice: FAudio writes
        // four 32-bit fields, 16 bytes, where the 2.7 record has three, 12 bytes, and ActiveFlags
        // would land in InputChannels.
        FAudioVoice_GetVoiceDetails(native_, &d);
        details->CreationFlags = d.CreationFlags;
        details->InputChannels = d.InputChannels;
        details->InputSampleRate = d.InputSampleRate;
    }
    // Works on local tables, so sends_ keeps describing the previous sends unless FAudio accepts
    // the new ones.
    HRESULT QAPI SetOutputVoices(const XAUDIO2_VOICE_SENDS* sends) override {
        // Waits for a running pass to end. Called from a callback inside that pass, on the mix
        // thread, it goes straight through.
        std::lock_guard<GraphLock> graph(engine_.graph_);
        try {
            std::vector<FAudioSendDescriptor> descriptors;
            std::vector<Send> table;
            HRESULT result = translateSends(sends, descriptors, table);
            if (failed(result)) return result;
            // Only points into descriptors, which therefore must live until FAudio has returned.
            FAudioVoiceSends list = {static_cast<uint32_t>(descriptors.size()), descriptors.data()};
            result = toHr(FAudioVoice_SetOutputVoices(native_, sends ? &list : nullptr));
            // A swap cannot throw, so after FAudio has switched, the table is sure to follow.
            if (succeeded(result)) sends_.swap(table);
            return result;
        } catch (...) {
            // Only growing the tables can run out of memory here, and that happens before FAudio
            // is called, so the voice keeps its old sends.
            return hr::outOfMemory;
        }
    }
    // Exchanges FAudio's chain first and the references afterwards; a null chain removes all
    // effects.
    HRESULT QAPI SetEffectChain(const XAUDIO2_EFFECT_CHAIN* chain) override {
        std::lock_guard<GraphLock> graph(engine_.graph_);
        try {
            std::vector<FAudioEffectDescriptor> descriptors;
            std::vector<FapoCarrier*> held;
            HRESULT result = translateEffects(chain, descriptors, held);
            if (failed(result)) return result;
            FAudioEffectChain list = {static_cast<uint32_t>(descriptors.size()), descriptors.data()};
            result = toHr(FAudioVoice_SetEffectChain(native_, chain ? &list : nullptr));
            if (failed(result)) return result;
            // The new references come before the old ones go. For an effect in both chains whose
            // only reference is the old chain's, the count runs 1, 2, 1; the other way round it
            // would reach 0 and the effect would be deleted while in use.
            for (FapoCarrier* effect : held) effect->AddRef();
            releaseEffects(effects_);
            // effects_ is empty by now, so it receives the new chain and held is left with
            // nothing.
            effects_.swap(held);
            return result;
        } catch (...) {
            return hr::outOfMemory;
        }
    }
    HRESULT QAPI EnableEffect(uint32_t index, uint32_t operationSet) override {
        return toHr(FAudioVoice_EnableEffect(native_, index, operationSet));
    }
    HRESULT QAPI DisableEffect(uint32_t index, uint32_t operationSet) override {
        return toHr(FAudioVoice_DisableEffect(native_, index, operationSet));
    }
    void QAPI GetEffectState(uint32_t index, BOOL* enabled) override {
        FAudioVoice_GetEffectState(native_, index, enabled);
    }
    HRESULT QAPI SetEffectParameters(uint32_t index, const void* parameters, uint32_t size,
                                     uint32_t operationSet) override {
        return toHr(FAudioVoice_SetEffectParameters(native_, index, parameters, size, operationSet));
    }
    HRESULT QAPI GetEffectParameters(uint32_t index, void* parameters, uint32_t size) override {
        return toHr(FAudioVoice_GetEffectParameters(native_, index, parameters, size));
    }
    HRESULT QAPI SetFilterParameters(const XAUDIO2_FILTER_PARAMETERS* parameters,
                                     uint32_t operationSet) override {
        return toHr(FAudioVoice_SetFilterParameters(native_, filter(parameters), operationSet));
    }
    void QAPI GetFilterParameters(XAUDIO2_FILTER_PARAMETERS* parameters) override {
        FAudioVoice_GetFilterParameters(native_, reinterpret_cast<FAudioFilterParameters*>(parameters));
    }
    HRESULT QAPI SetOutputFilterParameters(IXAudio2Voice* destination,
                                           const XAUDIO2_FILTER_PARAMETERS* parameters,
                                           uint32_t operationSet) override {
        return toHr(FAudioVoice_SetOutputFilterParameters(native_, nativeOf(destination),
                                                          filter(parameters), operationSet));
    }
    void QAPI GetOutputFilterParameters(IXAudio2Voice* destination,
                                        XAUDIO2_FILTER_PARAMETERS* parameters) override {
        FAudioVoice_GetOutputFilterParameters(native_, nativeOf(destination),
                                              reinterpret_cast<FAudioFilterParameters*>(parameters));
    }
    HRESULT QAPI SetVolume(float volume, uint32_t operationSet) override {
        return toHr(FAudioVoice_SetVolume(native_, volume, operationSet));
    }
    void QAPI GetVolume(float* volume) override { FAudioVoice_GetVolume(native_, volume); }
    HRESULT QAPI SetChannelVolumes(uint32_t channels, const float* volumes,
                                   uint32_t operationSet) override {
        return toHr(FAudioVoice_SetChannelVolumes(native_, channels, volumes, operationSet));
    }
    void QAPI GetChannelVolumes(uint32_t channels, float* volumes) override {
        FAudioVoice_GetChannelVolumes(native_, channels, volumes);
    }
    HRESULT QAPI SetOutputMatrix(IXAudio2Voice* destination, uint32_t sourceChannels,
                                 uint32_t destinationChannels, const float* matrix,
                                 uint32_t operationSet) override {
        return toHr(FAudioVoice_SetOutputMatrix(native_, nativeOf(destination), sourceChannels,
                                                destinationChannels, matrix, operationSet));
    }
    void QAPI GetOutputMatrix(IXAudio2Voice* destination, uint32_t sourceChannels,
                              uint32_t destinationChannels, float* matrix) override {
        FAudioVoice_GetOutputMatrix(native_, nativeOf(destination), sourceChannels,
                                    destinationChannels, matrix);
    }
    // Ends the voice and this object. It serves callers and also makeVoice after a failure, where
    // native_ is null and the graph lock may already be held by this thread; the recursive lock
    // allows that.
    void QAPI DestroyVoice() override {
        if (kind_ == Kind::Mastering) {
            // Closing the device waits for the mix thread, which may be
            // waiting for the graph lock; no other voice is left by now.
            if (native_) FAudioVoice_DestroyVoice(native_);
        } else {
            // Held only around FAudio's teardown, and let go before the effects are released.
            std::lock_guard<GraphLock> graph(engine_.graph_);
            if (native_) FAudioVoice_DestroyVoice(native_);
        }
        // Only after the native voice is gone, since until then the mix may still run these
        // effects.
        releaseEffects(effects_);
        // native_ is not cleared by the teardown above and only serves as a mark here: a mastering
        // voice that was never made was never announced to the session either.
        if (native_ && kind_ == Kind::Mastering) engine_.masteringDestroyed();
        delete this;
    }

protected:
    // Not public, so that a voice is ended by DestroyVoice and not by a plain delete.
    ~Voice() override = default;

private:
    // Rests on the size check for filter parameters above; null stays null.
    static const FAudioFilterParameters* filter(const XAUDIO2_FILTER_PARAMETERS* p) noexcept {
        return reinterpret_cast<const FAudioFilterParameters*>(p);
    }
    // A null destination names the only one, as in XAudio2. Sends are found
    // by the pointer they were set with: a cross-cast on every mix call cost
    // a quarter of a host frame.
    FAudioVoice* nativeOf(IXAudio2Voice* destination) const noexcept {
        // With one send, null gives that send's voice. With none or with several it stays null and
        // FAudio decides; a voice on the default destination counts as having none.
        if (!destination) return sends_.size() == 1 ? sends_[0].native : nullptr;
        for (const Send& send : sends_)
            if (send.destination == destination) return send.native;
        // Reached by a destination missing from the table, such as the mastering voice when the
        // sends were left to the default. This slower cast also yields null for a foreign voice.
        VoiceBase* v = voiceOf(destination);
        return v ? v->native_ : nullptr;
    }
};

// The interface asks for nothing beyond what Voice already implements; only the kind is added.
class SubmixVoice final : public Voice<IXAudio2SubmixVoice> {
public:
    explicit SubmixVoice(FAudioEngine& engine) noexcept : Voice(engine, Kind::Submix) {}
};

// Differs from a submix by its kind, which sends DestroyVoice down the path without the graph
// lock.
class MasteringVoice final : public Voice<IXAudio2MasteringVoice> {
public:
    explicit MasteringVoice(FAudioEngine& engine) noexcept : Voice(engine, Kind::Mastering) {}
};

// FAudio's voice callback is a C table in its own order (buffer end first).
struct VoiceBridge {
    FAudioVoiceCallback table;  // first: FAudio hands back its address
    // May be null, in which case FAudio is never given the table.
    IXAudio2VoiceCallback* target;
};

// Valid because the table is the bridge's first member. The result is not tested by the functions
// below: a bridge without a target never reaches FAudio, see callbackTable.
IXAudio2VoiceCallback* targetOf(FAudioVoiceCallback* table) noexcept {
    return reinterpret_cast<VoiceBridge*>(table)->target;
}

// The context is the caller's pContext from the submitted buffer, handed back as it came.
void FAUDIOCALL bridgeBufferEnd(FAudioVoiceCallback* t, void* context) {
    targetOf(t)->OnBufferEnd(context);
}
void FAUDIOCALL bridgeBufferStart(FAudioVoiceCallback* t, void* context) {
    targetOf(t)->OnBufferStart(context);
}
void FAUDIOCALL bridgeLoopEnd(FAudioVoiceCallback* t, void* context) {
    targetOf(t)->OnLoopEnd(context);
}
void FAUDIOCALL bridgeStreamEnd(FAudioVoiceCallback* t) { targetOf(t)->OnStreamEnd(); }
void FAUDIOCALL bridgeVoiceError(FAudioVoiceCallback* t, void* context, uint32_t error) {
    targetOf(t)->OnVoiceError(context, static_cast<HRESULT>(error));
}
void FAUDIOCALL bridgePassEnd(FAudioVoiceCallback* t) { targetOf(t)->OnVoiceProcessingPassEnd(); }
void FAUDIOCALL bridgePassStart(FAudioVoiceCallback* t, uint32_t bytes) {
    targetOf(t)->OnVoiceProcessingPassStart(bytes);
}

// Adds buffers, playback and pitch to the common methods. Its callback bridge is part of the
// object, so the address FAudio holds stays valid until DestroyVoice, which ends the native voice
// before it deletes this one.
class SourceVoice final : public Voice<IXAudio2SourceVoice> {
public:
    SourceVoice(FAudioEngine& engine, IXAudio2VoiceCallback* callback) noexcept
        : Voice(engine, Kind::Source) {
        // Filled by position, so the order must be that of FAudioVoiceCallback. The first three
        // functions have the same signature: swapping them would compile and report the wrong
        // events.
        bridge_.table = {bridgeBufferEnd, bridgeBufferStart, bridgeLoopEnd, bridgeStreamEnd,
                         bridgeVoiceError, bridgePassEnd, bridgePassStart};
        bridge_.target = callback;
    }
    // Without a callback FAudio gets no table at all, which keeps the bridge functions from
    // calling through a null target.
    FAudioVoiceCallback* callbackTable() noexcept { return bridge_.target ? &bridge_.table : nullptr; }
    FAudioSourceVoice* source() const noexcept { return native_; }

    HRESULT QAPI Start(uint32_t flags, uint32_t operationSet) override {
        return toHr(FAudioSourceVoice_Start(source(), flags, operationSet));
    }
    HRESULT QAPI Stop(uint32_t flags, uint32_t operationSet) override {
        return toHr(FAudioSourceVoice_Stop(source(), flags, operationSet));
    }
    HRESULT QAPI SubmitSourceBuffer(const XAUDIO2_BUFFER* buffer,
                                    const XAUDIO2_BUFFER_WMA* wma) override {
        // Both records go through as they are, which the size checks above allow; a missing WMA
        // record stays null.
        return toHr(FAudioSourceVoice_SubmitSourceBuffer(
            source(), reinterpret_cast<const FAudioBuffer*>(buffer),
            reinterpret_cast<const FAudioBufferWMA*>(wma)));
    }
    HRESULT QAPI FlushSourceBuffers() override {
        return toHr(FAudioSourceVoice_FlushSourceBuffers(source()));
    }
    HRESULT QAPI Discontinuity() override { return toHr(FAudioSourceVoice_Discontinuity(source())); }
    HRESULT QAPI ExitLoop(uint32_t operationSet) override {
        return toHr(FAudioSourceVoice_ExitLoop(source(), operationSet));
    }
    void QAPI GetState(XAUDIO2_VOICE_STATE* state) override {
        // 2.7 always counts the samples played; 2.8 asks with a flag.
        FAudioSourceVoice_GetState(source(), reinterpret_cast<FAudioVoiceState*>(state), 0);
    }
    HRESULT QAPI SetFrequencyRatio(float ratio, uint32_t operationSet) override {
        return toHr(FAudioSourceVoice_SetFrequencyRatio(source(), ratio, operationSet));
    }
    void QAPI GetFrequencyRatio(float* ratio) override {
        FAudioSourceVoice_GetFrequencyRatio(source(), ratio);
    }
    HRESULT QAPI SetSourceSampleRate(uint32_t rate) override {
        return toHr(FAudioSourceVoice_SetSourceSampleRate(source(), rate));
    }

private:
    VoiceBridge bridge_;
};

// Takes the engine down on the last reference. The order matters: the session is detached, FAudio
// released, then the session freed, and last the bridges and this object.
uint32_t QAPI FAudioEngine::Release() {
    const uint32_t left = refs_.fetch_sub(1) - 1;
    if (left) return left;
    // Renders stop reaching the engine before FAudio closes its device.
    detachOfflineSession(offline_);
    FAudio_Release(audio_);
    freeOfflineSession(offline_);
    // Not before FAudio is released, as it keeps the addresses of their tables until then.
    for (EngineBridge* bridge : engineCallbacks_) delete bridge;
    delete this;
    return 0;
}

HRESULT QAPI FAudioEngine::GetDeviceDetails(uint32_t index, XAUDIO2_DEVICE_DETAILS* details) {
    if (!details) return hr::invalidArg;
    // FAudio writes straight into the caller's record, whose layout was checked above.
    const HRESULT result = toHr(
        FAudio_GetDeviceDetails(audio_, index, reinterpret_cast<FAudioDeviceDetails*>(details)));
    if (succeeded(result) && offline_) {
        // Offline the mix format is the one asked for, whatever SDL offers.
        WAVEFORMATEXTENSIBLE& f = details->OutputFormat;
        f.Format.nChannels = static_cast<uint16_t>(offlineFormat_.channels);
        f.Format.nSamplesPerSec = offlineFormat_.sampleRate;
        // For 6 channels of 32 bits this gives 6 * 32 / 8 = 24 bytes a frame, and at 48000 Hz the
        // next line gives 1152000 bytes a second. The sample size is the one FAudio reported; the
        // byte rate needs the new frame size, so it comes second.
        f.Format.nBlockAlign = static_cast<uint16_t>(offlineFormat_.channels * f.Format.wBitsPerSample / 8);
        f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * offlineFormat_.sampleRate;
        f.dwChannelMask = speakerMask(offlineFormat_.channels);
    }
    return result;
}

HRESULT QAPI FAudioEngine::RegisterForCallbacks(IXAudio2EngineCallback* callback) {
    if (!callback) return hr::invalidArg;
    // Allocated without an initialiser, so the table starts with undefined entries. Each of its
    // functions has to be set below, or FAudio would call through a wild pointer.
    auto* bridge = new (std::nothrow) EngineBridge;
    if (!bridge) return hr::outOfMemory;
    bridge->target = callback;
    bridge->table.OnCriticalError = [](FAudioEngineCallback* t, uint32_t error) {
        reinterpret_cast<EngineBridge*>(t)->target->OnCriticalError(static_cast<HRESULT>(error));
    };
    bridge->table.OnProcessingPassEnd = [](FAudioEngineCallback* t) {
        reinterpret_cast<EngineBridge*>(t)->target->OnProcessingPassEnd();
    };
    bridge->table.OnProcessingPassStart = [](FAudioEngineCallback* t) {
        reinterpret_cast<EngineBridge*>(t)->target->OnProcessingPassStart();
    };
    try {
        // Stored before it is registered: if the vector cannot grow, FAudio has not seen the
        // bridge yet and it can simply be deleted.
        engineCallbacks_.push_back(bridge);
    } catch (...) {
        delete bridge;
        return hr::outOfMemory;
    }
    const HRESULT result = toHr(FAudio_RegisterForCallbacks(audio_, &bridge->table));
    if (failed(result)) {
        // The bridge just added is the last entry.
        engineCallbacks_.pop_back();
        delete bridge;
    }
    return result;
}

// Looks the bridge up by the caller's pointer. A callback registered twice has two bridges, and
// each call removes one, the older first; an unknown pointer changes nothing.
void QAPI FAudioEngine::UnregisterForCallbacks(IXAudio2EngineCallback* callback) {
    for (auto it = engineCallbacks_.begin(); it != engineCallbacks_.end(); ++it) {
        if ((*it)->target == callback) {
            // FAudio must forget the table before its memory goes.
            FAudio_UnregisterForCallbacks(audio_, &(*it)->table);
            delete *it;
            engineCallbacks_.erase(it);
            // The erase has made the iterator invalid, so the loop must not go on.
            return;
        }
    }
}

// Translates the effect chain and the sends, has `create` make FAudio's voice
// with them into `voice`, and hands the voice out; on failure nothing is left
// and `voice` is gone.
template <class Made, class Interface, class Create>
HRESULT FAudioEngine::makeVoice(Made* voice, Interface** out, const XAUDIO2_VOICE_SENDS* sends,
                                const XAUDIO2_EFFECT_CHAIN* chain, Create create) noexcept {
    try {
        std::vector<FAudioEffectDescriptor> effects;
        std::vector<FapoCarrier*> held;
        HRESULT result = translateEffects(chain, effects, held);
        std::vector<FAudioSendDescriptor> descriptors;
        // Written straight into the voice and not into a local table, because on failure the voice
        // is thrown away with it.
        if (succeeded(result)) result = translateSends(sends, descriptors, voice->sends_);
        if (succeeded(result)) {
            // Both lists point into the vectors above and are good only during the call to create.
            FAudioVoiceSends sendList = {static_cast<uint32_t>(descriptors.size()), descriptors.data()};
            FAudioEffectChain effectChain = {static_cast<uint32_t>(effects.size()), effects.data()};
            // Null and empty are kept apart: a caller who passed no list gets FAudio's default, a
            // caller with zero entries gets none.
            result = create(sends ? &sendList : nullptr, chain ? &effectChain : nullptr, voice->native_);
        }
        if (failed(result)) {
            // Whatever a failed create left in the pointer is dropped, so that DestroyVoice only
            // cleans up the wrapper.
            voice->native_ = nullptr;
            // Deletes the voice. The caller must not touch it after a failure, and its out pointer
            // is still the null set at the start.
            voice->DestroyVoice();
            return result;
        }
        // FAudio has accepted the chain, so each carrier gets the reference that releaseEffects
        // gives back later.
        for (FapoCarrier* effect : held) effect->AddRef();
        voice->effects_.swap(held);
        *out = voice;
        return result;
    } catch (...) {
        // An exception can only come from growing the vectors, before create ran; native_ is still
        // null and no effect has been referenced.
        voice->DestroyVoice();
        return hr::outOfMemory;
    }
}

HRESULT QAPI FAudioEngine::CreateSourceVoice(IXAudio2SourceVoice** out, const WAVEFORMATEX* format,
                                             uint32_t flags, float maxFrequencyRatio,
                                             IXAudio2VoiceCallback* callback,
                                             const XAUDIO2_VOICE_SENDS* sends,
                                             const XAUDIO2_EFFECT_CHAIN* chain) {
    if (!out || !format) return hr::invalidArg;
    *out = nullptr;
    // Made before the native voice, because FAudio needs the address of its callback table at
    // creation.
    auto* voice = new (std::nothrow) SourceVoice(*this, callback);
    if (!voice) return hr::outOfMemory;
    // Covers all of makeVoice, including the teardown after a failure.
    std::lock_guard<GraphLock> graph(graph_);
    return makeVoice(voice, out, sends, chain,
                     [&](FAudioVoiceSends* sendList, FAudioEffectChain* effectChain, FAudioVoice*& native) {
                         return toHr(FAudio_CreateSourceVoice(
                             audio_, &native, reinterpret_cast<const FAudioWaveFormatEx*>(format), flags,
                             maxFrequencyRatio, voice->callbackTable(), sendList,
                             effectChain));
                     });
}

HRESULT QAPI FAudioEngine::CreateSubmixVoice(IXAudio2SubmixVoice** out, uint32_t inputChannels,
                                             uint32_t inputSampleRate, uint32_t flags,
                                             uint32_t processingStage,
                                             const XAUDIO2_VOICE_SENDS* sends,
                                             const XAUDIO2_EFFECT_CHAIN* chain) {
    if (!out) return hr::invalidArg;
    *out = nullptr;
    auto* voice = new (std::nothrow) SubmixVoice(*this);
    if (!voice) return hr::outOfMemory;
    // As for a source voice, this waits until no pass runs and keeps the next one from starting.
    std::lock_guard<GraphLock> graph(graph_);
    return makeVoice(voice, out, sends, chain,
                     [&](FAudioVoiceSends* sendList, FAudioEffectChain* effectChain, FAudioVoice*& native) {
                         return toHr(FAudio_CreateSubmixVoice(audio_, &native, inputChannels, inputSampleRate, flags,
                                                              processingStage, sendList,
                                                              effectChain));
                     });
}

HRESULT QAPI FAudioEngine::CreateMasteringVoice(IXAudio2MasteringVoice** out,
                                                uint32_t inputChannels, uint32_t inputSampleRate,
                                                uint32_t flags, uint32_t deviceIndex,
                                                const XAUDIO2_EFFECT_CHAIN* chain) {
    if (!out) return hr::invalidArg;
    *out = nullptr;
    // Offline, only values left at their default are replaced. With an offline format of 2
    // channels at 48000 Hz, a request for default channels at 44100 Hz becomes 2 channels at 44100
    // Hz.
    if (offline_) {
        if (inputChannels == XAUDIO2_DEFAULT_CHANNELS) inputChannels = offlineFormat_.channels;
        if (inputSampleRate == XAUDIO2_DEFAULT_SAMPLERATE) inputSampleRate = offlineFormat_.sampleRate;
    }
    auto* voice = new (std::nothrow) MasteringVoice(*this);
    if (!voice) return hr::outOfMemory;
    // No sends, and no graph lock: opening the device starts the mix thread.
    const HRESULT result = makeVoice(
        voice, out, nullptr, chain,
        [&](FAudioVoiceSends*, FAudioEffectChain* effectChain, FAudioVoice*& native) {
            return toHr(FAudio_CreateMasteringVoice(audio_, &native, inputChannels, inputSampleRate, flags,
                                                    deviceIndex, effectChain));
        });
    // makeVoice has deleted the voice by now, so nothing below may run.
    if (failed(result)) return result;
    // Asked back from FAudio, since the requested values may still be the defaults and the session
    // needs the real ones.
    FAudioVoiceDetails details = {};
    FAudioVoice_GetVoiceDetails(voice->native_, &details);
    uint32_t quantum = 0, rate = 0;
    // The quantum is a fraction of a second, frames over rate. The session gets the frames from
    // here and the rate from the voice.
    FAudio_GetProcessingQuantum(audio_, &quantum, &rate);
    offlineMasteringCreated(offline_, details.InputChannels, details.InputSampleRate, quantum);
    return result;
}

}  // namespace

HRESULT createFAudioEngine(const GUID& iid, void** out) noexcept {
    if (!out) return hr::invalidArg;
    *out = nullptr;
    if (iid != IID_IXAudio2 && iid != IID_IUnknown) return hr::noInterface;
    FAudio* audio = nullptr;
    // Version 7: the 2.7 behaviour; Initialize is the caller's, as with COM.
    const HRESULT result = toHr(FAudioCOMConstructEXT(&audio, 7));
    if (failed(result)) return result;
    auto* engine = new (std::nothrow) FAudioEngine(audio);
    if (!engine) {
        // No engine has taken over the FAudio object yet, so it is released directly.
        FAudio_Release(audio);
        return hr::outOfMemory;
    }
    if (failed(engine->guardPasses())) {
        // From here on the engine owns the FAudio object, and its Release ends both; releasing
        // audio as well would be once too often.
        engine->Release();
        return hr::fail;
    }
    // Done before the caller gets the engine, so the offline format is in place for the first
    // device query and the first mastering voice.
    engine->offline_ = attachOfflineSession(audio, engine->offlineFormat_);
    *out = static_cast<IXAudio2*>(engine);
    return hr::ok;
}

// Makes a reverb that can be put into an effect chain. The caller receives the carrier's first
// reference; a voice adds its own when it takes the effect.
HRESULT createFAudioReverb(const GUID& iid, void** out) noexcept {
    if (!out) return hr::invalidArg;
    *out = nullptr;
    if (iid != IID_IUnknown) return hr::noInterface;
    FAPO* fapo = nullptr;
    const HRESULT result = toHr(FAudioCreateReverb(&fapo, 0));
    if (failed(result)) return result;
    auto* effect = new (std::nothrow) ReverbEffect(fapo);
    if (!effect) {
        // No carrier exists that could do it, so the FAPO is released through its own function
        // table.
        fapo->Release(fapo);
        return hr::outOfMemory;
    }
    *out = static_cast<IUnknown*>(effect);
    return hr::ok;
}

// Names the library that holds FAudio's constructor as it was actually loaded. If the lookup
// fails, the module stays an empty string from the reset and the kind is still set.
void describeFAudioEngine(EngineIdentity& identity) noexcept {
    identity = {};
    identity.kind = EngineKind::FAudio;
    Dl_info where = {};
    if (dladdr(reinterpret_cast<void*>(&FAudioCOMConstructEXT), &where) && where.dli_fname) {
        // strncpy writes no end mark when it has to cut a path short, hence the size less one here
        // and the zero set by the next line.
        std::strncpy(identity.module, where.dli_fname, sizeof identity.module - 1);
        identity.module[sizeof identity.module - 1] = 0;
    }
}

}  // namespace quendra::platform
