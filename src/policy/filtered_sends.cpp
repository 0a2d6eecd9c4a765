/*
 * Stands in front of an IXAudio2 engine and gives filtered sends a private submix each, called a
 * carrier, so that a filter works on one sender's sound alone. The host gets proxies instead of
 * the real voices; route translates the proxies in a send list to real voices and puts carriers in
 * where stages allow. make then creates the real voice with the rerouted list and attaches both to
 * the proxy, and remember links it so later send lists can find it. The engine's pass callback
 * runs the deferred voice calls and marks the mix thread. Carriers given up on that thread are set
 * aside rather than destroyed.
 */
#include "policy/filtered_sends.h"

#include <new>
#include <utility>
#include <vector>

#include "policy/filtered_sends_voices.h"
#include "platform/lock.h"

namespace quendra::policy {
namespace sends {

// No voice may still be sending to these carriers, because XAudio2 does not destroy a voice that
// others send to. Callers also keep this off the mix thread wherever they can, as retire does.
void destroyCarriers(std::vector<Route>& routes) noexcept {
    for (Route& r : routes)
        if (r.carrier) {
            r.carrier->DestroyVoice();
            r.carrier = nullptr;
        }
    routes.clear();
}

// Sends each channel of the sender to the same channel of its carriers at full level, in place of
// the engine's default matrix. channels must not exceed XAUDIO2_MAX_AUDIO_CHANNELS, the size of
// the table; route asks the same of a sender before it makes a carrier.
void feedAtUnity(IXAudio2Voice* sender, const std::vector<Route>& routes, uint32_t channels) noexcept {
    float identity[XAUDIO2_MAX_AUDIO_CHANNELS * XAUDIO2_MAX_AUDIO_CHANNELS];
    bool made = false;
    for (const Route& r : routes) {
        if (!r.carrier) continue;
        if (!made) {
            // The diagonal of an n by n table lies n + 1 apart: for 2 channels, entries 0 and 3
            // are 1 and entries 1 and 2 are 0. It is filled once, at the first carrier, and not at
            // all without one.
            for (uint32_t i = 0; i < channels * channels; ++i) identity[i] = i % (channels + 1) == 0 ? 1.0f : 0.0f;
            made = true;
        }
        sender->SetOutputMatrix(r.carrier, channels, channels, identity, XAUDIO2_COMMIT_NOW);
    }
}

}  // namespace sends

namespace {

using namespace sends;

class CorrectingEngine;

// The engine whose mix pass this thread is running: voice callbacks come
// inside a pass, and no voice may be destroyed there.
thread_local const CorrectingEngine* tMixing = nullptr;

// Has no reference count of its own: it lives exactly as long as the engine's count says, and
// holds the one reference its creator had.
class CorrectingEngine final : public IXAudio2, public VoiceHost {
public:
    explicit CorrectingEngine(IXAudio2* engine) noexcept : engine_(engine), passes_(*this) { lock_.create(); }
    // Registered before any voice exists; the engine calls it until it goes.
    void watchPasses() noexcept { passesWatched_ = succeeded(engine_->RegisterForCallbacks(&passes_)); }

