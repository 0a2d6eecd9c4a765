// The voices of the filtered-send layer (policy/filtered_sends.h): a proxy
// for every voice made through it, which passes each call on to the engine's
// own voice and sends the matrix and filter calls of a rerouted send to its
// private submix. Only filtered_sends.cpp includes this.
#pragma once

#include <vector>

#include "policy/deferred_calls.h"
#include "platform/xaudio2.h"

namespace quendra::policy::sends {

enum class Kind { Source, Submix, Mastering };

// One send of a voice made through the wrapper.
struct Route {
    IXAudio2Voice* named;          // the destination as the caller named it
    IXAudio2Voice* real;           // the engine's voice behind it
    IXAudio2SubmixVoice* carrier;  // the private submix carrying the filter, or null
    uint32_t flags;
};

// What a send list is translated for.
struct Sender {
    Kind kind;
    uint32_t stage;
    uint32_t channels;
};

inline uint32_t channelsAfter(const XAUDIO2_EFFECT_CHAIN* chain, uint32_t inputChannels) noexcept {
    if (chain && chain->EffectCount && chain->pEffectDescriptors)
        return chain->pEffectDescriptors[chain->EffectCount - 1].OutputChannels;
    return inputChannels;
}

class ProxyBase;

// What a proxy needs of the wrapper that made it.
class VoiceHost {
public:
    // The sends in the engine's terms for `sender`, making the private
    // submixes that filtered ones need. On failure nothing made is left in use.
    virtual HRESULT route(const Sender& sender, const XAUDIO2_VOICE_SENDS* sends, std::vector<Route>& routes,
                          std::vector<XAUDIO2_SEND_DESCRIPTOR>& descriptors) noexcept = 0;
    // The engine's voice behind a voice handed out here; anything else as it is.
    virtual IXAudio2Voice* realOf(IXAudio2Voice* voice) noexcept = 0;
    virtual void forget(ProxyBase& proxy) noexcept = 0;
    // Private submixes no voice feeds any more (see filtered_sends.cpp).
    virtual void retire(std::vector<Route>& routes) noexcept = 0;
    virtual void destroySetAside() noexcept = 0;
    // The calls given an operation set, kept until the pass after their commit.
    virtual DeferredCalls& deferred() noexcept = 0;

protected:
    ~VoiceHost() = default;
};

void destroyCarriers(std::vector<Route>& routes) noexcept;
// The sender reaches its private submixes unchanged.
void feedAtUnity(IXAudio2Voice* sender, const std::vector<Route>& routes, uint32_t channels) noexcept;

// What the wrapper keeps of every voice it made, in one list.
class ProxyBase {
public:
    ProxyBase(VoiceHost& host, Kind kind) noexcept : host_(host), kind_(kind) {}
    virtual ~ProxyBase() = default;

    VoiceHost& host_;
    const Kind kind_;
    IXAudio2Voice* handedOut_ = nullptr;  // what the caller holds
    IXAudio2Voice* realVoice_ = nullptr;
    uint32_t stage_ = 0;      // of a submix
    uint32_t inputRate_ = 0;  // a private submix sending here runs at it
    uint32_t inputChannels_ = 0;
    uint32_t outputChannels_ = 0;
    std::vector<Route> routes_;
    ProxyBase* previous_ = nullptr;
    ProxyBase* next_ = nullptr;

    [[nodiscard]] Sender sender() const noexcept { return {kind_, stage_, outputChannels_}; }
};

template <class Interface>
class VoiceProxy : public Interface, public ProxyBase {
public:
    VoiceProxy(VoiceHost& host, Kind kind) noexcept : ProxyBase(host, kind) {
        handedOut_ = static_cast<IXAudio2Voice*>(static_cast<Interface*>(this));
    }
    void attach(Interface* real, std::vector<Route>& routes) noexcept {
        real_ = real;
        realVoice_ = real;
        routes_.swap(routes);
    }

