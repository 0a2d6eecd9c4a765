#include "reverb/idle.h"

#include <atomic>
#include <new>
#include <thread>

#include "reverb/rooms.h"
#include "samples/playback.h"

namespace quendra {

namespace {

constexpr uint64_t kNotQuiet = ~uint64_t{0};
constexpr uint64_t kPassesPerSecond = 100;
// A voice ended mid-pass may still be heard in the pass after.
constexpr uint64_t kMarginPasses = 2;

std::atomic<bool> gSwitch{false};
// Latched at activation, so a switch thrown meanwhile never half applies.
bool gActive = false;
std::atomic<uint64_t> gPasses{0};
uint64_t gTailPasses = 0;

// Guards the per-slot records, for a few stores at a time: never held across
// an engine call or while waiting for a lock, since a wake comes on the
// engine's thread with the engine lock held.
std::atomic_flag gBusy = ATOMIC_FLAG_INIT;
constexpr int kSpinsBeforeYield = 64;
class Busy {
public:
    Busy() noexcept {
        for (int spins = 0; gBusy.test_and_set(std::memory_order_acquire); ++spins)
            if (spins >= kSpinsBeforeYield) std::this_thread::yield();
    }
    ~Busy() { gBusy.clear(std::memory_order_release); }
};

struct Resting {
    bool resting;
    // Woken for a voice not yet in its slot: counts as fed until one is seen.
    bool pending;
    uint64_t quietSince;
    // Counts wakes: a rest whose disable may have landed after a wake's
    // enable sees it changed and enables again.
    uint32_t wakes;
};
Resting gSlots[kSlotCount];

int indexOf(const SampleSlot& slot) noexcept {
    const SampleSlot* slots = gEngine.slots;
    if (!slots || &slot < slots || &slot >= slots + kSlotCount) return -1;
    return static_cast<int>(&slot - slots);
}

// Longest tail of any room: the late field falls 60 dB in DecayTime, so
// twice that plus both delays brings it 120 dB down.
uint64_t tailPasses() noexcept {
    float longest = 0.0f;
    for (const auto& preset : RoomPresetTable) {
        const XAUDIO2FX_REVERB_PARAMETERS native = convertReverbParameters(preset);
        const float seconds = 2.0f * native.DecayTime +
                              static_cast<float>(native.ReflectionsDelay + native.ReverbDelay) / 1000.0f;
        if (seconds > longest) longest = seconds;
    }
    return static_cast<uint64_t>(longest * kPassesPerSecond) + 1 + kMarginPasses;
}

IXAudio2SubmixVoice* submixOf(int index) noexcept {
    return gEngine.slots ? gEngine.slots[index].submixVoice : nullptr;
}

void wake(int index) noexcept {
    bool wasResting = false;
    {
        Busy busy;
        Resting& record = gSlots[index];
        record.pending = true;
        record.quietSince = kNotQuiet;
        ++record.wakes;
        wasResting = record.resting;
        record.resting = false;
    }
    if (!wasResting) return;
    if (IXAudio2SubmixVoice* submix = submixOf(index)) submix->EnableEffect(0, XAUDIO2_COMMIT_NOW);
}

class PassCounter final : public IXAudio2EngineCallback {
public:
    void QAPI OnProcessingPassStart() override {}
    void QAPI OnProcessingPassEnd() override { gPasses.fetch_add(1, std::memory_order_relaxed); }
    void QAPI OnCriticalError(HRESULT) override {}
};
PassCounter gCounter;

// Forwards everything; wakes the reverbs a new voice is to send to first.
class WakingEngine final : public IXAudio2 {
public:
    explicit WakingEngine(IXAudio2* engine) noexcept : engine_(engine) {}
    HRESULT QAPI QueryInterface(const GUID& iid, void** out) override { return engine_->QueryInterface(iid, out); }
    uint32_t QAPI AddRef() override { return engine_->AddRef(); }
    uint32_t QAPI Release() override {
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
                                   float maxRatio, IXAudio2VoiceCallback* callback,
                                   const XAUDIO2_VOICE_SENDS* sends, const XAUDIO2_EFFECT_CHAIN* chain) override {
        if (!insideBufferEnd()) sweepIdleReverbs();
        if (sends && gEngine.slots)
            for (uint32_t s = 0; s < sends->SendCount; ++s)
                for (int i = 0; i < kSlotCount; ++i)
                    if (sends->pSends[s].pOutputVoice == gEngine.slots[i].submixVoice) wake(i);
        return engine_->CreateSourceVoice(voice, format, flags, maxRatio, callback, sends, chain);
    }
    HRESULT QAPI CreateSubmixVoice(IXAudio2SubmixVoice** voice, uint32_t channels, uint32_t rate, uint32_t flags,
                                   uint32_t stage, const XAUDIO2_VOICE_SENDS* sends,
                                   const XAUDIO2_EFFECT_CHAIN* chain) override {
        return engine_->CreateSubmixVoice(voice, channels, rate, flags, stage, sends, chain);
    }
    HRESULT QAPI CreateMasteringVoice(IXAudio2MasteringVoice** voice, uint32_t channels, uint32_t rate,
                                      uint32_t flags, uint32_t device, const XAUDIO2_EFFECT_CHAIN* chain) override {
        return engine_->CreateMasteringVoice(voice, channels, rate, flags, device, chain);
    }
    HRESULT QAPI StartEngine() override { return engine_->StartEngine(); }
    void QAPI StopEngine() override { engine_->StopEngine(); }
    HRESULT QAPI CommitChanges(uint32_t set) override { return engine_->CommitChanges(set); }
    void QAPI GetPerformanceData(XAUDIO2_PERFORMANCE_DATA* data) override { engine_->GetPerformanceData(data); }
    void QAPI SetDebugConfiguration(const XAUDIO2_DEBUG_CONFIGURATION* configuration, void* reserved) override {
        engine_->SetDebugConfiguration(configuration, reserved);
    }
    IXAudio2* real() const noexcept { return engine_; }

private:
    ~WakingEngine() = default;
    IXAudio2* engine_;
};

}  // namespace

void setReverbIdling(bool on) noexcept { gSwitch.store(on); }
bool reverbIdling() noexcept { return gSwitch.load(); }

IXAudio2* idleEngineFor(IXAudio2* engine) noexcept {
    gActive = gSwitch.load();
    if (!gActive) return engine;
    auto* waking = new (std::nothrow) WakingEngine(engine);
    if (!waking) {
        gActive = false;
        return engine;
    }
    {
        Busy busy;
        for (Resting& record : gSlots) record = {false, false, kNotQuiet, 0};
    }
    gPasses.store(0);
    gTailPasses = tailPasses();
    // Without a pass count a fed reverb never rests; nothing else changes.
    engine->RegisterForCallbacks(&gCounter);
    return waking;
}

void idleSlotBuilt(SampleSlot& slot) noexcept {
    if (!gActive || !slot.submixVoice) return;
    const int index = indexOf(slot);
    if (index < 0) return;
    slot.submixVoice->DisableEffect(0, XAUDIO2_COMMIT_NOW);
    Busy busy;
    gSlots[index].resting = true;
}

void idleEngineReleasing() noexcept {
    if (!gActive) return;
    if (auto* waking = static_cast<WakingEngine*>(gEngine.xaudio2)) waking->real()->UnregisterForCallbacks(&gCounter);
    gActive = false;
}

void sweepIdleReverbs() noexcept {
    if (!gActive) return;
    SampleSlot* slots = gEngine.slots;
    if (!slots) return;
    // The engine's thread holds the engine lock while a wake of its own waits
    // for the records: the lock comes first, never under them.
    bool bound[kSlotCount] = {};
    {
        HeldIfExists status(gEngine.engineLock);
        for (int i = 0; i < kSlotCount; ++i) bound[i] = slots[i].sourceVoice != nullptr;
    }
    bool rest[kSlotCount] = {};
    uint32_t wakesSeen[kSlotCount] = {};
    {
        Busy busy;
        const uint64_t now = gPasses.load(std::memory_order_relaxed);
        const uint64_t tail = gTailPasses;
        for (int i = 0; i < kSlotCount; ++i) {
            Resting& record = gSlots[i];
            if (record.resting) continue;
            if (bound[i]) record.pending = false;
            if (bound[i] || record.pending) {
                record.quietSince = kNotQuiet;
                continue;
            }
            // The first look that finds no voice: the voice went before it.
            if (record.quietSince == kNotQuiet) {
                record.quietSince = now;
                continue;
            }
            if (now - record.quietSince < tail || !slots[i].submixVoice) continue;
            record.resting = true;
            rest[i] = true;
            wakesSeen[i] = record.wakes;
        }
    }
    for (int i = 0; i < kSlotCount; ++i) {
        if (!rest[i]) continue;
        slots[i].submixVoice->DisableEffect(0, XAUDIO2_COMMIT_NOW);
        bool woken = false;
        {
            Busy busy;
            woken = gSlots[i].wakes != wakesSeen[i];
        }
        // A wake meanwhile may have enabled it before this disable landed.
        if (woken) slots[i].submixVoice->EnableEffect(0, XAUDIO2_COMMIT_NOW);
    }
}

int restingReverbs() noexcept {
    if (!gActive) return 0;
    Busy busy;
    int count = 0;
    for (const Resting& record : gSlots) count += record.resting;
    return count;
}

uint64_t reverbTailPasses() noexcept { return tailPasses(); }

}  // namespace quendra