    HRESULT QAPI QueryInterface(const GUID& iid, void** out) override {
        // Answered here so that the host cannot get the bare engine by asking for its interface
        // again. Other interfaces, and a null out, are left to the engine.
        if (out && (iid == IID_IXAudio2 || iid == IID_IUnknown)) {
            AddRef();
            *out = static_cast<IXAudio2*>(this);
            return hr::ok;
        }
        return engine_->QueryInterface(iid, out);
    }
    uint32_t QAPI AddRef() override { return engine_->AddRef(); }
    uint32_t QAPI Release() override {
        // At zero the engine is gone, and the wrapper deletes itself without touching engine_
        // again. The count is returned from a local because the members no longer exist by then.
        const uint32_t left = engine_->Release();
        if (left == 0) delete this;
        return left;
    }
    HRESULT QAPI GetDeviceCount(uint32_t* count) override { return engine_->GetDeviceCount(count); }
    HRESULT QAPI GetDeviceDetails(uint32_t index, XAUDIO2_DEVICE_DETAILS* details) override {
        return engine_->GetDeviceDetails(index, details);
    }
    HRESULT QAPI Initialize(uint32_t flags, uint32_t processor) override {
        return engine_->Initialize(flags, processor);
    }
    HRESULT QAPI RegisterForCallbacks(IXAudio2EngineCallback* callback) override {
        return engine_->RegisterForCallbacks(callback);
    }
    void QAPI UnregisterForCallbacks(IXAudio2EngineCallback* callback) override {
        engine_->UnregisterForCallbacks(callback);
    }
    HRESULT QAPI CreateSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX* format, uint32_t flags,
                                   float maxFrequencyRatio, IXAudio2VoiceCallback* callback,
                                   const XAUDIO2_VOICE_SENDS* sends,
                                   const XAUDIO2_EFFECT_CHAIN* chain) override;
    HRESULT QAPI CreateSubmixVoice(IXAudio2SubmixVoice** voice, uint32_t inputChannels, uint32_t inputSampleRate,
                                   uint32_t flags, uint32_t processingStage, const XAUDIO2_VOICE_SENDS* sends,
                                   const XAUDIO2_EFFECT_CHAIN* chain) override;
    HRESULT QAPI CreateMasteringVoice(IXAudio2MasteringVoice** voice, uint32_t inputChannels,
                                      uint32_t inputSampleRate, uint32_t flags, uint32_t deviceIndex,
                                      const XAUDIO2_EFFECT_CHAIN* chain) override;
    HRESULT QAPI StartEngine() override { return engine_->StartEngine(); }
    void QAPI StopEngine() override { engine_->StopEngine(); }
    // The calls kept here, and any the engine was handed with the same set.
    HRESULT QAPI CommitChanges(uint32_t operationSet) override {
        deferred_.commit(operationSet);
        return engine_->CommitChanges(operationSet);
    }
    void QAPI GetPerformanceData(XAUDIO2_PERFORMANCE_DATA* data) override { engine_->GetPerformanceData(data); }
    void QAPI SetDebugConfiguration(const XAUDIO2_DEBUG_CONFIGURATION* configuration, void* reserved) override {
        engine_->SetDebugConfiguration(configuration, reserved);
    }

    HRESULT route(const Sender& sender, const XAUDIO2_VOICE_SENDS* sends, std::vector<Route>& routes,
                  std::vector<XAUDIO2_SEND_DESCRIPTOR>& descriptors) noexcept override;
    IXAudio2Voice* realOf(IXAudio2Voice* voice) noexcept override;
    void forget(ProxyBase& proxy) noexcept override;
    // Destroyed at once, but on the engine's thread (a binding inside a voice
    // callback) set aside until the next voice destruction, which the caller
    // makes on a thread of its own.
    void retire(std::vector<Route>& routes) noexcept override;
    void destroySetAside() noexcept override;
    DeferredCalls& deferred() noexcept override { return deferred_; }
    [[nodiscard]] bool reserve() noexcept { return deferred_.reserve(); }
    // Gone without a word to the engine, whose reference stays the caller's.
    void abandon() noexcept { delete this; }

private:
    // A separate object for the engine's callbacks, held by value so that it lives as long as the
    // wrapper it points to.
    class PassWatch final : public IXAudio2EngineCallback {
    public:
        explicit PassWatch(CorrectingEngine& engine) noexcept : engine_(engine) {}
        void QAPI OnProcessingPassStart() override {
            // Set before the deferred calls run, so that for the whole pass mayDestroyNow answers
            // false on this thread. Other threads have their own copy and are not affected.
            tMixing = &engine_;
            engine_.deferred_.run();
        }
        void QAPI OnProcessingPassEnd() override { tMixing = nullptr; }
        void QAPI OnCriticalError(HRESULT) override {}