    void QAPI GetVoiceDetails(XAUDIO2_VOICE_DETAILS* details) override { real_->GetVoiceDetails(details); }
    HRESULT QAPI SetOutputVoices(const XAUDIO2_VOICE_SENDS* sends) override {
        if (kind_ == Kind::Mastering) return real_->SetOutputVoices(sends);
        std::vector<Route> routes;
        std::vector<XAUDIO2_SEND_DESCRIPTOR> descriptors;
        HRESULT result = host_.route(sender(), sends, routes, descriptors);
        if (failed(result)) return result;
        const XAUDIO2_VOICE_SENDS list = {static_cast<uint32_t>(descriptors.size()), descriptors.data()};
        result = real_->SetOutputVoices(sends ? &list : nullptr);
        routes_.swap(routes);
        if (failed(result)) routes_.swap(routes);
        // Whichever set is out of use now: the new one, or the old one.
        host_.retire(routes);
        if (succeeded(result)) feedAtUnity(real_, routes_, outputChannels_);
        return result;
    }
    HRESULT QAPI SetEffectChain(const XAUDIO2_EFFECT_CHAIN* chain) override {
        const HRESULT result = real_->SetEffectChain(chain);
        if (failed(result) || kind_ == Kind::Mastering) return result;
        const uint32_t channels = channelsAfter(chain, inputChannels_);
        if (channels == outputChannels_) return result;
        outputChannels_ = channels;
        // The private submixes take the sender's output channels: new ones.
        bool carried = false;
        for (const Route& r : routes_) carried = carried || r.carrier;
        if (!carried) return result;
        try {
            std::vector<XAUDIO2_SEND_DESCRIPTOR> named;
            for (const Route& r : routes_) named.push_back({r.flags, r.named});
            const XAUDIO2_VOICE_SENDS list = {static_cast<uint32_t>(named.size()), named.data()};
            return SetOutputVoices(&list);
        } catch (...) {
            return hr::outOfMemory;
        }
    }
    HRESULT QAPI EnableEffect(uint32_t index, uint32_t operationSet) override {
        return real_->EnableEffect(index, operationSet);
    }
    HRESULT QAPI DisableEffect(uint32_t index, uint32_t operationSet) override {
        return real_->DisableEffect(index, operationSet);
    }
    void QAPI GetEffectState(uint32_t index, BOOL* enabled) override { real_->GetEffectState(index, enabled); }
    HRESULT QAPI SetEffectParameters(uint32_t index, const void* parameters, uint32_t size,
                                     uint32_t operationSet) override {
        if (host_.deferred().effectParameters(real_, index, parameters, size, operationSet)) return hr::ok;
        return real_->SetEffectParameters(index, parameters, size, operationSet);
    }
    HRESULT QAPI GetEffectParameters(uint32_t index, void* parameters, uint32_t size) override {
        return real_->GetEffectParameters(index, parameters, size);
    }
    HRESULT QAPI SetFilterParameters(const XAUDIO2_FILTER_PARAMETERS* parameters, uint32_t operationSet) override {
        if (host_.deferred().filter(real_, parameters, operationSet)) return hr::ok;
        return real_->SetFilterParameters(parameters, operationSet);
    }
    void QAPI GetFilterParameters(XAUDIO2_FILTER_PARAMETERS* parameters) override {
        real_->GetFilterParameters(parameters);
    }
    HRESULT QAPI SetOutputFilterParameters(IXAudio2Voice* destination, const XAUDIO2_FILTER_PARAMETERS* parameters,
                                           uint32_t operationSet) override {
        const Route* r = routeTo(destination);
        if (r && r->carrier) {
            if (host_.deferred().filter(r->carrier, parameters, operationSet)) return hr::ok;
            return r->carrier->SetFilterParameters(parameters, operationSet);
        }
        IXAudio2Voice* to = realOf(r, destination);
        if (host_.deferred().outputFilter(real_, to, parameters, operationSet)) return hr::ok;
        return real_->SetOutputFilterParameters(to, parameters, operationSet);
    }
    void QAPI GetOutputFilterParameters(IXAudio2Voice* destination, XAUDIO2_FILTER_PARAMETERS* parameters) override {
        const Route* r = routeTo(destination);
        if (r && r->carrier)
            r->carrier->GetFilterParameters(parameters);
        else
            real_->GetOutputFilterParameters(realOf(r, destination), parameters);
    }
    HRESULT QAPI SetVolume(float volume, uint32_t operationSet) override {
        if (host_.deferred().volume(real_, volume, operationSet)) return hr::ok;
        return real_->SetVolume(volume, operationSet);
    }
    void QAPI GetVolume(float* volume) override { real_->GetVolume(volume); }
    HRESULT QAPI SetChannelVolumes(uint32_t channels, const float* volumes, uint32_t operationSet) override {
        return real_->SetChannelVolumes(channels, volumes, operationSet);
    }
    void QAPI GetChannelVolumes(uint32_t channels, float* volumes) override {
        real_->GetChannelVolumes(channels, volumes);
    }
    HRESULT QAPI SetOutputMatrix(IXAudio2Voice* destination, uint32_t sourceChannels, uint32_t destinationChannels,
                                 const float* matrix, uint32_t operationSet) override {
        const Route* r = routeTo(destination);
        IXAudio2Voice* from = r && r->carrier ? static_cast<IXAudio2Voice*>(r->carrier) : realVoice_;
        IXAudio2Voice* to = r && r->carrier ? r->real : realOf(r, destination);
        if (host_.deferred().matrix(from, to, sourceChannels, destinationChannels, matrix, operationSet)) return hr::ok;
        return from->SetOutputMatrix(to, sourceChannels, destinationChannels, matrix, operationSet);
    }
    void QAPI GetOutputMatrix(IXAudio2Voice* destination, uint32_t sourceChannels, uint32_t destinationChannels,
                              float* matrix) override {
        const Route* r = routeTo(destination);
        if (r && r->carrier)
            r->carrier->GetOutputMatrix(r->real, sourceChannels, destinationChannels, matrix);
        else
            real_->GetOutputMatrix(realOf(r, destination), sourceChannels, destinationChannels, matrix);
    }
    void QAPI DestroyVoice() override {
        host_.forget(*this);
        // Whatever sends here goes first; a destination goes after its feeders.
        host_.destroySetAside();
        real_->DestroyVoice();
        destroyCarriers(routes_);
        delete this;
    }

protected:
    Interface* real_ = nullptr;

private:
    // A null destination names the only one, as in XAudio2. Found by the
    // pointer the caller set the send with: no lookup on a mix call.
    const Route* routeTo(IXAudio2Voice* destination) const noexcept {
        if (!destination) return routes_.size() == 1 ? &routes_[0] : nullptr;
        for (const Route& r : routes_)
            if (r.named == destination) return &r;
        return nullptr;
    }
    IXAudio2Voice* realOf(const Route* r, IXAudio2Voice* destination) noexcept {
        return r ? r->real : host_.realOf(destination);
    }
};

class SourceProxy final : public VoiceProxy<IXAudio2SourceVoice> {
public:
    explicit SourceProxy(VoiceHost& host) noexcept : VoiceProxy(host, Kind::Source) {}

