// The voices the engine tests play, the same on every engine: a mono 16-bit
// source with one send, and a buffer played once plus `loops` more times.
// Header only, no test framework.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/xaudio2.h"

namespace quendra::test_voices {

// A mono 16-bit source voice with one send, filtered or not (`flags`).
inline IXAudio2SourceVoice* monoSource(IXAudio2* engine, IXAudio2Voice* destination, uint32_t flags,
                                       IXAudio2VoiceCallback* callback, uint32_t rate) {
    WAVEFORMATEX format = {kWaveFormatPcm, 1, rate, rate * 2, 2, 16, 0};
    XAUDIO2_SEND_DESCRIPTOR send = {flags, destination};
    XAUDIO2_VOICE_SENDS sends = {1, &send};
    IXAudio2SourceVoice* voice = nullptr;
    if (failed(engine->CreateSourceVoice(&voice, &format, 0, XAUDIO2_DEFAULT_FREQ_RATIO, callback, &sends,
                                         nullptr)))
        return nullptr;
    return voice;
}

// Submits `pcm` (kept by the caller) to end the stream and starts the voice.
inline void play(IXAudio2SourceVoice* voice, const std::vector<int16_t>& pcm, uint32_t loops, void* context) {
    XAUDIO2_BUFFER buffer = {};
    buffer.Flags = XAUDIO2_END_OF_STREAM;
    buffer.AudioBytes = uint32_t(pcm.size() * sizeof(int16_t));
    buffer.pAudioData = reinterpret_cast<const uint8_t*>(pcm.data());
    buffer.LoopCount = loops;
    buffer.pContext = context;
    voice->SubmitSourceBuffer(&buffer, nullptr);
    voice->Start(0, XAUDIO2_COMMIT_NOW);
}

}  // namespace quendra::test_voices
