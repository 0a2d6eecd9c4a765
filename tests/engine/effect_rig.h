// What the effect checks share on every engine: a delay-and-gain core made
// into an effect of ours through the services, and a mono submix carrying it.
#pragma once

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "common/effect_cores.h"
#include "engine/engine_rig.h"
#include "platform/services.h"

namespace quendra::engine_checks {

using effect_cores::DelayGain;
using effect_cores::DelayGainCore;
using effect_cores::Probe;

class StreamEnds : public IXAudio2VoiceCallback {
public:
    void QAPI OnVoiceProcessingPassStart(uint32_t) override {}
    void QAPI OnVoiceProcessingPassEnd() override {}
    void QAPI OnStreamEnd() override { ++ends; }
    void QAPI OnBufferStart(void*) override {}
    void QAPI OnBufferEnd(void*) override {}
    void QAPI OnLoopEnd(void*) override {}
    void QAPI OnVoiceError(void*, HRESULT) override {}
    std::atomic<int> ends{0};
};

inline IUnknown* makeEffect(Probe& probe, DelayGainCore::Refusals refusals = {}) {
    IUnknown* effect = nullptr;
    // Null when creation failed: the checks then fail on the voice.
    (void)platform::services().createEffect(std::make_unique<DelayGainCore>(probe, refusals), &effect);
    return effect;
}

// A mono submix at the engine's rate carrying `effect` (one in, two out)
// into the mastering voice; the chain holds the effect from here on.
inline IXAudio2SubmixVoice* effectSubmix(TestEngine& e, IUnknown* effect, HRESULT* result = nullptr) {
    XAUDIO2_EFFECT_DESCRIPTOR d = {effect, 1, 2};
    XAUDIO2_EFFECT_CHAIN chain = {1, &d};
    XAUDIO2_SEND_DESCRIPTOR send = {0, e.mastering};
    XAUDIO2_VOICE_SENDS sends = {1, &send};
    IXAudio2SubmixVoice* submix = nullptr;
    const HRESULT r = e.engine->CreateSubmixVoice(&submix, 1, kRate, 0, 0, &sends, &chain);
    if (result) *result = r;
    if (effect) effect->Release();
    return failed(r) ? nullptr : submix;
}

// 16-bit mono: silence, then one click of `value`, then silence.
inline std::vector<int16_t> clickAt(uint32_t frame, uint32_t frames, int16_t value = 16000) {
    std::vector<int16_t> pcm(frames, 0);
    pcm[frame] = value;
    return pcm;
}

// The first frame of `channel` at or above `threshold`, and its sample.
inline size_t onset(const Render& r, uint32_t channel, float threshold, float* value = nullptr) {
    for (size_t f = 0; f < r.frames(); ++f)
        if (std::fabs(r.at(f, channel)) >= threshold) {
            if (value) *value = r.at(f, channel);
            return f;
        }
    return r.frames();
}

inline void waitForPasses(Probe& probe, int more, double seconds = 2.0) {
    const int until = probe.passes + more;
    runUntil([&] { return probe.passes >= until; }, seconds);
}

}  // namespace quendra::engine_checks