    HRESULT QAPI Start(uint32_t flags, uint32_t operationSet) override { return real_->Start(flags, operationSet); }
    HRESULT QAPI Stop(uint32_t flags, uint32_t operationSet) override { return real_->Stop(flags, operationSet); }
    HRESULT QAPI SubmitSourceBuffer(const XAUDIO2_BUFFER* buffer, const XAUDIO2_BUFFER_WMA* wma) override {
        return real_->SubmitSourceBuffer(buffer, wma);
    }
    HRESULT QAPI FlushSourceBuffers() override { return real_->FlushSourceBuffers(); }
    HRESULT QAPI Discontinuity() override { return real_->Discontinuity(); }
    HRESULT QAPI ExitLoop(uint32_t operationSet) override { return real_->ExitLoop(operationSet); }
    void QAPI GetState(XAUDIO2_VOICE_STATE* state) override { real_->GetState(state); }
    HRESULT QAPI SetFrequencyRatio(float ratio, uint32_t operationSet) override {
        if (host_.deferred().frequencyRatio(real_, ratio, operationSet)) return hr::ok;
        return real_->SetFrequencyRatio(ratio, operationSet);
    }
    void QAPI GetFrequencyRatio(float* ratio) override { real_->GetFrequencyRatio(ratio); }
    HRESULT QAPI SetSourceSampleRate(uint32_t rate) override { return real_->SetSourceSampleRate(rate); }
};

class SubmixProxy final : public VoiceProxy<IXAudio2SubmixVoice> {
public:
    explicit SubmixProxy(VoiceHost& host) noexcept : VoiceProxy(host, Kind::Submix) {}
};

class MasteringProxy final : public VoiceProxy<IXAudio2MasteringVoice> {
public:
    explicit MasteringProxy(VoiceHost& host) noexcept : VoiceProxy(host, Kind::Mastering) {}
};

}  // namespace quendra::policy::sends