    private:
        CorrectingEngine& engine_;
    };

    ~CorrectingEngine();
    // Routes the voice's sends, has `create` make the real voice with the
    // rerouted ones and hands it to `proxy`; on failure nothing is left and
    // the proxy is gone.
    template <class Proxy, class Real, class Create>
    HRESULT make(Proxy* proxy, const XAUDIO2_VOICE_SENDS* sends, Create create) noexcept;
    // What a private submix sending to this voice runs at: the rate asked
    // for, or the engine's when that was 0.
    static void settleInputRate(ProxyBase& proxy, IXAudio2Voice* real, uint32_t asked) noexcept;
    void remember(ProxyBase& proxy) noexcept;
    ProxyBase* find(const IXAudio2Voice* voice) noexcept;
    // If the callback could not be registered, tMixing is never set and says nothing about the
    // thread, so the answer is false and carriers are set aside.
    [[nodiscard]] bool mayDestroyNow() const noexcept { return passesWatched_ && tMixing != this; }

    IXAudio2* engine_;
    PassWatch passes_;
    bool passesWatched_ = false;
    // The list and the set-aside submixes, never across an engine call.
    platform::RecursiveLock lock_{platform::LockRank::FilteredSends, "the filtered-send layer's lock"};
    // Head of a list linked both ways through the proxies' own next_ and previous_, so linking a
    // voice allocates nothing and cannot fail.
    ProxyBase* voices_ = nullptr;
    std::vector<IXAudio2SubmixVoice*> setAside_;
    DeferredCalls deferred_;
};

CorrectingEngine::~CorrectingEngine() {
    // Voices still handed out went with the engine; only their records are left.
    while (ProxyBase* proxy = voices_) {
        // The next pointer is read before the delete, which takes it away with the proxy.
        voices_ = proxy->next_;
        delete proxy;
    }
    lock_.destroy();
}

// Links the proxy at the head. Callers do this only once the real voice is attached and, for
// submix and mastering voices, the input rate is settled: from here on route may find the proxy as
// a destination and read both.
void CorrectingEngine::remember(ProxyBase& proxy) noexcept {
    platform::LockGuard hold(lock_);
    proxy.previous_ = nullptr;
    proxy.next_ = voices_;
    if (voices_) voices_->previous_ = &proxy;
    voices_ = &proxy;
}

void CorrectingEngine::forget(ProxyBase& proxy) noexcept {
    // Its calls and its private submixes' calls kept for a pass go with it.
    deferred_.forget(proxy.realVoice_);
    for (const Route& r : proxy.routes_)
        if (r.carrier) deferred_.forget(r.carrier);
    platform::LockGuard hold(lock_);
    // Three cases: in the middle, the one before is joined to the one after; at the head, voices_
    // moves on; a proxy with no neighbours that is not the head is not in the list, and nothing
    // changes. Clearing both links at the end makes a second call harmless to the list.
    if (proxy.previous_) proxy.previous_->next_ = proxy.next_;
    else if (voices_ == &proxy) voices_ = proxy.next_;
    if (proxy.next_) proxy.next_->previous_ = proxy.previous_;
    proxy.previous_ = proxy.next_ = nullptr;
}

// Walks the list comparing the pointer the host was given. The lock covers only the walk, so the
// host must not destroy the voice while the result is in use.
ProxyBase* CorrectingEngine::find(const IXAudio2Voice* voice) noexcept {
    platform::LockGuard hold(lock_);
    for (ProxyBase* proxy = voices_; proxy; proxy = proxy->next_)
        if (proxy->handedOut_ == voice) return proxy;
    return nullptr;
}

IXAudio2Voice* CorrectingEngine::realOf(IXAudio2Voice* voice) noexcept {
    if (!voice) return nullptr;
    const ProxyBase* proxy = find(voice);
    // A pointer that is not one of the proxies is passed through unchanged, leaving the engine to
    // judge it.
    return proxy ? proxy->realVoice_ : voice;
}

// Takes the carriers out of routes, which is empty afterwards on every path. Their deferred calls
// go first, since a later pass would otherwise make them on destroyed voices.
void CorrectingEngine::retire(std::vector<Route>& routes) noexcept {
    for (const Route& r : routes)
        if (r.carrier) deferred_.forget(r.carrier);
    if (mayDestroyNow()) {
        destroyCarriers(routes);
        return;
    }
    {
        platform::LockGuard hold(lock_);
        for (Route& r : routes) {
            if (!r.carrier) continue;
            try {
                // The order matters: the route lets go only after the push has succeeded. If the
                // push throws, the carrier is still in routes and the last line deals with it.
                setAside_.push_back(r.carrier);
                r.carrier = nullptr;
            } catch (...) {
                break;
            }
        }
    }
    // Only when no memory was left to remember them by.
    destroyCarriers(routes);
}

void CorrectingEngine::destroySetAside() noexcept {
    std::vector<IXAudio2SubmixVoice*> carriers;
    {
        platform::LockGuard hold(lock_);
        // Swapped out under the lock and destroyed after it is released, because DestroyVoice is
        // an engine call and may wait for the mix thread.
        carriers.swap(setAside_);
    }
    for (IXAudio2SubmixVoice* carrier : carriers) carrier->DestroyVoice();
}

// Fills two lists in step, one entry for each send: descriptors is what the engine is given,
// routes remembers the host's voice, the real one, the carrier if any and the host's flags. On
// failure the carriers already made are retired and both lists end empty. No send list at all is a
// success with empty lists.
HRESULT CorrectingEngine::route(const Sender& sender, const XAUDIO2_VOICE_SENDS* sends, std::vector<Route>& routes,
                                std::vector<XAUDIO2_SEND_DESCRIPTOR>& descriptors) noexcept {
    routes.clear();
    descriptors.clear();
    if (!sends) return hr::ok;
    if (sends->SendCount && !sends->pSends) return hr::invalidArg;
    try {
        // Reserved first, so that nothing can fail once a private submix exists.
        routes.reserve(sends->SendCount);
        descriptors.reserve(sends->SendCount);
    } catch (...) {
        return hr::outOfMemory;
    }
    // A private submix runs after its sender and before its destination.
    const bool source = sender.kind == Kind::Source;
    // XAudio2 mixes submixes from low stages to high. A source comes before every submix, so its
    // carrier can use stage 0; a submix at stage 2 needs its carrier at 3.
    const uint32_t privateStage = source ? 0 : sender.stage + 1;
    // A submix at the highest possible stage is ruled out because adding 1 would wrap to 0, ahead
    // of its own sender.
    const bool carriable = (source || sender.stage != ~uint32_t{0}) && sender.channels > 0 &&
                           sender.channels <= XAUDIO2_MAX_AUDIO_CHANNELS;
    for (uint32_t i = 0; i < sends->SendCount; ++i) {
        const XAUDIO2_SEND_DESCRIPTOR& send = sends->pSends[i];
        const ProxyBase* target = find(send.pOutputVoice);
        IXAudio2Voice* real = target ? target->realVoice_ : send.pOutputVoice;
        // From a submix at stage 1 the carrier runs at 2: a destination at stage 3 comes later and
        // gets one, a destination at stage 2 does not. A voice that is not in the list has no
        // known stage and counts as not later.
        const bool later = target && (target->kind_ == Kind::Mastering ||
                                      (target->kind_ == Kind::Submix && target->stage_ > privateStage));
        // Sent directly with the host's own flags, so a filtered send that cannot have a carrier
        // still has its filter, applied by the engine.
        if (!(send.Flags & XAUDIO2_SEND_USEFILTER) || !later || !carriable) {
            descriptors.push_back({send.Flags, real});
            routes.push_back({send.pOutputVoice, real, nullptr, send.Flags});
            continue;
        }
        // Flags are 0 onward and also on the send into the carrier: the filter in use is the
        // carrier's own, which XAUDIO2_VOICE_USEFILTER gives it, and the engine filters neither
        // send.
        XAUDIO2_SEND_DESCRIPTOR onward = {0, real};
        const XAUDIO2_VOICE_SENDS onwardList = {1, &onward};
        IXAudio2SubmixVoice* carrier = nullptr;
        // Runs at the destination's input rate because XAudio2 wants all destinations of one voice
        // to take the same rate, and carriers stand in one list beside direct sends. It has as
        // many channels as the sender, which is what feedAtUnity relies on.
        const HRESULT result = engine_->CreateSubmixVoice(&carrier, sender.channels, target->inputRate_,
                                                          XAUDIO2_VOICE_USEFILTER, privateStage, &onwardList, nullptr);
        // Success without a voice counts as a failure too, and is reported as hr::fail so that the
        // caller does not see a success code.
        if (failed(result) || !carrier) {
            retire(routes);
            descriptors.clear();
            return failed(result) ? result : hr::fail;
        }
        descriptors.push_back({0, carrier});
        routes.push_back({send.pOutputVoice, real, carrier, send.Flags});
    }
    return hr::ok;
}

// Owns the proxy until it succeeds, so after a failure the caller must not touch it. The proxy's
// kind, stage and channels have to be set beforehand, since route works from its sender().
template <class Proxy, class Real, class Create>
HRESULT CorrectingEngine::make(Proxy* proxy, const XAUDIO2_VOICE_SENDS* sends, Create create) noexcept {
    std::vector<Route> routes;
    std::vector<XAUDIO2_SEND_DESCRIPTOR> descriptors;
    HRESULT result = route(proxy->sender(), sends, routes, descriptors);
    Real* real = nullptr;
    if (succeeded(result)) {
        const XAUDIO2_VOICE_SENDS list = {static_cast<uint32_t>(descriptors.size()), descriptors.data()};
        // A missing list stays missing: XAudio2 takes null as a send to the mastering voice, but
        // an empty list as no output at all.
        result = create(&real, sends ? &list : nullptr);
        if (succeeded(result) && !real) result = hr::fail;
    }
    if (failed(result)) {
        // The real voice was never made, so nothing sends to the carriers and they can go.
        retire(routes);
        delete proxy;
        return result;
    }
    proxy->attach(real, routes);
    return result;
}

void CorrectingEngine::settleInputRate(ProxyBase& proxy, IXAudio2Voice* real, uint32_t asked) noexcept {
    proxy.inputRate_ = asked;
    if (proxy.inputRate_) return;
    XAUDIO2_VOICE_DETAILS details = {};
    real->GetVoiceDetails(&details);
    proxy.inputRate_ = details.InputSampleRate;
}

HRESULT QAPI CorrectingEngine::CreateSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX* format,
                                                 uint32_t flags, float maxFrequencyRatio,
                                                 IXAudio2VoiceCallback* callback, const XAUDIO2_VOICE_SENDS* sends,
                                                 const XAUDIO2_EFFECT_CHAIN* chain) {
    if (!voice || !format) return hr::invalidArg;
    *voice = nullptr;
    auto* proxy = new (std::nothrow) SourceProxy(*this);
    if (!proxy) return hr::outOfMemory;
    proxy->inputChannels_ = format->nChannels;
    // Effects may change the channel count, and a carrier receives what leaves the chain, so its
    // size follows the last effect and not the source format.
    proxy->outputChannels_ = channelsAfter(chain, format->nChannels);
    const HRESULT result = make<SourceProxy, IXAudio2SourceVoice>(
        proxy, sends, [&](IXAudio2SourceVoice** real, const XAUDIO2_VOICE_SENDS* rerouted) {
            return engine_->CreateSourceVoice(real, format, flags, maxFrequencyRatio, callback, rerouted, chain);
        });
    if (failed(result)) return result;
    remember(*proxy);
    // Done before the host receives the voice, so no call of its own can come between creation and
    // this matrix.
    feedAtUnity(proxy->realVoice_, proxy->routes_, proxy->outputChannels_);
    *voice = proxy;
    return result;
}

