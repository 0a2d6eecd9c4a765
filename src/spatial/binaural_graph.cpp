#include "spatial/binaural_graph.h"

#include <atomic>
#include <memory>
#include <new>

#include "core/buffer_end.h"
#include "core/locks.h"
#include "core/log.h"
#include "dsp/binaural.h"
#include "platform/services.h"

namespace quendra {

namespace {

enum class SlotState : uint8_t { Untried, Making, Made, Failed };

// Whether this activation renders for headphones: written at activation and
// deactivation, behind the gate; read without a lock by the paths that ask.
std::atomic<bool> gOn{false};
uint32_t gRate = 0;
uint32_t gOutputChannels = 0;
// Each slot's submix and how far its first binding got, under the mix lock.
// A submix the engine refused stays here until deactivation when it was
// made on the engine's thread, where no voice can be destroyed.
IXAudio2SubmixVoice* gSubmixes[kSlotCount] = {};
SlotState gStates[kSlotCount] = {};

struct Made {
    IXAudio2SubmixVoice* voice = nullptr;
    HRESULT result = hr::ok;  // what failed, when something did
    [[nodiscard]] bool running() const noexcept { return voice && succeeded(result); }
};

HRESULT refusal(HRESULT result) noexcept { return failed(result) ? result : hr::fail; }

// The two ears onto the mastering voice's front left and right, which come
// first in every channel mask that has them; the other channels get nothing.
// Two channels keep the engine's own identity.
void sendEarsToTheFront(IXAudio2SubmixVoice* voice) noexcept {
    if (gOutputChannels <= 2 || gOutputChannels > XAUDIO2_MAX_AUDIO_CHANNELS) return;
    float matrix[2 * XAUDIO2_MAX_AUDIO_CHANNELS] = {};
    // Row per destination channel, a column per ear.
    matrix[0 * 2 + 0] = 1.0f;
    matrix[1 * 2 + 1] = 1.0f;
    voice->SetOutputMatrix(gEngine.masteringVoice, 2, gOutputChannels, matrix, XAUDIO2_COMMIT_NOW);
}

// A binaural submix running its effect. One the engine made but does not
// run is destroyed where that is allowed (not inside a notification), else
// handed back with the failure, for deactivation to destroy.
Made makeBinauralSubmix() noexcept {
    Made made;
    std::unique_ptr<dsp::EffectCore> core(new (std::nothrow) dsp::BinauralCore());
    if (!core) {
        made.result = hr::outOfMemory;
        return made;
    }
    IUnknown* effect = nullptr;
    HRESULT result = platform::services().createEffect(std::move(core), &effect);
    if (failed(result) || !effect) {
        made.result = refusal(result);
        return made;
    }
    XAUDIO2_EFFECT_DESCRIPTOR descriptor = {effect, 1, 2};
    const XAUDIO2_EFFECT_CHAIN chain = {1, &descriptor};
    XAUDIO2_SEND_DESCRIPTOR send = {0, gEngine.masteringVoice};
    const XAUDIO2_VOICE_SENDS sends = {1, &send};
    result = gEngine.xaudio2->CreateSubmixVoice(&made.voice, 1, gRate, 0, 0, &sends, &chain);
    if (failed(result) || !made.voice) {
        made.voice = nullptr;
        made.result = refusal(result);
    } else if (!platform::services().effectRunning(effect)) {
        // FAudio, and so Wine, make the voice even when the effect refused
        // its format; it would play silence.
        made.result = hr::fail;
        if (!insideBufferEnd()) {
            made.voice->DestroyVoice();
            made.voice = nullptr;
        }
    } else {
        sendEarsToTheFront(made.voice);
        // Centred until the first mix, its low-pass the engine's default for a
        // send. The engine makes its copy of a record at the first one: here,
        // not on its own thread in a pass.
        const dsp::BinauralParameters centred = {0.0f, 0.0f, 0.0f, dsp::kCentred | dsp::kLowPass};
        made.voice->SetEffectParameters(0, &centred, sizeof centred, XAUDIO2_COMMIT_NOW);
    }
    effect->Release();
    return made;
}

}  // namespace

BinauralStart beginBinauralGraph(bool wanted, uint32_t engineRate, uint32_t outputChannels) noexcept {
    gOn.store(false, std::memory_order_release);
    for (int i = 0; i < kSlotCount; ++i) {
        gSubmixes[i] = nullptr;
        gStates[i] = SlotState::Untried;
    }
    if (!wanted || !gEngine.xaudio2 || !gEngine.masteringVoice) return BinauralStart::Off;
    if (outputChannels < 2) return BinauralStart::OneChannel;
    gRate = engineRate;
    gOutputChannels = outputChannels;
    Made probe;
    {
        VoiceLockOnHostThread change;
        probe = makeBinauralSubmix();
        if (probe.voice) probe.voice->DestroyVoice();
    }
    if (!probe.running()) return probe.result == hr::outOfMemory ? BinauralStart::NoMemory : BinauralStart::Refused;
    gOn.store(true, std::memory_order_release);
    return BinauralStart::On;
}

void endBinauralGraph() noexcept {
    gOn.store(false, std::memory_order_release);
    IXAudio2SubmixVoice* going[kSlotCount] = {};
    {
        HeldIfExists mixing(gEngine.mixLock);
        for (int i = 0; i < kSlotCount; ++i) {
            going[i] = gSubmixes[i];
            gSubmixes[i] = nullptr;
            gStates[i] = SlotState::Untried;
        }
    }
    VoiceLockOnHostThread change;
    for (IXAudio2SubmixVoice* voice : going)
        if (voice) voice->DestroyVoice();
}

bool binauralGraphOn() noexcept { return gOn.load(std::memory_order_acquire); }

IXAudio2SubmixVoice* binauralSendOf(SampleSlot& slot) noexcept {
    if (!binauralGraphOn()) return nullptr;
    const int index = slotIndex(slot);
    if (index < 0 || !gEngine.xaudio2) return nullptr;
    VoiceLockOnHostThread change;
    {
        // Claimed before it is made: a binding on another thread meanwhile
        // sends to the mastering voice rather than make a second one.
        HeldIfExists mixing(gEngine.mixLock);
        if (gStates[index] == SlotState::Made) return gSubmixes[index];
        if (gStates[index] != SlotState::Untried) return nullptr;
        gStates[index] = SlotState::Making;
    }
    const Made made = makeBinauralSubmix();
    {
        HeldIfExists mixing(gEngine.mixLock);
        gSubmixes[index] = made.voice;
        gStates[index] = made.running() ? SlotState::Made : SlotState::Failed;
    }
    if (made.running()) return made.voice;
    noteIncident(Incident::BinauralRefused, "M3D_set_3D_sample_data", static_cast<uint32_t>(made.result));
    return nullptr;
}

}  // namespace quendra