HRESULT QAPI CorrectingEngine::CreateSubmixVoice(IXAudio2SubmixVoice** voice, uint32_t inputChannels,
                                                 uint32_t inputSampleRate, uint32_t flags, uint32_t processingStage,
                                                 const XAUDIO2_VOICE_SENDS* sends,
                                                 const XAUDIO2_EFFECT_CHAIN* chain) {
    if (!voice) return hr::invalidArg;
    *voice = nullptr;
    auto* proxy = new (std::nothrow) SubmixProxy(*this);
    if (!proxy) return hr::outOfMemory;
    // Stage and channels are stored first because make routes the sends from them, before any real
    // voice exists.
    proxy->stage_ = processingStage;
    proxy->inputChannels_ = inputChannels;
    proxy->outputChannels_ = channelsAfter(chain, inputChannels);
    const HRESULT result = make<SubmixProxy, IXAudio2SubmixVoice>(
        proxy, sends, [&](IXAudio2SubmixVoice** real, const XAUDIO2_VOICE_SENDS* rerouted) {
            return engine_->CreateSubmixVoice(real, inputChannels, inputSampleRate, flags, processingStage, rerouted,
                                              chain);
        });
    if (failed(result)) return result;
    // Has to come before remember: route gives this rate to the carriers that feed this voice, and
    // a 0 asked for is no rate to create one with.
    settleInputRate(*proxy, proxy->realVoice_, inputSampleRate);
    remember(*proxy);
    feedAtUnity(proxy->realVoice_, proxy->routes_, proxy->outputChannels_);
    *voice = proxy;
    return result;
}

HRESULT QAPI CorrectingEngine::CreateMasteringVoice(IXAudio2MasteringVoice** voice, uint32_t inputChannels,
                                                    uint32_t inputSampleRate, uint32_t flags, uint32_t deviceIndex,
                                                    const XAUDIO2_EFFECT_CHAIN* chain) {
    if (!voice) return hr::invalidArg;
    *voice = nullptr;
    auto* proxy = new (std::nothrow) MasteringProxy(*this);
    if (!proxy) return hr::outOfMemory;
    // No sends: nothing is routed.
    const HRESULT result = make<MasteringProxy, IXAudio2MasteringVoice>(
        proxy, nullptr, [&](IXAudio2MasteringVoice** real, const XAUDIO2_VOICE_SENDS*) {
            return engine_->CreateMasteringVoice(real, inputChannels, inputSampleRate, flags, deviceIndex, chain);
        });
    if (failed(result)) return result;
    settleInputRate(*proxy, proxy->realVoice_, inputSampleRate);
    remember(*proxy);
    *voice = proxy;
    return result;
}

}  // namespace

// Null means no wrapper was made, and the caller still holds its engine and reference as before.
// On success the wrapper takes over that reference, and the caller uses and releases the wrapper
// instead.
IXAudio2* correctFilteredSends(IXAudio2* engine) noexcept {
    if (!engine) return nullptr;
    auto* wrapper = new (std::nothrow) CorrectingEngine(engine);
    if (!wrapper) return nullptr;
    // Comes before watchPasses for two reasons: the first pass may run the deferred list at once,
    // and abandon may delete the wrapper only while the engine has no pointer to its callback.
    if (!wrapper->reserve()) {
        wrapper->abandon();
        return nullptr;
    }
    wrapper->watchPasses();
    return wrapper;
}

}  // namespace quendra::policy
